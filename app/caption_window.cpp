/*
 * Builds a frameless dialog with a fixed-height coloured bar above an empty body panel that
 * callers fill with their own controls. The bar holds the title and caption labels, a stretch,
 * then a row of buttons added through AddBarButton. The dialog filters the bar's mouse events
 * itself. A left press records the start point and the offset from the frame's corner, moves drag
 * the window, and a release that never strayed more than three pixels emits barClicked. Showing
 * raises the minimum size to fit the layout, and reject first lets Operation::DeferClose hold the
 * close back.
 */
#include "app/caption_window.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/modal_window.h"
#include "app/operation.h"
#include "app/outside_text_widgets.h"
#include "app/window_place.h"

namespace app {
namespace {

// The same rgb as the one-pixel border in the constructor's style sheet, so bar and frame match.
const QColor kCaptionBlue(4, 148, 225);

}  // namespace

// designSize_ keeps the requested size for showEvent, which never lets the minimum fall below it.
CaptionWindow::CaptionWindow(const QString& name, const QSize& size, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), designSize_(size) {
    setObjectName(name);
    resize(size);
    auto* column = new QVBoxLayout(this);
    // One-pixel margins leave room for the style sheet's border around bar and body.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    // The selector names this object, so the border is not inherited by child dialogs or other
    // widgets inside it.
    setStyleSheet(QStringLiteral("QDialog#%1 { border: 1px solid rgb(4,148,225); }").arg(name));

    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("pnlMenu"));
    // The design's height, more if the title's font needs it.
    bar_->setMinimumHeight(kBarHeight);
    // A fixed vertical policy keeps the bar at its minimum height; the body, added with stretch 1,
    // takes all extra height.
    bar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    bar_->setAutoFillBackground(true);
    QPalette blue = bar_->palette();
    blue.setColor(QPalette::Window, kCaptionBlue);
    blue.setColor(QPalette::WindowText, Qt::white);
    bar_->setPalette(blue);
    bar_->setCursor(Qt::SizeAllCursor);
    // Routes the bar's mouse events to eventFilter, which does the dragging.
    bar_->installEventFilter(this);
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(10, 0, 6, 0);
    row->setSpacing(0);
    lblCaptionTitle_ = new QLabel(bar_);
    lblCaptionTitle_->setObjectName(QStringLiteral("lblCaptionTitle"));
    lblCaption_ = new QLabel(bar_);
    lblCaption_->setObjectName(QStringLiteral("lblCaption"));
    QFont title = lblCaptionTitle_->font();
    title.setPointSize(10);
    title.setBold(true);
    lblCaptionTitle_->setFont(title);
    lblCaption_->setFont(title);
    // White on the blue bar whatever palette the window's style sheet leaves the labels.
    for (QLabel* label : {lblCaptionTitle_, lblCaption_})
        label->setStyleSheet(QStringLiteral("color: white;"));
    row->addWidget(lblCaptionTitle_);
    row->addWidget(lblCaption_);
    row->addStretch(1);
    // Added after the stretch, so every bar button sits at the right end in the order it was
    // added.
    barButtons_ = new QHBoxLayout();
    barButtons_->setSpacing(4);
    row->addLayout(barButtons_);
    column->addWidget(bar_);

    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("pnlBody"));
    column->addWidget(body_, 1);

    // Without a frame from the window manager, the corner grip is how the window is resized.
    setSizeGripEnabled(true);
    setMinimumSize(size);
    RememberWindowPlace(this, name);
}

void CaptionWindow::showEvent(QShowEvent* event) {
    // Never smaller than designed, nor than its texts need at the font of the day.
    const QSize least = designSize_.expandedTo(layout()->totalMinimumSize());
    setMinimumSize(least);
    // Only grows the window; a window already larger keeps its size.
    if (width() < least.width() || height() < least.height()) resize(size().expandedTo(least));
    // Whatever the window fills in from the cloud or a file is filled in after this.
    GuardOutsideText(this);
    QDialog::showEvent(event);
}

QPushButton* CaptionWindow::AddBarButton(const QString& name, const QString& caption) {
    auto* button = new QPushButton(caption, bar_);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    // Keeps Enter pressed in the body from firing a bar button as the dialog's default.
    button->setAutoDefault(false);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: transparent; border: 1px solid "
                       "rgba(255,255,255,120); border-radius: 3px; padding: 4px 14px; }"
                       "QPushButton:hover { background: rgba(255,255,255,40); }"
                       "QPushButton:disabled { color: rgba(255,255,255,110); }"));
    barButtons_->addWidget(button);
    return button;
}

int CaptionWindow::ShowModal() {
    return app::ShowModal(*this);
}

bool CaptionWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only the bar's events are handled here; every other watched object goes to the base filter.
    if (watched != bar_) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Other buttons fall through to the base filter and start no drag.
            if (mouse->button() != Qt::LeftButton) break;
            dragging_ = true;
            moved_ = false;
            pressedAt_ = mouse->globalPosition().toPoint();
            // Keeping the grab point's offset from the frame corner lets the move below hold that
            // point under the cursor.
            dragOffset_ = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!dragging_ || !(mouse->buttons() & Qt::LeftButton)) break;
            // Jitter counts as a click: a travel of (2,1) has Manhattan length 3, which is not
            // over 3, so the release still emits barClicked.
            if ((mouse->globalPosition().toPoint() - pressedAt_).manhattanLength() > 3)
                moved_ = true;
            // The window follows the cursor even under the threshold; the threshold only decides
            // click versus drag.
            move(mouse->globalPosition().toPoint() - dragOffset_);
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (!dragging_) break;
            dragging_ = false;
            if (!moved_) emit barClicked();
            return true;
        default:
            break;
    }
    return QDialog::eventFilter(watched, event);
}

void CaptionWindow::reject() {
    // When DeferClose returns true the dialog stays open and the base reject is not called.
    if (Operation::DeferClose(this)) return;
    QDialog::reject();
}

}  // namespace app
