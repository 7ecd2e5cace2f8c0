#pragma once

// Drives a window whose request hangs, as an impatient user does: while the request waits it
// presses the save keys again and again, then clicks 取消 once it is offered. Records what the
// user could see meanwhile.

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace qv::test {

class StalledRequestDriver : public QObject {
public:
    // Presses key with modifiers on the focused widget of window presses times, 300 ms after
    // Start, and clicks 取消 when offered.
    StalledRequestDriver(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers,
                         int presses);
    ~StalledRequestDriver() override;

    // Arms the timers; call right before the press that starts the request.
    void Start();

    bool cancelOffered() const { return cancelOffered_; }
    bool cancelClicked() const { return cancelClicked_; }
    int paints() const { return paints_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PressAgain();
    void ClickCancelWhenOffered(int triesLeft);

    QPointer<QWidget> window_;
    Qt::Key key_;
    Qt::KeyboardModifiers modifiers_;
    int presses_;
    bool cancelOffered_ = false;
    bool cancelClicked_ = false;
    int paints_ = 0;
};

}  // namespace qv::test
