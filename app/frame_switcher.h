#pragma once

// One frame at a time in the main window: switching hides the current frame and shows (and on
// first use creates) the requested one. Frames live until their host goes.

#include <QPointer>
#include <QWidget>
#include <functional>

namespace app {

// The frame shown now (none at start).
QPointer<QWidget>& CurrentFrame();

// Shows the frame held in frameRef inside host, creating it with create() when frameRef is
// empty. Returns whether frameRef is set.
bool ShowFrame(QPointer<QWidget>& frameRef, const std::function<QWidget*()>& create, QWidget* host);

template <class Frame>
bool ShowFrame(QPointer<Frame>& frameRef, QWidget* host) {
    QPointer<QWidget> ref = frameRef.data();
    const bool shown = ShowFrame(
        ref, [] { return static_cast<QWidget*>(new Frame(nullptr)); }, host);
    frameRef = qobject_cast<Frame*>(ref.data());
    return shown;
}

}  // namespace app
