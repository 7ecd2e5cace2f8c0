#pragma once

// Small controls the screens share: a panel that acts as a button and a text box with one
// text button at its right edge.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace app {

// A coloured panel with a centred caption that reports clicks.
class ClickPanel : public QLabel {
    Q_OBJECT
public:
    ClickPanel(const QString& name, const QString& caption, const QColor& background,
               const QColor& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A text box with a text button inside its right edge ("查询").
class ButtonEdit : public QLineEdit {
    Q_OBJECT
public:
    ButtonEdit(const QString& name, const QString& buttonCaption, int buttonWidth,
               QWidget* parent = nullptr);
    QPushButton* Button() const { return button_; }

signals:
    void buttonClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* button_;
};

}  // namespace app
