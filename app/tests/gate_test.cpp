// The gate of an operation: while a request is pending nothing reaches a handler, by the mouse,
// the keyboard or the accessibility bus; a close, 关闭系统, SIGTERM or the session's end asked
// meanwhile waits for a write's answer and comes after its outcome is said.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "app/main_window.h"
#include "app/operation.h"
#include "app/quit_signals.h"
#include "app/tests/gui_test_support.h"
#include "app/ui_services.h"
#include "app/waiting.h"

namespace {

using qv::test::PromptRecorder;
using qv::test::ShellFixture;

// Work on the worker that lasts until released, as a cloud that has not answered yet.
struct HeldWork {
    std::atomic<bool> released{false};
    std::atomic<bool> started{false};

    std::function<app::Reply<app::Nothing>()> Work() {
        return [this] {
            started = true;
            while (!released)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return app::Reply<app::Nothing>::Ok({}, "已保存");
        };
    }
};

// A handler as the windows write them: one operation, one request, then what came of it.
QCoro::Task<> SaveHandler(HeldWork& held, app::RequestKind kind, app::Outcome* outcome) {
    app::Operation op(QStringLiteral("保存中..."));
    std::function<app::Reply<app::Nothing>()> work = held.Work();
    const app::Reply<app::Nothing> reply = co_await op.Run<app::Nothing>(std::move(work), kind);
    *outcome = reply.outcome;
    app::ShowPrompt(0, QString::fromStdString(reply.text));
}

// As a screen reader or a test tool presses it; a push button answers with an animated click,
// a moment later.
void PressThroughAccessibility(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

TEST(GateTest, NoClickKeyShortcutOrAccessibilityPressRunsAHandlerDuringAnOperation) {
    ShellFixture shell;
    PromptRecorder prompts;
    QWidget* host = app::frmMain()->Host();
    int handled = 0;
    auto* button = new QPushButton(QStringLiteral("修改更新标志"), host);
    button->show();
    QObject::connect(button, &QPushButton::clicked, [&] { ++handled; });
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), app::frmMain());
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++handled; });
    auto* action = new QAction(app::frmMain());
    action->setShortcut(QKeySequence(QStringLiteral("F5")));
    app::frmMain()->addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { ++handled; });
    auto* edit = new QLineEdit(host);
    edit->show();
    ASSERT_TRUE(qv::test::Activate(*app::frmMain()));

    // Every path works before the operation.
    button->click();
    EXPECT_EQ(handled, 1);
    PressThroughAccessibility(button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled == 2; }));
    QTest::keyClick(app::frmMain(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(handled, 3);
    QTest::keyClick(app::frmMain(), Qt::Key_F5);
    ASSERT_EQ(handled, 4);
    handled = 0;

    HeldWork held;
    app::Outcome outcome = app::Outcome::kFailed;
    SaveHandler(held, app::RequestKind::kWrite, &outcome);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.started.load(); }));
    for (int i = 0; i < 3; ++i) {
        button->click();
        PressThroughAccessibility(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(app::frmMain(), Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(app::frmMain(), Qt::Key_F5);
        QTest::keyClicks(edit, QStringLiteral("abc"));
    }
    QTest::qWait(300);  // longer than an animated click takes
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(edit->text().isEmpty());
    // Only 取消 answers.
    EXPECT_TRUE(app::frmWaiting()->btnCancel()->isEnabled());
    EXPECT_TRUE(app::frmWaiting()->isVisible());

    // A second request asked meanwhile (code run by a timer) is refused and sends nothing.
    HeldWork second;
    app::Outcome secondOutcome = app::Outcome::kOk;
    SaveHandler(second, app::RequestKind::kRead, &secondOutcome);
    EXPECT_EQ(secondOutcome, app::Outcome::kRefused);
    EXPECT_FALSE(second.started);

    held.released = true;
    ASSERT_TRUE(qv::test::WaitIdle());
    EXPECT_EQ(outcome, app::Outcome::kOk);
    // And afterwards everything answers again, the edit box included.
    button->click();
    PressThroughAccessibility(button);
    QTest::keyClick(app::frmMain(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled == 3; }));
    QTest::keyClicks(edit, QStringLiteral("abc"));
    EXPECT_EQ(edit->text(), QStringLiteral("abc"));
}

// How the program is asked to end while a write waits for its answer.
enum class EndAsked { kCloseSystem, kCloseMainWindow, kSigterm, kSigint };

TEST(GateTest, AnEndAskedDuringAWriteWaitsForItsAnswerAndComesAfterItsOutcome) {
    app::WatchQuitRequests(qApp);
    for (EndAsked asked : {EndAsked::kCloseSystem, EndAsked::kCloseMainWindow, EndAsked::kSigterm,
                           EndAsked::kSigint}) {
        SCOPED_TRACE(static_cast<int>(asked));
        ShellFixture shell;
        QStringList said;
        bool terminatedBeforeOutcome = false;
        const app::PromptHandler previous =
            app::SetPromptHandler([&](const app::PromptRequest& request) {
                said << request.text;
                terminatedBeforeOutcome = shell.terminated();
                return QMessageBox::Ok;
            });
        HeldWork held;
        app::Outcome outcome = app::Outcome::kFailed;
        SaveHandler(held, app::RequestKind::kWrite, &outcome);
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.started.load(); }));
        switch (asked) {
            case EndAsked::kCloseSystem:
                app::TerminateApplication();
                break;
            case EndAsked::kCloseMainWindow:
                app::frmMain()->close();
                break;
            case EndAsked::kSigterm:
                std::raise(SIGTERM);
                break;
            case EndAsked::kSigint:
                std::raise(SIGINT);
                break;
        }
        QTest::qWait(50);
        // The program stays, says what it waits for, and the write is not cut off.
        EXPECT_FALSE(shell.terminated());
        EXPECT_TRUE(app::frmMain()->isVisible());
        EXPECT_EQ(app::frmWaiting()->lblHint()->text(),
                  QString::fromUtf8(app::kClosingAfterSaveText));
        held.released = true;
        ASSERT_TRUE(qv::test::WaitIdle());
        EXPECT_EQ(outcome, app::Outcome::kOk);
        EXPECT_EQ(said, QStringList{QStringLiteral("已保存")});
        EXPECT_FALSE(terminatedBeforeOutcome);
        // Then it ends (the main window's own close ends it the way closing it does).
        if (asked == EndAsked::kCloseMainWindow)
            EXPECT_FALSE(app::frmMain()->isVisible());
        else
            EXPECT_TRUE(shell.terminated());
        app::SetPromptHandler(previous);
    }
}

}  // namespace
