// Requests that cannot collide: while one is pending no handler runs, a second is refused, the
// cover and 取消 belong to the whole operation, and a request that went out without an answer is
// told apart from one that never left.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/main_window.h"
#include "app/request_runner.h"
#include "app/tests/gui_test_support.h"
#include "app/waiting.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "testsupport/http_test_server.h"

namespace {

using qv::test::HttpTestServer;
using qv::test::ShellFixture;
using qv::test::TestResponse;

// A server that answers every request after pauseMs.
void AnswerAfter(HttpTestServer& server, int pauseMs) {
    // Every request gets the same success body, sent in two pieces paced by pauseMs, so each
    // request stays pending for roughly that long while the tests act on the window.
    server.SetHandler([pauseMs](const auto&) {
        TestResponse r{200, R"({"result":"success","msg":"ok"})"};
        r.pieces = 2;
        r.pauseMs = pauseMs;
        return r;
    });
}

// The result of one request made through the runner: how RunRequest ended, what the post itself
// returned, and the reply text it wrote.
struct Call {
    app::RequestEnd end = app::RequestEnd::kFinished;
    bool posted = false;
    std::string reply;
};

// The work lambda captures call by reference and fills posted and reply. The tests read call as
// soon as RunRequest returns, and timers armed beforehand fire while it waits, which is how every
// test acts during a pending request.
Call Post(const std::string& url) {
    Call call;
    call.end = app::RunRequest([&] {
        call.posted = service::PostServiceRequest("13900001880", "1001", "{}", "MALL_MANGER", url,
                                                  service::kClientFrom, call.reply);
    });
    return call;
}

// Three kinds of input (a QShortcut, a QAction shortcut and a button) share one counter, so any
// handler that slips through shows up as a nonzero count.
TEST(OperationTest, NoKeyShortcutOrClickReachesAHandlerWhileARequestIsPending) {
    ShellFixture shell;
    HttpTestServer server;
    AnswerAfter(server, 1500);
    QWidget* host = app::frmMain()->Host();
    int handled = 0;
    auto* save = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), host);
    QObject::connect(save, &QShortcut::activated, [&] { ++handled; });
    auto* action = new QAction(host);
    action->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    host->addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { ++handled; });
    auto* button = new QPushButton(QStringLiteral("保存"), host);
    button->setGeometry(10, 10, 80, 30);
    button->show();
    // Focus goes to the button so that the Space and Return key clicks below are aimed at it.
    button->setFocus();
    QObject::connect(button, &QPushButton::clicked, [&] { ++handled; });
    // The shortcuts work before the request.
    QTest::keyClick(app::frmMain(), Qt::Key_S, Qt::ControlModifier);
    // This baseline proves the shortcut is wired. Without it, a zero count later would prove
    // nothing.
    ASSERT_EQ(handled, 1);
    handled = 0;

    int paints = 0;
    // The filter counts Paint events on any widget in the application and returns false, so
    // painting goes on as usual.
    struct PaintCounter : QObject {
        int& paints;
        explicit PaintCounter(int& p) : paints(p) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && watched->isWidgetType()) ++paints;
            return false;
        }
    } counter(paints);
    qApp->installEventFilter(&counter);
    app::RequestEnd nested = app::RequestEnd::kFinished;
    bool nestedRan = false;
    // At 300 ms the 1500 ms request is still pending. The timer fires 25 inputs (five rounds of
    // five) and then asks for a nested request.
    QTimer::singleShot(300, [&] {
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(app::frmMain(), Qt::Key_S, Qt::ControlModifier);
            QTest::keyClick(app::frmMain(), Qt::Key_R, Qt::ControlModifier);
            QTest::keyClick(button, Qt::Key_Space);
            QTest::keyClick(button, Qt::Key_Return);
            QTest::mouseClick(button, Qt::LeftButton);
        }
        // Code run by a timer asks for a second request: refused, never run.
        nested = app::RunRequest([&] { nestedRan = true; });
    });

    const Call call = Post(server.Url("/qvRegApi.asq"));
    // The filter is removed before the checks, so only paints made during the request are counted.
    qApp->removeEventFilter(&counter);

    EXPECT_EQ(call.end, app::RequestEnd::kFinished);
    EXPECT_TRUE(call.posted) << call.reply;
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(nested, app::RequestEnd::kRefused);
    EXPECT_FALSE(nestedRan);
    // The server saw exactly one request, so the refused nested request never went out.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_GT(paints, 10);  // the spinner kept turning
    // And afterwards the window answers again.
    QTest::keyClick(app::frmMain(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(handled, 1);
}

// A modal box opened from a timer runs its own exec loop inside the pending request. Its OK button
// is pressed by a second timer 300 ms later, and the 1200 ms request must still end normally.
TEST(OperationTest, APromptClosingItselfDoesNotCancelTheRequest) {
    ShellFixture shell;
    HttpTestServer server;
    AnswerAfter(server, 1200);
    bool boxClosed = false;
    QTimer::singleShot(200, [&] {
        QMessageBox box(QMessageBox::Information, QStringLiteral("温馨提示"),
                        QStringLiteral("正文"), QMessageBox::Ok, app::frmMain());
        // The timer's context object is the box, so the click is dropped if the box is gone before
        // the timer fires.
        QTimer::singleShot(
            300, &box, [&box] { QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton); });
        box.exec();
        boxClosed = true;
    });

    const Call call = Post(server.Url("/qvRegApi.asq"));

    EXPECT_TRUE(boxClosed);
    EXPECT_EQ(call.end, app::RequestEnd::kFinished);
    EXPECT_TRUE(call.posted) << call.reply;
    // Closing the prompt must not be taken as a request to close the window.
    EXPECT_FALSE(app::CloseRequested());
}

// A timer drives the waiting form's tick handler by hand, past its timeout, while the request is
// still pending. The cover must stay up, then be gone once the post returns.
TEST(OperationTest, CoverStaysPastTenMinutesWhileWorkRuns) {
    ShellFixture shell;
    HttpTestServer server;
    AnswerAfter(server, 500);
    bool shownAfterTimeOut = false;
    QTimer::singleShot(200, [&] {
        app::TfrmWaiting* waiting = app::frmWaiting();
        // Because the test is <=, the handler runs TimeOut()+1 times. With a TimeOut of 600, for
        // example, it ticks 601 times, one beyond the limit.
        for (int tick = 0; tick <= waiting->TimeOut(); ++tick)
            waiting->Timer1Timer();
        shownAfterTimeOut = app::WaitingShown();
    });
    const Call call = Post(server.Url("/qvRegApi.asq"));
    EXPECT_TRUE(call.posted) << call.reply;
    EXPECT_TRUE(shownAfterTimeOut);
    EXPECT_FALSE(app::WaitingShown());
}

TEST(OperationTest, CancelIsOfferedOnceTwoSecondsIntoTheOperationAndStopsTheRest) {
    ShellFixture shell;
    HttpTestServer server;
    AnswerAfter(server, 250);
    QPushButton* cancel = app::frmWaiting()->btnCancel();
    QElapsedTimer clock;
    std::vector<qint64> offeredAt;
    // Each Show event on the cancel button records the elapsed time, so offeredAt holds one entry
    // per time 取消 was offered.
    struct ShowWatch : QObject {
        std::function<void()> onShow;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Show) onShow();
            return false;
        }
    } watch;
    watch.onShow = [&] { offeredAt.push_back(clock.elapsed()); };
    cancel->installEventFilter(&watch);

    std::vector<Call> calls;
    clock.start();
    {
        // One Operation spans all twelve posts, so the cover and the cancel offer count from its
        // start, not from each request. The braces end it before the checks.
        app::Operation operation(QStringLiteral("1/12"));
        for (int i = 0; i < 12; ++i) {
            calls.push_back(Post(server.Url("/qvRegApi.asq")));
            // 取消 pressed as soon as it shows.
            if (cancel->isVisible()) QTest::mouseClick(cancel, Qt::LeftButton);
        }
        // While the operation still lives it reports that it was cancelled.
        EXPECT_TRUE(app::Operation::Cancelled());
    }
    cancel->removeEventFilter(&watch);

    ASSERT_EQ(offeredAt.size(), 1u);
    EXPECT_GE(offeredAt[0], app::kCancelOfferMs);
    // The button must appear no earlier than kCancelOfferMs and within 1.5 s after it.
    EXPECT_LT(offeredAt[0], app::kCancelOfferMs + 1500);
    // Some requests fit in two seconds; every one asked for after 取消 failed unsent.
    const std::size_t sent = server.Requests().size();
    EXPECT_GE(sent, 2u);
    EXPECT_LT(sent, 12u);
    // The loop treats calls from index sent onward as the unsent ones. They end as kFinished with
    // the cancelled reply, not as kUnanswered, because nothing left for the server.
    for (std::size_t i = sent; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].end, app::RequestEnd::kFinished);
        EXPECT_EQ(calls[i].reply, "操作已取消");
    }
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_FALSE(app::WaitingShown());
}

// One server accepts requests and never replies, and one port never answers a connection at all.
// Cancelling the first gives kUnanswered, since the request went out; cancelling the second gives
// the ordinary cancelled reply.
TEST(OperationTest, AWriteCutOffAfterSendingIsUnknownOneNeverSentIsCancelled) {
    ShellFixture shell;
    HttpTestServer silent;
    silent.SetHandler([](const auto&) { return TestResponse::Silent(); });
    qv::test::UnansweringPort full;

    // Each cancel timer is armed just before its own Post, so it fires during that request alone.
    QTimer::singleShot(300, [] { app::CancelRequest(); });
    const Call sent = Post(silent.Url("/qvRegApi.asq"));
    QTimer::singleShot(300, [] { app::CancelRequest(); });
    const Call neverConnected = Post(full.Url());

    EXPECT_EQ(sent.end, app::RequestEnd::kUnanswered);
    EXPECT_EQ(neverConnected.end, app::RequestEnd::kFinished);
    EXPECT_EQ(neverConnected.reply, "操作已取消");
    EXPECT_EQ(app::UnknownOutcomeText(),
              QStringLiteral("保存结果未知：请求已发出，但没有收到服务器的答复。请刷新后确认。"));
    EXPECT_TRUE(app::UnknownOutcomeText(QStringLiteral("商户列表"))
                    .startsWith(QStringLiteral("“商户列表”的保存结果未知")));
    // The steps left out are named only when there were some.
    EXPECT_TRUE(app::UnknownOutcomeText(QStringLiteral("商户列表"))
                    .contains(QStringLiteral("后面的步骤没有执行")));
    // With the second argument false, the text names the step but carries no sentence about later
    // steps left undone.
    EXPECT_EQ(app::UnknownOutcomeText(QStringLiteral("修改收款信息"), false),
              QStringLiteral("“修改收款信息”的保存结果未知：请求已发出，但没有收到服务器的答复。"
                             "请刷新后确认。"));
}

}  // namespace
