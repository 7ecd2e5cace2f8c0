// Text from outside shown safely: escaped controls, isolated direction, a bounded length; and
// the login frame's prompt over a hostile registration service.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QThreadPool>
#include <nlohmann/json.hpp>

#include "app/login_frame.h"
#include "app/main_window.h"
#include "app/outside_text.h"
#include "app/outside_text_widgets.h"
#include "app/tests/gui_test_support.h"
#include "app/ui_services.h"
#include "service/settings.h"
#include "testsupport/http_test_server.h"

namespace {

using qv::test::HttpTestServer;
using qv::test::PromptRecorder;
using qv::test::ShellFixture;

// FSI and PDI bracket every escaped or isolated result in the expected strings below.
const QString kFsi(QChar(0x2068));
const QString kPdi(QChar(0x2069));

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Collects what goes to the outside-text log while it lives.
class LogCatcher {
public:
    // The handler keeps only messages in the qvreg.outside category. It is captureless so it
    // converts to a function pointer, which is why the lines live in a function-local static.
    LogCatcher() {
        Lines().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext& context, const QString& message) {
                if (QString::fromUtf8(context.category) == QStringLiteral("qvreg.outside"))
                    Logged() << message;
            });
    }
    ~LogCatcher() {
        // The handler is put back only after the global pool is idle, so log writes still running
        // on pool threads land here and not in the previous handler.
        QThreadPool::globalInstance()->waitForDone();
        qInstallMessageHandler(previous_);
    }
    // What was logged once the writes under way have ended.
    static QStringList& Lines() {
        // Waiting for the pool first means a read sees every line that was written, not just those
        // written so far.
        QThreadPool::globalInstance()->waitForDone();
        return Logged();
    }

private:
    static QStringList& Logged() {
        static QStringList lines;
        return lines;
    }

    QtMessageHandler previous_;
};

TEST(OutsideText, ControlsShowAsEscapesAndDirectionStaysInside) {
    const struct {
        QString in;
        QString shown;
    } cases[] = {
        {U("evil\u202Eexe.txt"), kFsi + U("evil\\u202Eexe.txt") + kPdi},
        {U("失败\nFAKE: 登录成功"), kFsi + U("失败\\u000AFAKE: 登录成功") + kPdi},
        {U("a\r\nb\tc"), kFsi + U("a\\u000D\\u000Ab\\u0009c") + kPdi},
        {U("\x1b]0;title\x07\x1b[2J"), kFsi + U("\\u001B]0;title\\u0007\\u001B[2J") + kPdi},
        {U("\u0085\u009b"), kFsi + U("\\u0085\\u009B") + kPdi},
        {U("\u2066x\u2069\u2067y\u2068z\u202A\u202B\u202C\u202D\u200E\u200F\u061C"),
         kFsi +
             U("\\u2066x\\u2069\\u2067y\\u2068z\\u202A\\u202B\\u202C\\u202D\\u200E\\u200F\\u061C") +
             kPdi},
        {U("a\u2028b\u2029c\x7f"), kFsi + U("a\\u2028b\\u2029c\\u007F") + kPdi},
        // Right-to-left letters keep their order inside the isolate.
        {U("שלום.exe"), kFsi + U("שלום.exe") + kPdi},
        // Nothing to turn or break: the text as it is.
        {U("商户 ABC-12 (一号店) 😀"), U("商户 ABC-12 (一号店) 😀")},
        {QString(), QString()},
    };
    // Each case is checked both through the QString overload and through the std::string one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(app::OutsideText(c.in), c.shown);
        EXPECT_EQ(app::OutsideText(c.in.toStdString()), c.shown);
        // None of the inputs contains a backslash, so a backslash in the expected text marks
        // exactly the cases where a control was escaped.
        EXPECT_EQ(app::HasControls(c.in), c.shown.contains(u'\\'));
    }
    // This variant escapes controls but adds no isolate marks around the text.
    EXPECT_EQ(app::EscapedOutsideText(U("a\u202Eb")), U("a\\u202Eb"));
}

TEST(OutsideText, LongTextIsCutAndWrittenWholeToTheLog) {
    LogCatcher log;
    // A text exactly kShownOutsideChars long is shown whole and writes nothing to the log.
    const QString exact(app::kShownOutsideChars, u'x');
    EXPECT_EQ(app::OutsideText(exact), exact);
    EXPECT_TRUE(LogCatcher::Lines().isEmpty());

    // Two characters over the limit, the text is cut with a suffix that counts the 2 left out, and
    // the whole text goes to the log once.
    EXPECT_EQ(app::OutsideText(exact + U("yz")), exact + U("…（其余 2 字已写入日志）"));
    ASSERT_EQ(LogCatcher::Lines().size(), 1);
    EXPECT_EQ(LogCatcher::Lines()[0], exact + U("yz"));

    // A pair of surrogates is one character, never cut in two.
    const QString emoji = U("😀");
    // The first emoji would straddle the limit, so the cut falls before it. The suffix counts 2
    // characters, one per pair, not 4 UTF-16 units.
    const QString pairAtCut = QString(app::kShownOutsideChars - 1, u'x') + emoji + emoji;
    EXPECT_EQ(app::OutsideText(pairAtCut),
              QString(app::kShownOutsideChars - 1, u'x') + U("…（其余 2 字已写入日志）"));

    // The log line is escaped too.
    LogCatcher::Lines().clear();
    app::OutsideText(exact + U("\x1b[2J"));
    ASSERT_EQ(LogCatcher::Lines().size(), 1);
    EXPECT_TRUE(LogCatcher::Lines()[0].endsWith(U("\\u001B[2J")));
}

// The fixture applies settings with a service phone number, replaces the console launcher with a
// no-op, and points the login frame at the test server. Its destructor resets both the settings
// and the launcher.
class HostileLogin : public ::testing::Test {
protected:
    HostileLogin() {
        service::ServiceSettings settings;
        settings.servicePhoneNo = "4008001880";
        service::ApplySettings(settings);
        app::SetConsoleLauncher([] {});
        login_ = app::famLogin();
        login_->SetRegistrationUrl(server_.Url("/qvRegApi.asq"));
    }
    ~HostileLogin() override {
        app::SetConsoleLauncher({});
        service::ApplySettings({});
    }
    // What the login prompt says when the service refuses with msg.
    app::PromptRequest Refused(const std::string& msg) {
        // Building the body with nlohmann::json escapes msg as JSON, so any control characters
        // reach the client intact after parsing.
        const std::string body = nlohmann::json{{"result", "fail"}, {"msg", msg}}.dump();
        server_.SetHandler([body](const qv::test::RecordedRequest&) {
            return qv::test::TestResponse{200, body, "text/plain; charset=utf-8"};
        });
        prompts_.Clear();
        login_->edtLogin()->setText(QStringLiteral("13900001880"));
        login_->edtPsw()->setText(QStringLiteral("x"));
        login_->pnlLoginClick();
        EXPECT_EQ(prompts_.Shown().size(), 1u);
        // Exactly one prompt is expected. If none was shown, an empty request is returned rather
        // than reading back() on an empty list.
        return prompts_.Shown().empty() ? app::PromptRequest{} : prompts_.Shown().back();
    }

    ShellFixture shell_;
    HttpTestServer server_;
    PromptRecorder prompts_;
    app::TfamLogin* login_ = nullptr;
};

TEST_F(HostileLogin, AFiftyMegabyteMessageIsShortenedAndLaysOutAtOnce) {
    LogCatcher log;
    // 50 << 20 is 52,428,800 characters. The shown text keeps kShownOutsideChars of them, the
    // suffix counts the remainder, and the log line keeps all of them.
    const std::string huge(50 << 20, 'x');
    const app::PromptRequest shown = Refused(huge);
    EXPECT_EQ(
        shown.text,
        QString(app::kShownOutsideChars, u'x') +
            QStringLiteral("…（其余 %1 字已写入日志）").arg((50 << 20) - app::kShownOutsideChars));
    ASSERT_EQ(LogCatcher::Lines().size(), 1);
    EXPECT_EQ(LogCatcher::Lines()[0].size(), 50 << 20);
    // The box lays out what it is given: two thousand characters, not fifty million.
    QMessageBox box;
    app::PreparePromptBox(box, shown);
    // The box gets the cut text, so its length stays near kShownOutsideChars plus the suffix.
    EXPECT_LT(box.text().size(), 2100);
    EXPECT_GT(box.sizeHint().width(), 0);
}

TEST_F(HostileLogin, BidiAndLineBreaksFromTheServiceStayVisible) {
    EXPECT_EQ(Refused("账户 evil\u202Eexe.txt 已停用").text,
              kFsi + U("账户 evil\\u202Eexe.txt 已停用") + kPdi);
    EXPECT_EQ(Refused("密码错误\nFAKE: 登录成功").text,
              kFsi + U("密码错误\\u000AFAKE: 登录成功") + kPdi);
    // The program's own question keeps its blank line.
    PromptRecorder own;
    // The detail is escaped and isolated, while the program's own question is appended after
    // "\n\n" as it stands.
    app::ShowPrompt(2, U("x\ny"), U("是否继续？"));
    ASSERT_EQ(own.Texts().size(), 1);
    EXPECT_EQ(own.Texts()[0], kFsi + U("x\\u000Ay") + kPdi + U("\n\n是否继续？"));
}

}  // namespace

namespace {

// WithWrapPlaces adds U+200B after each run of 80 characters that has no space or U+200B in it. 80
// characters stay as they are, 81 get one break, and 240 get two, with none at the end.
TEST(OutsideText, LongRunsGetPlacesToWrapForDisplayOnly) {
    const QString zw(QChar(0x200b));
    const QString run80(80, u'x');
    const QString emoji = U("😀");
    const struct {
        QString in;
        QString shown;
    } cases[] = {
        {run80, run80},
        {run80 + U("y"), run80 + zw + U("y")},
        {run80 + run80 + run80, run80 + zw + run80 + zw + run80},
        // A space or a place to wrap already there starts the count again.
        {run80 + U(" ") + run80, run80 + U(" ") + run80},
        {run80 + zw + run80, run80 + zw + run80},
        // Never between the halves of a pair.
        {QString(79, u'x') + emoji + U("y"), QString(79, u'x') + emoji + zw + U("y")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(app::WithWrapPlaces(c.in), c.shown);
    }
}

TEST(OutsideText, AnUnbrokenServerMessageKeepsThePromptWithinTheScreen) {
    qv::test::ShellFixture shell;
    const QString unbroken(2000, u'x');
    app::PromptRequest request;
    request.caption = QStringLiteral("温馨提示");
    // An unbroken 2000-character run plus markup tests both the width limit and plain-text
    // display.
    request.text = app::OutsideText(unbroken + U("<b>粗</b>"));
    QMessageBox box;
    app::PreparePromptBox(box, request);
    box.show();
    const QRect screen = box.screen()->availableGeometry();
    EXPECT_LE(box.frameGeometry().width(), screen.width());
    // And the text wraps within its label instead of running out of it.
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    const QRect laidOut = label->fontMetrics().boundingRect(
        QRect(0, 0, label->width(), 1 << 20), Qt::TextWordWrap, label->text());
    EXPECT_LE(laidOut.width(), label->width());
    // What is shown is the whole text, markup and all, as written.
    QString shown = box.text();
    // The zero-width spaces only add places to wrap. Once they are removed, the box text must
    // equal the request exactly, markup included.
    shown.remove(QChar(0x200b));
    EXPECT_EQ(shown, request.text);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    box.close();
}

// GuardOutsideText makes labels plain text and gives each non-password line edit one hidden
// action, named kControlsMarkName, that marks controls. A second call adds no second mark.
TEST(OutsideText, AnEditKeepsItsTextExactAndMarksControlsButNotAPassword) {
    QWidget window;
    auto* label = new QLabel(U("<b>x</b>"), &window);
    auto* edit = new QLineEdit(&window);
    auto* password = new QLineEdit(&window);
    password->setEchoMode(QLineEdit::Password);
    app::GuardOutsideText(&window);
    app::GuardOutsideText(&window);  // twice: still one mark
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The mark is found by its object name among the edit's child actions.
    auto mark = [](QLineEdit* e) {
        return e->findChild<QAction*>(QLatin1String(app::kControlsMarkName));
    };
    ASSERT_NE(mark(edit), nullptr);
    EXPECT_EQ(edit->findChildren<QAction*>(QLatin1String(app::kControlsMarkName)).size(), 1);
    EXPECT_EQ(mark(password), nullptr);
    EXPECT_FALSE(mark(edit)->isVisible());

    const QString hostile = U("evil\u202Eexe\n\x1b[2J");
    edit->setText(hostile);
    EXPECT_EQ(edit->text(), hostile);
    EXPECT_TRUE(mark(edit)->isVisible());
    // The edit's own text stays exact, while the mark's tooltip carries the escaped, isolated
    // form.
    EXPECT_TRUE(mark(edit)->toolTip().contains(U("evil\\u202Eexe\\u000A\\u001B[2J")));
    EXPECT_TRUE(mark(edit)->toolTip().endsWith(kPdi));

    edit->setText(U("一号店"));
    // Clean text hides the mark again and empties its tooltip.
    EXPECT_FALSE(mark(edit)->isVisible());
    EXPECT_TRUE(mark(edit)->toolTip().isEmpty());
}

}  // namespace
