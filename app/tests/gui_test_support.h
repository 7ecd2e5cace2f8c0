#pragma once

// Support for the screen tests: prompts answered without a modal box, and the main windows set
// up and torn down around each test.

#include <QMessageBox>
#include <QStringList>
#include <deque>
#include <vector>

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
