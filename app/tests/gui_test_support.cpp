#include "app/tests/gui_test_support.h"

#include <gtest/gtest.h>
#include <QTest>

#include "app/frame_switcher.h"
#include "app/main_window.h"

namespace qv::test {

PromptRecorder::PromptRecorder() {
    previous_ = app::SetPromptHandler([this](const app::PromptRequest& request) {
        shown_.push_back(request);
        if (request.buttons.testFlag(QMessageBox::Yes)) {
            if (answers_.empty()) return QMessageBox::No;
            const QMessageBox::StandardButton answer = answers_.front();
            answers_.pop_front();
            return answer;
        }
        return QMessageBox::Ok;
    });
}

PromptRecorder::~PromptRecorder() {
    app::SetPromptHandler(std::move(previous_));
}

QStringList PromptRecorder::Texts() const {
    QStringList texts;
    for (const app::PromptRequest& r : shown_)
        texts << r.text;
    return texts;
}

ModalRecorder::ModalRecorder() {
    previous_ = app::SetModalHandler([this](QDialog& window) {
        opened_ << window.objectName();
        if (drivers_.empty()) return;
        Driver driver = std::move(drivers_.front());
        drivers_.pop_front();
        driver(window);
    });
}

ModalRecorder::~ModalRecorder() {
    app::SetModalHandler(std::move(previous_));
}

ShellFixture::ShellFixture() {
    app::Session() = {};
    app::SetTerminateHandler([this] { terminated_ = true; });
    app::CreateMainWindows();
    app::frmMain()->resize(1366, 768);
    app::frmMain()->show();
    // Focus moves only inside the active window.
    app::frmMain()->activateWindow();
    if (!QTest::qWaitForWindowActive(app::frmMain())) {
        ADD_FAILURE() << "the main window did not become active";
    }
}

ShellFixture::~ShellFixture() {
    app::DestroyMainWindows();
    app::SetTerminateHandler({});
    app::Session() = {};
}

}  // namespace qv::test
