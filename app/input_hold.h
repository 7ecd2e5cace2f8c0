#pragma once

// Keeps the user's input away from the windows that were open when an operation began, for as
// long as it runs: clicks, keys, shortcuts, the wheel, menus and drops, whatever widget they
// are meant for. Judged by window, so nothing slips through a widget or shortcut no one thought
// of. Only the waiting box's 取消 answers; prompts the operation itself opens answer as usual.
// A user closing a held window is told to the owner instead of closing it.

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace app {

// Whether an event of type is the user's input: a click, key, shortcut, the wheel, a menu, a
// touch or a drop.
bool IsUserInput(QEvent::Type type);

class InputHold : public QObject {
public:
    using CloseAsked = std::function<void(QWidget* window)>;

    // Holds every visible window from now on, and extra (the window the cover is on), until
    // destroyed.
    InputHold(QWidget* extra, CloseAsked closeAsked);
    ~InputHold() override;
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

    // Whether event is kept away from receiver.
    bool Holds(QObject* receiver, const QEvent* event) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool IsHeld(const QWidget* window) const;

    QList<QPointer<QWidget>> held_;
    CloseAsked closeAsked_;
};

}  // namespace app
