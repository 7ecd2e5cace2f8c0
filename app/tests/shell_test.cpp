// The shell's services: prompts, frame switching, the waiting indicator, small routines.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QTest>

#include "app/frame_switcher.h"
#include "app/login_frame.h"
#include "app/main_window.h"
#include "app/tests/gui_test_support.h"
#include "app/ui_services.h"
#include "app/waiting.h"

namespace {

using qv::test::PromptRecorder;
using qv::test::ShellFixture;

// Table-driven check. Kinds 0, 1 and 2 each give their own caption, icon and button set. The
// recorder's queued answer is what ShowPrompt returns, so kind 2 runs twice to see both Yes and No
// come back.
TEST(ShowPromptTest, KindsCaptionsButtonsAndResults) {
    struct Case {
        int kind;
        const char* caption;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton answer;
        int expected;
    };
    // Each row holds the kind, the expected caption, icon and buttons, the answer the recorder
    // will give, and the value ShowPrompt must return.
    const Case cases[] = {
        {0, "温馨提示", QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok,
         QMessageBox::Ok},
        {1, "温馨警告", QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok},
        {2, "轻轻询问", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
         QMessageBox::Yes},
        {2, "轻轻询问", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
         QMessageBox::No},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each row, so Shown() holds only this call's prompt.
        PromptRecorder prompts;
        prompts.SetNextAnswer(c.answer);
        // The kind is streamed into the failure message so a failing row can be told apart.
        EXPECT_EQ(app::ShowPrompt(c.kind, QStringLiteral("正文")), c.expected) << c.kind;
        ASSERT_EQ(prompts.Shown().size(), 1u);
        EXPECT_EQ(prompts.Shown()[0].caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(prompts.Shown()[0].icon, c.icon);
        EXPECT_EQ(prompts.Shown()[0].buttons, c.buttons);
        EXPECT_EQ(prompts.Shown()[0].text, QStringLiteral("正文"));
    }
    // Kinds outside the table (-1, 3 and 5 here) return -1 and record no prompt at all.
    for (int kind : {-1, 3, 5}) {
        PromptRecorder prompts;
        EXPECT_EQ(app::ShowPrompt(kind, QStringLiteral("x")), -1);
        EXPECT_TRUE(prompts.Shown().empty());
    }
}

// In the first two rows, a bracketed part at the end of the text moves to the detail and the
// sentence before it stays as the text. The other rows keep the whole text and leave the detail
// empty: brackets holding digits, Chinese text, brackets in the middle, or brackets that are the
// entire text.
TEST(ShowPromptTest, AFailureShowsItsSentenceAndKeepsLibcurlsWordsForTheDetails) {
    struct Case {
        const char* shown;
        const char* text;
        const char* detail;
    };
    const Case cases[] = {
        {"无法连接服务器 127.0.0.1:1880（连接被拒绝）[Failed to connect to 127.0.0.1 port 1880 "
         "after 0 ms: Couldn't connect to server]",
         "无法连接服务器 127.0.0.1:1880（连接被拒绝）",
         "Failed to connect to 127.0.0.1 port 1880 after 0 ms: Couldn't connect to server"},
        {"查询数据失败：找不到服务器 nowhere.invalid[Could not resolve host: nowhere.invalid]",
         "查询数据失败：找不到服务器 nowhere.invalid", "Could not resolve host: nowhere.invalid"},
        // The service's own words stay whole, brackets and all.
        {"门店编码已存在[0001]", "门店编码已存在[0001]", ""},
        {"门店[一号店]已存在", "门店[一号店]已存在", ""},
        {"门店编码[一号]", "门店编码[一号]", ""},
        {"[Failed]", "[Failed]", ""},
        {"操作成功！", "操作成功！", ""},
    };
    for (const Case& c : cases) {
        // Labels every expectation in this pass with the input text, so a failure names its row.
        SCOPED_TRACE(c.shown);
        PromptRecorder prompts;
        // Kind 0 is enough here; the split is checked on the recorded text and detail, not on the
        // return value.
        app::ShowPrompt(0, QString::fromUtf8(c.shown));
        ASSERT_EQ(prompts.Shown().size(), 1u);
        EXPECT_EQ(prompts.Shown()[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(prompts.Shown()[0].detail, QString::fromUtf8(c.detail));
    }
}

// PreparePromptBox is called directly on a real QMessageBox, so title, text and detailed text are
// read back from the widget itself rather than from a recorder.
TEST(ShowPromptTest, TheBoxCarriesTheDetailsAndIsWideEnoughForItsCaption) {
    app::PromptRequest request;
    request.caption = QStringLiteral("温馨提示");
    request.text = QStringLiteral("无法连接服务器");
    request.detail = QStringLiteral("Couldn't connect to server");
    QMessageBox box;
    app::PreparePromptBox(box, request);
    EXPECT_EQ(box.windowTitle(), request.caption);
    EXPECT_EQ(box.text(), request.text);
    EXPECT_EQ(box.detailedText(), request.detail);
    // The box has to be shown before width() reports its laid-out size.
    box.show();
    // The caption is measured in the application font set for the "QMdiSubWindowTitleBar" class.
    const int caption = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar"))
                            .horizontalAdvance(request.caption);
    // The caption beside the title bar's icon and three buttons.
    EXPECT_GE(box.width(), caption + 150);

    // Same minimum width with no detail and a one-character text, so the width cannot come from
    // the content alone.
    request.detail.clear();
    request.text = QStringLiteral("好");
    QMessageBox shortBox;
    app::PreparePromptBox(shortBox, request);
    EXPECT_TRUE(shortBox.detailedText().isEmpty());
    shortBox.show();
    EXPECT_GE(shortBox.width(), caption + 150);
}

// LeadingChars counts characters, not bytes. "门店编号" with n=2 gives its first two characters, and
// n=4 on the two-character "门店" returns it whole. An n of zero or below, or an empty text, gives
// an empty result.
TEST(LeadingCharsTest, Table) {
    struct Case {
        const char* text;
        int n;
        const char* expected;
    };
    const Case cases[] = {
        {"10010001", 4, "1001"}, {"门店", 4, "门店"}, {"门店编号", 2, "门店"},
        {"abc", 0, ""},          {"abc", -2, ""},     {"", 3, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::LeadingChars(QString::fromUtf8(c.text), c.n), QString::fromUtf8(c.expected))
            << c.text << " " << c.n;
    }
}

TEST(DateTimeFormatTest, ProgramWideForm) {
    // The program-wide formats must be set first. The expected form is zero-padded year-month-day
    // and 24-hour time, so 14 h 5 min 9 s prints as 14:05:09.
    app::SetProgramDateTimeFormats();
    const QDateTime at(QDate(2020, 8, 29), QTime(14, 5, 9));
    EXPECT_EQ(app::FormatDateTime(at), QStringLiteral("2020-08-29 14:05:09"));
}

// Once ShellFixture is up, the login frame must be current, visible and a child of the main
// window's Host(), and both waiting widgets must start hidden.
TEST(MainWindowTest, CaptionAndLoginFrameFirst) {
    ShellFixture shell;
    EXPECT_EQ(app::frmMain()->windowTitle(), QStringLiteral("合作伙伴工具"));
    ASSERT_TRUE(app::famLogin());
    EXPECT_EQ(app::CurrentFrame().data(), app::famLogin().data());
    EXPECT_TRUE(app::famLogin()->isVisible());
    EXPECT_EQ(app::famLogin()->parentWidget(), app::frmMain()->Host());
    EXPECT_FALSE(app::frmWaiting()->isVisible());
    EXPECT_FALSE(app::frmWaitingBackGround()->isVisible());
}

TEST(ShowFrameTest, SwitchingHidesAndReusesFrames) {
    ShellFixture shell;
    QPointer<QFrame> other;
    // other starts null, so ShowFrame creates the frame and stores it in other. The new frame
    // fills the host's rect and the login frame is hidden.
    ASSERT_TRUE(app::ShowFrame(other, app::frmMain()->Host()));
    QFrame* first = other.data();
    EXPECT_FALSE(app::famLogin()->isVisible());
    EXPECT_TRUE(other->isVisible());
    EXPECT_EQ(other->geometry(), app::frmMain()->Host()->rect());

    // The current frame shown again: hidden, then shown in front; no second frame.
    ASSERT_TRUE(app::ShowFrame(other, app::frmMain()->Host()));
    // The pointer is unchanged, so the second call reused the frame instead of replacing it.
    EXPECT_EQ(other.data(), first);
    EXPECT_TRUE(other->isVisible());
    // Exactly two direct QFrame children of the host remain: the login frame and the one created
    // above.
    EXPECT_EQ(
        app::frmMain()->Host()->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly).size(),
        2);

    // Switching back to the login frame hides the other one.
    ASSERT_TRUE(app::ShowFrame(app::famLogin(), app::frmMain()->Host()));
    EXPECT_TRUE(app::famLogin()->isVisible());
    EXPECT_FALSE(other->isVisible());
    // Frames go with the main window, and their references are cleared.
    app::DestroyMainWindows();
    // The QPointer went null because the frame was deleted along with the main window.
    EXPECT_TRUE(other.isNull());
    EXPECT_TRUE(app::famLogin().isNull());
    // Creates the windows again so the shell has a main window and login frame after this test.
    app::CreateMainWindows();
}

// The animation must load as a valid movie of more than one frame. The hint starts with its
// default text, the timeout is 600, and the timer stays idle until the box is shown.
TEST(WaitingTest, AnimationFromTheProgramResources) {
    ShellFixture shell;
    QMovie* movie = app::frmWaiting()->Animation();
    ASSERT_TRUE(movie->isValid());
    EXPECT_GT(movie->frameCount(), 1);
    EXPECT_EQ(app::frmWaiting()->lblHint()->text(), QStringLiteral("加载中..."));
    EXPECT_EQ(app::frmWaiting()->TimeOut(), 600);
    EXPECT_FALSE(app::frmWaiting()->Timer1()->isActive());
    // It turns only while it is shown.
    EXPECT_NE(movie->state(), QMovie::Running);
    app::ShowWaiting(QStringLiteral("1/1"));
    EXPECT_EQ(movie->state(), QMovie::Running);
    app::HideWaiting();
    EXPECT_NE(movie->state(), QMovie::Running);
}

// Blown up from a small picture, the spokes would be blurred at 1.25, 1.5 and 2.0 scale.
TEST(WaitingTest, SpokesAreDrawnInTheScreensOwnPixels) {
    ShellFixture shell;
    QMovie* movie = app::frmWaiting()->Animation();
    // Frame 0 is the source image; the message states it must be at least 4 × 64 = 256 pixels
    // wide.
    ASSERT_TRUE(movie->jumpToFrame(0));
    const QImage frame = movie->currentImage();
    EXPECT_GE(frame.width(), 4 * 64) << "frames drawn for scales up to 4.0";
    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
        // The pixmap keeps a device-independent size of 64×64 while its pixel size is 64×ratio,
        // for example 80×80 at 1.25 and 96×96 at 1.5.
        const QPixmap shown = app::WaitingFrame(frame, ratio);
        EXPECT_EQ(shown.devicePixelRatio(), ratio);
        EXPECT_EQ(shown.deviceIndependentSize(), QSizeF(64, 64)) << ratio;
        EXPECT_EQ(shown.size(), (QSizeF(64, 64) * ratio).toSize()) << ratio;
        // Spokes on a transparent ground: the box's own black shows between them.
        const QImage pixels = shown.toImage();
        // The corner and the centre must be fully transparent.
        EXPECT_EQ(pixels.pixelColor(0, 0).alpha(), 0) << ratio;
        EXPECT_EQ(pixels.pixelColor(pixels.width() / 2, pixels.height() / 2).alpha(), 0);
        // The point one tenth of the way down, at the horizontal centre, lies on a spoke and must
        // be nearly opaque (alpha above 200).
        EXPECT_GT(pixels.pixelColor(pixels.width() / 2, pixels.height() / 10).alpha(), 200);
    }
    // Shown, the indicator draws at the ratio of its screen (2.0 in the run at QT_SCALE_FACTOR=2).
    app::ShowWaiting(QStringLiteral("加载中..."));
    QLabel* image = app::frmWaiting()->Image1();
    const QPixmap shown = image->pixmap();
    // The label's pixmap must carry the same device pixel ratio as the label itself.
    EXPECT_EQ(shown.devicePixelRatio(), image->devicePixelRatioF());
    EXPECT_EQ(shown.size(), (QSizeF(64, 64) * image->devicePixelRatioF()).toSize());
    app::HideWaiting();
}

// Pixels of widget's area rect that are near white: text drawn in white on a dark or blue ground.
int WhitePixels(QWidget& widget, const QRect& logical) {
    // grab() returns screen pixels, so the logical rect is scaled. At ratio 2, a rect at (10,5)
    // sized 40×12 becomes (20,10) sized 80×24.
    const QImage image = widget.grab().toImage();
    // The picture holds the screen's own pixels.
    const qreal ratio = image.devicePixelRatio();
    const QRect area(logical.topLeft() * ratio, logical.size() * ratio);
    int white = 0;
    // QRect's bottom() and right() are inclusive, so <= covers every row and column.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts only if all three channels are above 200.
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200) ++white;
        }
    }
    return white;
}

// At a small and a large main-window size, the waiting box must sit inside the main window and its
// hint must show more than 20 near-white pixels.
TEST(WaitingTest, TheHintIsWhiteOnTheDarkBoxInSmallAndLargeWindows) {
    ShellFixture shell;
    for (const QSize size : {QSize(1024, 600), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        app::frmMain()->resize(size);
        app::ShowWaiting(QStringLiteral("12/253"));
        // The short wait lets the event loop paint before the box is grabbed.
        QTest::qWait(20);
        app::TfrmWaiting& waiting = *app::frmWaiting();
        EXPECT_TRUE(app::frmMain()->rect().contains(waiting.geometry()));
        EXPECT_GT(WhitePixels(waiting, waiting.lblHint()->geometry()), 20);
        app::HideWaiting();
    }
    // Over a modal window with a style sheet of its own, as the editor and store window have.
    QDialog modal(app::frmMain());
    modal.setStyleSheet(QStringLiteral("QDialog { border: 1px solid rgb(4,148,225); }"));
    modal.resize(633, 547);
    modal.setModal(true);
    modal.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&modal));
    app::ShowWaiting(QStringLiteral("保存中..."));
    QTest::qWait(20);
    // With a modal dialog open, ShowWaiting puts the waiting box inside that dialog rather than
    // the main window.
    ASSERT_EQ(app::frmWaiting()->parentWidget(), &modal);
    EXPECT_GT(WhitePixels(*app::frmWaiting(), app::frmWaiting()->lblHint()->geometry()), 20);
    app::HideWaiting();
}

// A second ShowWaiting while already shown replaces the hint and resets TimeChg to 0. One
// HideWaiting hides both the box and its background.
TEST(WaitingTest, ShowTwiceHideOnce) {
    ShellFixture shell;
    app::ShowWaiting(QStringLiteral("1/1"));
    EXPECT_TRUE(app::frmWaiting()->isVisible());
    EXPECT_TRUE(app::frmWaitingBackGround()->isVisible());
    EXPECT_TRUE(app::frmWaiting()->Timer1()->isActive());
    // Calling Timer1Timer directly advances the count without waiting on the real timer. The next
    // ShowWaiting must then bring TimeChg back to 0.
    app::frmWaiting()->Timer1Timer();
    app::ShowWaiting(QStringLiteral("2/3"));
    EXPECT_EQ(app::frmWaiting()->lblHint()->text(), QStringLiteral("2/3"));
    EXPECT_EQ(app::frmWaiting()->TimeChg(), 0);
    app::HideWaiting();
    EXPECT_FALSE(app::frmWaiting()->isVisible());
    EXPECT_FALSE(app::frmWaitingBackGround()->isVisible());
    app::HideWaiting();  // harmless
    EXPECT_FALSE(app::frmWaiting()->isVisible());
}

// 599 ticks leave the box up. The 600th, equal to TimeOut(), hides the box and background, stops
// the timer and resets the count.
TEST(WaitingTest, HidesItselfAfterSixHundredTicks) {
    ShellFixture shell;
    app::ShowWaiting(QStringLiteral("1/1"));
    for (int tick = 1; tick < 600; ++tick)
        app::frmWaiting()->Timer1Timer();
    EXPECT_TRUE(app::frmWaiting()->isVisible());
    app::frmWaiting()->Timer1Timer();
    EXPECT_FALSE(app::frmWaiting()->isVisible());
    EXPECT_FALSE(app::frmWaitingBackGround()->isVisible());
    EXPECT_FALSE(app::frmWaiting()->Timer1()->isActive());
    EXPECT_EQ(app::frmWaiting()->TimeChg(), 0);
}

TEST(WaitingTest, PlacedByTheMainWindowSizeRoundingHalvesToEven) {
    // (1000 - 8 - 107) / 2 = 442.5 -> 442; (768 - 8 - 129) / 2 = 315.5 -> 316
    EXPECT_EQ(app::WaitingPosition(QSize(1000, 768), QSize(107, 129)), QPoint(442, 316));
    // One more pixel in each dimension gives exact halves: (1001 - 8 - 107) / 2 = 443 and (769 - 8
    // - 129) / 2 = 316.
    EXPECT_EQ(app::WaitingPosition(QSize(1001, 769), QSize(107, 129)), QPoint(443, 316));
}

}  // namespace
