#pragma once

// Support for the screen tests: prompts answered without a modal box, and the main windows set
// up and torn down around each test.

#include <gtest/gtest.h>

#include <QDialog>
#include <QMessageBox>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "app/modal_window.h"
#include "app/ui_services.h"

namespace qv::test {

// Answers every prompt while it lives and remembers what was shown. Boxes with Yes and No take
// the next queued answer (No when none is queued); the others are answered with OK.
class PromptRecorder {
public:
    PromptRecorder();
    ~PromptRecorder();
    PromptRecorder(const PromptRecorder&) = delete;
    PromptRecorder& operator=(const PromptRecorder&) = delete;

    void SetNextAnswer(QMessageBox::StandardButton answer) { answers_.push_back(answer); }
    const std::vector<app::PromptRequest>& Shown() const { return shown_; }
    QStringList Texts() const;
    void Clear() { shown_.clear(); }

private:
    app::PromptHandler previous_;
    std::deque<QMessageBox::StandardButton> answers_;
    std::vector<app::PromptRequest> shown_;
};

// Receives every modal window while it lives: each is handed, shown and modal, to the next
// queued driver, which types, clicks and reads its controls; a window the driver leaves open is
// closed as by Esc. Windows without a driver are closed at once. Nothing blocks.
class ModalRecorder {
public:
    using Driver = std::function<void(QDialog&)>;

    ModalRecorder();
    ~ModalRecorder();
    ModalRecorder(const ModalRecorder&) = delete;
    ModalRecorder& operator=(const ModalRecorder&) = delete;

    void Then(Driver driver) { drivers_.push_back(std::move(driver)); }
    // The object names of the windows opened so far.
    const QStringList& Opened() const { return opened_; }

private:
    app::ModalHandler previous_;
    std::deque<Driver> drivers_;
    QStringList opened_;
};

// The child of window named name, failing the test when there is none.
template <class T>
T* Child(QWidget& window, const char* name) {
    T* child = window.findChild<T*>(QString::fromUtf8(name));
    if (!child) ADD_FAILURE() << "no control named " << name;
    return child;
}

// Lets the operation in force run to its end, as a user who waits for it; false when it is
// still running after timeoutMs.
bool WaitIdle(int timeoutMs = 30000);

// Makes window the active one, as a user's click would, so that it takes the keyboard.
bool Activate(QWidget& window);

// The names of the controls the focus visits with Tab, starting at first (which takes the
// focus) until it comes back there; a control is named by itself or by its nearest named
// container (a spin box for the text box inside it).
QStringList TabChain(QWidget& first);

// The name assistive tools give widget: the text of the label that labels it, else the name
// set on it, else the one Qt makes up.
QString SpokenName(QWidget* widget);

// What window and every control under it show, as "name: text", for the controls that show
// text: its title and tooltips, labels, buttons, the items of drop-downs as the list draws
// them, the headers and cells of tables; a line edit by the tooltip of its control-character
// mark (its own text is kept exact, to be saved back).
QStringList ShownTexts(QWidget& window);

// The main window and the waiting windows for one test, the session emptied before and after,
// and the program's end recorded instead of performed.
class ShellFixture {
public:
    ShellFixture();
    ~ShellFixture();
    bool terminated() const { return terminated_; }

private:
    bool terminated_ = false;
};

}  // namespace qv::test
