// Requests off the UI thread: the window keeps running while a service is silent, 取消 and a
// close end the request at once, the cover keeps input away, prompts stay on top.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/login_frame.h"
#include "app/main_window.h"
#include "app/request_runner.h"
#include "app/tests/gui_test_support.h"
#include "app/tests/silent_server.h"
#include "app/waiting.h"
#include "service/service_request.h"
#include "service/settings.h"

namespace {

using qv::test::PromptRecorder;
using qv::test::ShellFixture;
using qv::test::SilentServer;

// Counts the paint events of the main window and everything in it.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && widget->window() == app::frmMain()) {
            ++paints;
        }
        return false;
    }
};

// One envelope call to the silent service through the runner: its result, reply and seconds.
struct SilentCall {
    bool ok = true;
    std::string reply;
    double seconds = 0;
    app::RequestEnd end = app::RequestEnd::kFinished;
};

SilentCall CallSilentService(const SilentServer& silent) {
    SilentCall call;
    QElapsedTimer clock;
    clock.start();
    call.end = app::RunRequest([&] {
        call.ok = service::PostServiceRequest("13900001880", "13900001880", "{}", "PARTNER_MANGER",
                                              silent.Url(), service::kClientFrom, call.reply);
    });
    call.seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    return call;
}

TEST(RequestRunnerTest, WindowKeepsRunningWhileTheServiceIsSilent) {
    ShellFixture shell;
    SilentServer silent;
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(100);
    bool coverShownDuringCall = false;
    QTimer::singleShot(500, [&] { coverShownDuringCall = app::WaitingShown(); });

    const SilentCall call = CallSilentService(silent);
    qApp->removeEventFilter(&counter);

    EXPECT_FALSE(call.ok);
    EXPECT_EQ(call.reply, "服务器 " + silent.Host() + ":1880 在 10 秒内没有应答");
    EXPECT_GE(call.seconds, 9.5);
    EXPECT_LE(call.seconds, 11.0);
    EXPECT_GE(ticks, 80);           // the UI thread ran its timers all along
    EXPECT_GT(counter.paints, 20);  // the spinner turned
    EXPECT_TRUE(coverShownDuringCall);
    EXPECT_FALSE(app::WaitingShown());
}

TEST(RequestRunnerTest, CancelOfferedAfterTwoSecondsEndsTheRequestAtOnce) {
    ShellFixture shell;
    SilentServer silent;
    bool offeredEarly = true;
    QElapsedTimer clicked;
    QTimer::singleShot(app::kCancelOfferMs - 500,
                       [&] { offeredEarly = app::frmWaiting()->btnCancel()->isVisible(); });
    QTimer::singleShot(app::kCancelOfferMs + 300, [&] {
        QPushButton* cancel = app::frmWaiting()->btnCancel();
        ASSERT_TRUE(cancel->isVisible());
        clicked.start();
        // Through the window, as a real click arrives.
        QTest::mouseClick(app::frmMain()->windowHandle(), Qt::LeftButton, {},
                          cancel->mapTo(app::frmMain(), cancel->rect().center()));
    });

    const SilentCall call = CallSilentService(silent);

    EXPECT_FALSE(offeredEarly);
    EXPECT_FALSE(call.ok);
    EXPECT_EQ(call.reply, "操作已取消");
    // The server holds the request: what it asked for may have happened.
    EXPECT_EQ(call.end, app::RequestEnd::kUnanswered);
    ASSERT_TRUE(clicked.isValid());
    EXPECT_LT(clicked.elapsed(), 1000);
    EXPECT_FALSE(app::frmWaiting()->btnCancel()->isVisible());
}

TEST(RequestRunnerTest, CoverKeepsClicksAndKeysAwayFromTheWindow) {
    ShellFixture shell;
    SilentServer silent;
    auto* button = new QPushButton(QStringLiteral("按钮"), app::frmMain()->Host());
    auto* edit = new QLineEdit(app::frmMain()->Host());
    button->setGeometry(10, 10, 80, 30);
    edit->setGeometry(10, 50, 200, 30);
    button->show();
    edit->show();
    edit->setFocus();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });

    QTimer::singleShot(300, [&] {
        QTest::mouseClick(app::frmMain()->windowHandle(), Qt::LeftButton, {},
                          button->mapTo(app::frmMain(), button->rect().center()));
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClicks(edit, QStringLiteral("abc"));
        QTest::keyClick(edit, Qt::Key_Return);
        app::CancelRequest();
    });
    const SilentCall call = CallSilentService(silent);

    EXPECT_EQ(call.reply, "操作已取消");
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(silent.Connections(), 1);
    // Once the request is over the window answers again.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClicks(edit, QStringLiteral("abc"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(edit->text(), QStringLiteral("abc"));
}

TEST(RequestRunnerTest, ClosingTheWindowCancelsAndClosesAfterwards) {
    ShellFixture shell;
    SilentServer silent;
    bool openDuringCall = false;
    QTimer::singleShot(300, [&] {
        // As the window manager asks when the user closes the window.
        QCloseEvent close;
        QCoreApplication::sendEvent(app::frmMain()->windowHandle(), &close);
        openDuringCall = app::frmMain()->isVisible();
    });
    PromptRecorder prompts;
    const SilentCall call = CallSilentService(silent);
    // What came of the request is said before the window goes.
    app::ShowPrompt(0, QString::fromStdString(call.reply));

    EXPECT_EQ(call.reply, "操作已取消");
    EXPECT_LT(call.seconds, 1.5);
    EXPECT_TRUE(openDuringCall);
    EXPECT_EQ(prompts.Shown().size(), 1u);
    QTest::qWait(50);
    EXPECT_FALSE(app::frmMain()->isVisible());
    EXPECT_FALSE(app::CloseRequested());
}

TEST(RequestRunnerTest, ExceptionsOfTheWorkReachTheCaller) {
    ShellFixture shell;
    EXPECT_THROW((void)app::RunRequest([] { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_FALSE(app::RequestRunning());
    EXPECT_FALSE(app::WaitingShown());
    // The next request runs off the UI thread as usual, not refused as if one were pending.
    bool ran = false;
    EXPECT_EQ(app::RunRequest([&] { ran = true; }), app::RequestEnd::kFinished);
    EXPECT_TRUE(ran);
}

TEST(RequestRunnerTest, LoginAgainstASilentServiceKeepsTheWindowAlive) {
    ShellFixture shell;
    SilentServer silent;
    PromptRecorder prompts;
    app::famLogin()->SetRegistrationUrl(silent.Url());
    app::famLogin()->edtLogin()->setText(QStringLiteral("13900001880"));
    app::famLogin()->edtPsw()->setText(QStringLiteral("secret"));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(200);
    QTimer::singleShot(1000, [] { app::CancelRequest(); });

    app::famLogin()->pnlLoginClick();

    EXPECT_GE(ticks, 4);
    EXPECT_EQ(prompts.Texts(), QStringList{QStringLiteral("操作已取消")});
    EXPECT_EQ(app::famLogin()->edtPsw()->text(), QStringLiteral("secret"));
}

TEST(WaitingCoverTest, PromptsStayAboveTheIndicator) {
    ShellFixture shell;
    app::ShowWaiting(QStringLiteral("2/3"));
    // The indicator and cover are parts of the main window, never windows of their own, so a
    // message box (a window owned by the main window) is always drawn above them.
    EXPECT_FALSE(app::frmWaiting()->isWindow());
    EXPECT_FALSE(app::frmWaitingBackGround()->isWindow());
    EXPECT_EQ(app::frmWaiting()->window(), app::frmMain());
    EXPECT_EQ(app::frmWaitingBackGround()->geometry(), app::frmMain()->rect());
    QMessageBox box(QMessageBox::Information, QStringLiteral("温馨提示"), QStringLiteral("正文"),
                    QMessageBox::Ok, app::frmMain());
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_TRUE(box.isWindow());
    // Nothing in the main window takes the box's input, and the cover lets it through.
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    bool closed = false;
    QObject::connect(&box, &QMessageBox::finished, [&] { closed = true; });
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(closed);
    app::HideWaiting();
}

TEST(WaitingCoverTest, FollowsTheWindowSizeAndCentresTheIndicator) {
    ShellFixture shell;
    app::frmMain()->resize(640, 480);
    app::ShowWaiting(QStringLiteral("1/1"));
    QTest::qWait(20);
    EXPECT_EQ(app::frmWaitingBackGround()->geometry(), app::frmMain()->rect());
    const QRect box = app::frmWaiting()->geometry();
    EXPECT_TRUE(app::frmMain()->rect().contains(box));
    EXPECT_NEAR(box.center().x(), app::frmMain()->rect().center().x(), 8);
    app::frmMain()->resize(1200, 900);
    QTest::qWait(20);
    EXPECT_EQ(app::frmWaitingBackGround()->geometry(), app::frmMain()->rect());
    EXPECT_NEAR(app::frmWaiting()->geometry().center().x(), app::frmMain()->rect().center().x(), 8);
    app::HideWaiting();
}

TEST(TranslationTest, StandardButtonsReadChinese) {
    ASSERT_TRUE(app::InstallChineseTranslations());
    QMessageBox box(QMessageBox::Question, QStringLiteral("轻轻询问"), QStringLiteral("正文"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    // Qt's Chinese catalogue: "&Yes" → "是(&Y)" and so on.
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith(QStringLiteral("是")));
    EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith(QStringLiteral("否")));
    EXPECT_TRUE(box.button(QMessageBox::Ok)->text().startsWith(QStringLiteral("确定")));
    EXPECT_TRUE(box.button(QMessageBox::Cancel)->text().startsWith(QStringLiteral("取消")));
}

}  // namespace
