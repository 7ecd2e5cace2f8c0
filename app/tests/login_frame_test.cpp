// The login frame against a scripted registration service: checks, messages and focus.

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "app/login_frame.h"
#include "app/main_window.h"
#include "app/password_vault.h"
#include "app/state_store.h"
#include "app/tests/gui_test_support.h"
#include "service/settings.h"
#include "testsupport/http_test_server.h"

namespace {

using qv::test::HttpTestServer;
using qv::test::PromptRecorder;
using qv::test::ShellFixture;

// Members are built before the constructor body runs: shell_ first creates the main windows, so
// famLogin() already has a frame to return. The service phone set here is the number that the
// version refusal messages quote.
class LoginFrameTest : public ::testing::Test {
protected:
    LoginFrameTest() {
        service::ServiceSettings settings;
        settings.servicePhoneNo = "4008001880";
        service::ApplySettings(settings);
        // Counts each console launch instead of opening the console, so the tests can assert how
        // many logins succeeded.
        app::SetConsoleLauncher([this] { ++consoleShown_; });
        login_ = app::famLogin();
        login_->SetRegistrationUrl(server_.Url("/qvRegApi.asq"));
    }
    // The body runs before the members are destroyed, so the settings are reset while the windows
    // still exist. The recorder, server and shell are then destroyed in reverse order.
    ~LoginFrameTest() override {
        app::SetConsoleLauncher({});
        service::ApplySettings({});
    }

    void Reply(const std::string& body) {
        // Every request, whatever its path or body, gets status 200 and the same body.
        server_.SetHandler([body](const qv::test::RecordedRequest&) {
            return qv::test::TestResponse{200, body, "text/plain; charset=utf-8"};
        });
    }
    // The login request the service received.
    nlohmann::json SentRequest() const {
        // Throws if the last body is not JSON, which fails the test that called it.
        nlohmann::json envelope = nlohmann::json::parse(server_.LastRequest().body);
        return envelope;
    }

    ShellFixture shell_;
    HttpTestServer server_;
    PromptRecorder prompts_;
    app::TfamLogin* login_ = nullptr;
    int consoleShown_ = 0;
};

TEST_F(LoginFrameTest, DesignTexts) {
    EXPECT_EQ(login_->findChild<QLabel*>(QStringLiteral("Label1"))->text(),
              QStringLiteral("合作伙伴管理平台"));
    EXPECT_EQ(login_->edtLogin()->placeholderText(), QStringLiteral("手机号码"));
    EXPECT_EQ(login_->edtPsw()->placeholderText(), QStringLiteral("登录密码"));
    EXPECT_EQ(login_->edtPsw()->echoMode(), QLineEdit::Password);
    login_->edtPsw()->setText(QStringLiteral("abc"));
    // Three typed characters show as three masking characters.
    EXPECT_EQ(login_->edtPsw()->displayText(), QStringLiteral("***"));
    EXPECT_EQ(login_->pnlLogin()->text(), QStringLiteral("登录"));
    EXPECT_EQ(login_->pnlClose()->text(), QStringLiteral("退出"));
    EXPECT_EQ(login_->pnlMain()->size(), QSize(599, 407));
    for (const char* key : {"pnl1", "pnl9", "pnl0", "pnl00", "pnlBack"}) {
        EXPECT_NE(login_->findChild<QLabel*>(QString::fromUtf8(key)), nullptr) << key;
    }
}

TEST_F(LoginFrameTest, EmptyFieldsStopBeforeAnyRequest) {
    struct Case {
        const char* phone;
        const char* password;
        const char* message;
        bool focusPhone;
    };
    // Blank and whitespace-only entries count as empty. The phone is checked first, so a case with
    // an empty phone never reaches the password check. Focus moves to the field that failed.
    const Case cases[] = {
        {"", "x", "手机号码不能为空", true},
        {"   ", "x", "手机号码不能为空", true},
        {"13900001880", "", "登录密码不能为空", false},
        {"13900001880", " \t ", "登录密码不能为空", false},
    };
    for (const Case& c : cases) {
        prompts_.Clear();
        login_->edtLogin()->setText(QString::fromUtf8(c.phone));
        login_->edtPsw()->setText(QString::fromUtf8(c.password));
        login_->pnlLoginClick();
        qv::test::WaitIdle();
        // Clear at the top of each pass means exactly one prompt is expected per case.
        EXPECT_EQ(prompts_.Texts(), QStringList{QString::fromUtf8(c.message)}) << c.phone;
        EXPECT_EQ(QApplication::focusWidget(),
                  c.focusPhone ? login_->edtLogin() : login_->edtPsw());
        // The typed texts stay as they were.
        EXPECT_EQ(login_->edtLogin()->text(), QString::fromUtf8(c.phone));
    }
    // None of the four cases reaches the service.
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(consoleShown_, 0);
}

TEST_F(LoginFrameTest, EnterMovesToThePasswordThenLogsIn) {
    Reply(R"({"result":"fail","msg":" 手机号码或密码错误 "})");
    login_->edtLogin()->setText(QStringLiteral(" 13900001880 "));
    login_->edtPsw()->setText(QStringLiteral("old"));
    login_->edtLogin()->setFocus();
    // Return in the phone box only moves to the password and selects its old text; nothing is sent
    // until Return in the password box.
    QTest::keyClick(login_->edtLogin(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), login_->edtPsw());
    EXPECT_EQ(login_->edtPsw()->selectedText(), QStringLiteral("old"));
    EXPECT_TRUE(server_.Requests().empty());

    login_->edtPsw()->setText(QStringLiteral("  secret "));
    QTest::keyClick(login_->edtPsw(), Qt::Key_Return);
    qv::test::WaitIdle();
    ASSERT_EQ(server_.Requests().size(), 1u);
    const nlohmann::json envelope = SentRequest();
    const std::string sent = server_.LastRequest().body;
    // Trimmed in the envelope and in the request.
    EXPECT_NE(sent.find("13900001880"), std::string::npos);
    // The phone goes out trimmed. The service's message, padded with spaces, is also shown
    // trimmed.
    EXPECT_EQ(sent.find(" 13900001880"), std::string::npos);
    EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("手机号码或密码错误")});
    EXPECT_EQ(consoleShown_, 0);
}

std::string SuccessReply(const std::string& verInfo, const std::string& data = "") {
    nlohmann::json record = {{"ver_info", verInfo},     {"user_phone", "13900001880"},
                             {"user_name", "陈建华"},   {"p_user_phone", "4008001880"},
                             {"fwq_ip", "127.0.0.2"},   {"reg_user_num", "5"},
                             {"can_reg_user_num", "0"}, {"oem_yn", "N"}};
    nlohmann::json reply = {{"result", "SUCESS"}, {"msg", ""}, {"token", " T-1 "}};
    // When data is given, it is sent as a JSON string, not parsed: "[]" arrives as the string
    // "[]", not as an array. The result spelling and the spaces around the token are part of what
    // the frame must accept.
    reply["data"] = data.empty() ? nlohmann::json::array({record}) : nlohmann::json(data);
    return reply.dump();
}

TEST_F(LoginFrameTest, RefusedRepliesStopTheLogin) {
    struct Case {
        std::string reply;
        std::string message;
        bool tokenStored;
    };
    // In the first four cases the token is kept, trimmed, even though the login is then refused.
    // The last two replies have no token, and a reply that is not JSON is shown to the user word
    // for word. user_phone stays empty in every case.
    const Case cases[] = {
        {SuccessReply("20200901"), "请联系：4008001880 获取最新版本", true},
        {SuccessReply(""), "请联系：4008001880 获取最新版本", true},
        {SuccessReply("20200829", "[]"), "登录失败：服务未返回合作伙伴资料", true},
        {SuccessReply("20200829", "not json"), "not json", true},
        {R"({"result":" sucess","msg":"拒绝"})", "拒绝", false},
        {"<html>busy</html>", "<html>busy</html>", false},
    };
    for (const Case& c : cases) {
        // Reset on each pass so a token from the previous case cannot satisfy the next check.
        app::Session() = {};
        prompts_.Clear();
        Reply(c.reply);
        login_->edtLogin()->setText(QStringLiteral("13900001880"));
        login_->edtPsw()->setText(QStringLiteral("pw"));
        login_->pnlLoginClick();
        qv::test::WaitIdle();
        EXPECT_EQ(prompts_.Texts(), QStringList{QString::fromStdString(c.message)}) << c.reply;
        EXPECT_EQ(app::Session().token, c.tokenStored ? "T-1" : "") << c.reply;
        EXPECT_EQ(app::Session().user_phone, "");
    }
    EXPECT_EQ(consoleShown_, 0);
}

TEST_F(LoginFrameTest, SuccessFillsTheSessionAndOpensTheConsole) {
    Reply(SuccessReply("20200829"));
    login_->edtLogin()->setText(QStringLiteral("13900001880"));
    login_->edtPsw()->setText(QStringLiteral("pw"));
    login_->pnlLoginClick();
    qv::test::WaitIdle();
    EXPECT_TRUE(prompts_.Texts().isEmpty());
    // One launch, no prompt, and the session filled from the single record with the token trimmed.
    EXPECT_EQ(consoleShown_, 1);
    EXPECT_EQ(app::Session().token, "T-1");
    EXPECT_EQ(app::Session().user_name, "陈建华");
    EXPECT_EQ(app::Session().reg_user_num, "5");
}

TEST_F(LoginFrameTest, KeypadTypesIntoTheBoxBeingTypedIn) {
    auto press = [this](const char* name) {
        auto* key = login_->findChild<app::ClickPanel*>(QString::fromUtf8(name));
        ASSERT_NE(key, nullptr) << name;
        QTest::mouseClick(key, Qt::LeftButton);
    };
    login_->edtLogin()->setFocus();
    for (const char* key : {"pnl1", "pnl3", "pnl9", "pnl00", "pnl5", "pnlBack"})
        press(key);
    EXPECT_EQ(login_->edtLogin()->text(), QStringLiteral("13900"));
    EXPECT_TRUE(login_->edtLogin()->hasFocus());
    login_->edtPsw()->setFocus();
    for (const char* key : {"pnl7", "pnl8", "pnl0", "pnlBack", "pnl4"})
        press(key);
    EXPECT_EQ(login_->edtPsw()->text(), QStringLiteral("784"));
    EXPECT_EQ(login_->edtLogin()->text(), QStringLiteral("13900"));
    EXPECT_TRUE(login_->edtPsw()->hasFocus());
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(LoginFrameTest, CloseEndsTheProgram) {
    login_->pnlCloseClick();
    // The close goes through the terminate handler the shell installed, so only the flag changes.
    EXPECT_TRUE(shell_.terminated());
}

// The desktop's keyring as a map; like the real one it answers later, from the event loop.
class InMemoryVault : public app::PasswordVault {
public:
    // Holds a reference to the test's map, so the test can seed and inspect what is kept; the map
    // must outlive the vault.
    explicit InMemoryVault(std::map<QString, QString>& kept) : kept_(kept) {}
    // An empty reason means nothing stops passwords from being kept, unlike the frame built with
    // no vault at all.
    QString Unavailable() const override { return {}; }
    void Read(const QString& account, std::function<void(std::optional<QString>)> done) override {
        std::optional<QString> found;
        if (auto it = kept_.find(account); it != kept_.end()) found = it->second;
        // Answers are posted with a zero-delay timer, so they arrive after Read or Write returns
        // and only once the event loop runs. Remove takes effect at once.
        QTimer::singleShot(0, [done = std::move(done), found] { done(found); });
    }
    void Write(const QString& account, const QString& password,
               std::function<void(bool, QString)> done) override {
        kept_[account] = password;
        QTimer::singleShot(0, [done = std::move(done)] { done(true, {}); });
    }
    void Remove(const QString& account) override { kept_.erase(account); }

private:
    std::map<QString, QString>& kept_;
};

// A later start: a new frame over what the state file and the vault hold.
class RememberedLoginTest : public LoginFrameTest {
protected:
    // The vault is installed after the base constructor, so the fixture's own frame was built
    // without it.
    RememberedLoginTest() { app::SetPasswordVault(std::make_unique<InMemoryVault>(kept_)); }
    ~RememberedLoginTest() override { app::SetPasswordVault(nullptr); }

    std::unique_ptr<app::TfamLogin> Start() {
        app::UseStateFile(app::StateFilePath());
        auto frame = std::make_unique<app::TfamLogin>();
        frame->SetRegistrationUrl(server_.Url("/qvRegApi.asq"));
        frame->show();
        // One event pass lets the vault's deferred read reach the frame before the test inspects
        // the boxes.
        QCoreApplication::processEvents();
        return frame;
    }

    std::map<QString, QString> kept_;
};

TEST_F(RememberedLoginTest, TheNextStartSignsInWithReturnAlone) {
    Reply(SuccessReply("20200829"));
    {
        std::unique_ptr<app::TfamLogin> first = Start();
        EXPECT_TRUE(first->edtLogin()->text().isEmpty());
        EXPECT_FALSE(first->chkSavePsw()->isChecked());  // off by default
        EXPECT_TRUE(first->chkSavePsw()->isEnabled());
        first->edtLogin()->setText(QStringLiteral("13900001880"));
        first->edtPsw()->setText(QStringLiteral("Partner@1880"));
        first->chkSavePsw()->setChecked(true);
        first->pnlLoginClick();
        qv::test::WaitIdle();
        // Lets the deferred Write answer arrive before the first frame is destroyed at the end of
        // the scope.
        QCoreApplication::processEvents();
    }
    // The envelope less its time, which moves on between the two sign-ins.
    auto sentWithoutTime = [this] {
        nlohmann::json envelope = SentRequest();
        // Only POST_TIME is removed, so the comparison still covers every other field of the
        // request.
        envelope.erase("POST_TIME");
        return envelope;
    };
    const nlohmann::json typedLogin = sentWithoutTime();
    EXPECT_EQ(consoleShown_, 1);
    EXPECT_EQ(kept_[QStringLiteral("13900001880")], QStringLiteral("Partner@1880"));

    std::unique_ptr<app::TfamLogin> next = Start();
    EXPECT_EQ(next->edtLogin()->text(), QStringLiteral("13900001880"));
    EXPECT_EQ(next->edtPsw()->text(), QStringLiteral("Partner@1880"));
    EXPECT_TRUE(next->chkSavePsw()->isChecked());
    // The later start puts the focus on the filled-in password, which is what lets Return alone
    // sign in.
    ASSERT_EQ(next->focusWidget(), next->edtPsw());
    QTest::keyClick(next->focusWidget(), Qt::Key_Return);
    qv::test::WaitIdle();
    EXPECT_EQ(consoleShown_, 2);
    EXPECT_EQ(sentWithoutTime(), typedLogin);  // the same phone and password

    // Never in the state file.
    app::SaveState();
    QFile state(app::StateFilePath());
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const QByteArray written = state.readAll();
    EXPECT_TRUE(written.contains("13900001880"));
    EXPECT_FALSE(written.contains("Partner@1880"));
}

TEST_F(RememberedLoginTest, UntickingOrARefusalForgetsThePassword) {
    app::State().setValue(QStringLiteral("Login/Phone"), QStringLiteral("13900001880"));
    kept_[QStringLiteral("13900001880")] = QStringLiteral("old");
    {
        std::unique_ptr<app::TfamLogin> frame = Start();
        ASSERT_TRUE(frame->chkSavePsw()->isChecked());
        frame->chkSavePsw()->setChecked(false);
        // Unticking removes the entry at once, because Remove is synchronous.
        EXPECT_TRUE(kept_.empty());
    }
    kept_[QStringLiteral("13900001880")] = QStringLiteral("old");
    {
        // A failed connection says nothing about the password: it stays.
        std::unique_ptr<app::TfamLogin> frame = Start();
        server_.SetHandler([](const qv::test::RecordedRequest&) {
            // A 502 with an empty body counts as a failed connection and leaves the stored entry
            // untouched. The refusal that follows erases it but leaves the password box as it was.
            return qv::test::TestResponse{502, "", "text/plain"};
        });
        frame->pnlLoginClick();
        qv::test::WaitIdle();
        EXPECT_EQ(kept_.size(), 1u);
        // The service says no: the kept password opens nothing any more.
        Reply(R"({"result":"fail","msg":"手机号码或密码错误"})");
        frame->pnlLoginClick();
        qv::test::WaitIdle();
        EXPECT_TRUE(kept_.empty());
        EXPECT_EQ(frame->edtPsw()->text(), QStringLiteral("old"));
    }
    // Signing in unticked keeps no password.
    Reply(SuccessReply("20200829"));
    std::unique_ptr<app::TfamLogin> frame = Start();
    frame->edtPsw()->setText(QStringLiteral("typed"));
    frame->pnlLoginClick();
    qv::test::WaitIdle();
    // Gives any deferred vault answer a chance to run before checking that nothing was kept.
    QCoreApplication::processEvents();
    EXPECT_TRUE(kept_.empty());
    EXPECT_EQ(consoleShown_, 1);
}

TEST_F(RememberedLoginTest, AFilledInPhoneIsReplacedByOneTyped) {
    app::State().setValue(QStringLiteral("Login/Phone"), QStringLiteral("13900001880"));
    std::unique_ptr<app::TfamLogin> frame = Start();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    QLineEdit* phone = frame->edtLogin();
    QLineEdit* password = frame->edtPsw();
    ASSERT_EQ(QApplication::focusWidget(), password);
    const auto typedInto = [&](const std::function<void()>& reach) {
        password->setFocus();
        reach();
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), phone);
        QTest::keyClicks(phone, QStringLiteral("13800000000"));
        return phone->text();
    };
    // Five pixels from the right edge, at mid-height, so an unselected click puts the cursor at
    // the end of the text.
    const QPoint end(phone->width() - 5, phone->height() / 2);
    EXPECT_EQ(typedInto([&] { QTest::mouseClick(phone, Qt::LeftButton, {}, end); }),
              QStringLiteral("13800000000"));
    phone->setText(QStringLiteral("13900001880"));
    // Reaching the remembered phone by click or by Shift+Tab selects it whole, so typing replaces
    // it.
    EXPECT_EQ(typedInto([&] { QTest::keyClick(password, Qt::Key_Backtab, Qt::ShiftModifier); }),
              QStringLiteral("13800000000"));
    // The on-screen keypad replaces it too.
    phone->setText(QStringLiteral("13900001880"));
    password->setFocus();
    QTest::mouseClick(phone, Qt::LeftButton, {}, end);
    QCoreApplication::processEvents();
    frame->KeypadPress(QStringLiteral("1"));
    EXPECT_EQ(phone->text(), QStringLiteral("1"));
    // A phone the user typed is edited where clicked, not selected.
    phone->setText(QStringLiteral("1390000188"));
    password->setFocus();
    QTest::mouseClick(phone, Qt::LeftButton, {}, end);
    QCoreApplication::processEvents();
    EXPECT_FALSE(phone->hasSelectedText());
    QTest::keyClicks(phone, QStringLiteral("0"));
    EXPECT_EQ(phone->text(), QStringLiteral("13900001880"));
}

TEST_F(LoginFrameTest, WithoutAKeyringTheBoxIsDisabledAndSaysWhy) {
    // The fixture's frame was made without a vault, as the program is without a keyring.
    EXPECT_FALSE(login_->chkSavePsw()->isEnabled());
    // The tooltip must carry a reason, and the box keeps its label even while disabled.
    EXPECT_FALSE(login_->chkSavePsw()->toolTip().isEmpty());
    EXPECT_EQ(login_->chkSavePsw()->text(), QStringLiteral("记住密码"));
}

}  // namespace
