#include "app/widgets.h"

#include <QMouseEvent>

namespace app {

ClickPanel::ClickPanel(const QString& name, const QString& caption, const QColor& background,
                       const QColor& text, QWidget* parent)
    : QLabel(caption, parent) {
    setObjectName(name);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    setPalette(p);
}

void ClickPanel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

ButtonEdit::ButtonEdit(const QString& name, const QString& buttonCaption, int buttonWidth,
                       QWidget* parent)
    : QLineEdit(parent) {
    setObjectName(name);
    button_ = new QPushButton(buttonCaption, this);
    button_->setObjectName(name + QStringLiteral("Button"));
    button_->setFixedWidth(buttonWidth);
    button_->setCursor(Qt::ArrowCursor);
    button_->setFocusPolicy(Qt::NoFocus);
    setTextMargins(0, 0, buttonWidth, 0);
    connect(button_, &QPushButton::clicked, this, &ButtonEdit::buttonClicked);
}

void ButtonEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    button_->setGeometry(width() - button_->width() - 1, 1, button_->width(), height() - 2);
}

}  // namespace app
