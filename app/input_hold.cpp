#include "app/input_hold.h"

#include <QApplication>
#include <QCloseEvent>
#include <QWindow>

#include "app/waiting.h"

namespace app {
namespace {

// The widget an object acts for: itself, or the nearest widget among its parents (a shortcut,
// an action).
const QWidget* OwningWidget(const QObject* object) {
    for (const QObject* o = object; o; o = o->parent()) {
        if (o->isWidgetType()) return static_cast<const QWidget*>(o);
    }
    return nullptr;
}

bool IsCancelButton(const QObject* receiver) {
    const TfrmWaiting* waiting = frmWaiting();
    return waiting && receiver == waiting->btnCancel();
}

}  // namespace

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::InputMethod:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
            return true;
        default:
            return false;
    }
}

InputHold::InputHold(QWidget* extra, CloseAsked closeAsked) : closeAsked_(std::move(closeAsked)) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) held_.append(window);
    }
    if (QWidget* modal = QApplication::activeModalWidget()) held_.append(modal);
    if (extra) held_.append(extra->window());
    qApp->installEventFilter(this);
}

InputHold::~InputHold() {
    qApp->removeEventFilter(this);
}

bool InputHold::IsHeld(const QWidget* window) const {
    for (const QPointer<QWidget>& held : held_) {
        if (held == window) return true;
    }
    return false;
}

bool InputHold::Holds(QObject* receiver, const QEvent* event) const {
    if (!IsUserInput(event->type()) || IsCancelButton(receiver)) return false;
    // A native window hands its input on to its widgets, which are judged then: that is how a
    // click reaches 取消.
    if (receiver->isWindowType()) return false;
    const QWidget* owner = OwningWidget(receiver);
    // A shortcut that belongs to no widget could act on anything.
    if (!owner) return event->type() == QEvent::Shortcut;
    return IsHeld(owner->window());
}

bool InputHold::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        // Only the user closing a held window (its frame's button, the window manager) counts:
        // a dialog ending itself or a window closed by the program goes its way.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !event->spontaneous() || !widget->isWindow() || !IsHeld(widget)) {
            return false;
        }
        event->ignore();
        if (closeAsked_) closeAsked_(widget);
        return true;
    }
    if (!Holds(watched, event)) return false;
    // Taken by the held window, so a key is not tried as a shortcut somewhere else.
    if (event->type() == QEvent::ShortcutOverride) event->accept();
    return true;
}

}  // namespace app
