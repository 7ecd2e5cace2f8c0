/*
 * Installs itself as an application-wide event filter that counts paint events for widgets in the
 * watched window. Start schedules two single-shot timers owned by this object. At 300 ms, repeated
 * key clicks go to the focused widget. From 500 ms, the waiting box's cancel button is checked
 * every 100 ms and clicked once it is visible.
 */
#include "app/tests/stalled_request_driver.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/waiting.h"

namespace qv::test {

StalledRequestDriver::StalledRequestDriver(QWidget& window, Qt::Key key,
                                           Qt::KeyboardModifiers modifiers, int presses)
    : window_(&window), key_(key), modifiers_(modifiers), presses_(presses) {}

StalledRequestDriver::~StalledRequestDriver() {
    // The filter is removed so qApp stops calling into a destroyed object.
    qApp->removeEventFilter(this);
}

void StalledRequestDriver::Start() {
    qApp->installEventFilter(this);
    QTimer::singleShot(300, this, [this] { PressAgain(); });
    QTimer::singleShot(500, this, [this] { ClickCancelWhenOffered(100); });
}

bool StalledRequestDriver::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && window_ &&
        static_cast<QWidget*>(watched)->window() == window_) {
        ++paints_;
    }
    // Always returns false, so every event still reaches its target; the filter only counts.
    return false;
}

void StalledRequestDriver::PressAgain() {
    for (int i = 0; i < presses_; ++i) {
        // Falls back to the watched window when no widget has focus.
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : window_.data(), key_, modifiers_);
    }
}

void StalledRequestDriver::ClickCancelWhenOffered(int triesLeft) {
    QPushButton* cancel = app::frmWaiting() ? app::frmWaiting()->btnCancel() : nullptr;
    if (cancel && cancel->isVisible()) {
        cancelOffered_ = true;
        cancelClicked_ = true;
        QTest::mouseClick(cancel, Qt::LeftButton);
        return;
    }
    // With 100 tries, the search lasts up to about 10 seconds after the first check. After that
    // the driver gives up and cancelOffered stays false.
    if (triesLeft > 0) {
        QTimer::singleShot(100, this, [this, triesLeft] { ClickCancelWhenOffered(triesLeft - 1); });
    }
}

}  // namespace qv::test
