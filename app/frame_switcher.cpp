#include "app/frame_switcher.h"

#include <QGridLayout>

namespace app {

QPointer<QWidget>& CurrentFrame() {
    static QPointer<QWidget> current;
    return current;
}

bool ShowFrame(QPointer<QWidget>& frameRef, const std::function<QWidget*()>& create,
               QWidget* host) {
    if (QWidget* current = CurrentFrame()) {
        current->setVisible(false);
        current->lower();
    }
    if (!frameRef) {
        frameRef = create();
        // Every frame sits in the same cell of the host's layout, so the visible one fills the
        // host's client area; the host owns it from here on.
        auto* layout = qobject_cast<QGridLayout*>(host->layout());
        if (!layout) {
            layout = new QGridLayout(host);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        frameRef->setParent(host);
        layout->addWidget(frameRef, 0, 0);
    }
    CurrentFrame() = frameRef;
    frameRef->setVisible(true);
    frameRef->raise();
    return !frameRef.isNull();
}

}  // namespace app
