// The store window against a demo cloud, and the widget-free rules it is built on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "app/main_window.h"
#include "app/operation.h"
#include "app/outside_text.h"
#include "app/tests/gui_test_support.h"
#include "app/tests/silent_server.h"
#include "app/tests/stalled_request_driver.h"
#include "app/ui_services.h"
#include "app/waiting.h"
#include "bulk/csv_table.h"
#include "bulk/import_plan.h"
#include "bulk/import_run.h"
#include "bulkui/bulk_import_dialog.h"
#include "cloudsim/cloud_proxy.h"
#include "cloudsim/cloudsim_fixture.h"
#include "journal/journal.h"
#include "platform/client_dataset.h"
#include "platform/codepage.h"
#include "service/data_set_fetch.h"
#include "service/json_text.h"
#include "service/partner_login.h"
#include "service/remote_sql.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "store/store_request.h"
#include "store/store_statements.h"
#include "store/store_window.h"
#include "testsupport/http_test_server.h"

namespace {

namespace fs = std::filesystem;
using qv::test::Child;
using service::SqlLiteral;

// ---- widget-free rules ----

TEST(StoreRules, StoreCodeAndNameChecksStopAtTheFirstFailure) {
    // Each case pairs a code and a name with the exact message StoreFormError must return. The
    // cases show the order of the checks: an empty code (after trimming), then the length, then
    // the "0001" prefix, then the name. For example "0002ABC" with an empty name reports the
    // length, not the prefix or the name, because the length check comes first and ends the
    // checks.
    struct Case {
        const char* code;
        const char* name;
        // An empty message means the form passes, so the window would go on to send it.
        const char* message;  // "" when every check passes
    };
    // The length is counted untrimmed in UTF-16 units, the way the QLineEdit counts toward its
    // maxLength of 8. So " 0001ABC" is 8 and passes, while its prefix is judged after trimming.
    // "0001😀😀" is 4 + 2×2 = 8 and passes, three emoji make 10 and fail, and "0001ABCD " with a
    // trailing blank is 9 and fails. A blank-only code fails as empty before its empty name is
    // looked at.
    const Case cases[] = {
        {"0001ABCD", "一号店", ""},
        {"0001abcd", "一号店", ""},
        {" 0001ABC", "一号店", ""},      // 8 characters untrimmed
        {"0001一二三四", "一号店", ""},  // counted in characters, not bytes
        {"0001😀😀", "一号店", ""},        // and as the box counts: two units each
        {"0001😀😀😀", "一号店", "门店编码必须 8 位"},
        {"", "一号店", "门店编码不能为空"},
        {"        ", "", "门店编码不能为空"},
        {"0002ABCD", "一号店", "门店编码前 4 位必须为 0001"},
        {"0001ABC", "一号店", "门店编码必须 8 位"},
        {"0001ABCD ", "一号店", "门店编码必须 8 位"},
        {"0002ABC", "", "门店编码必须 8 位"},
        {"0001ABCD", "  ", "门店名称不能为空"},
    };
    // SCOPED_TRACE puts the code into any failure message, so a failing row of the table can be
    // found without counting.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(store::StoreFormError(c.code, c.name), c.message);
    }
}

// FeeAfterFloor is the lenient rule. Any text that is no amount, or is below 36.5, becomes "36.5".
// Anything else is kept exactly as typed, surrounding blanks and trailing zeros included (" 100 ",
// "36.500").
TEST(StoreRules, FeeBelowTheFloorOrNoAmountBecomesTheFloor) {
    // typed is the box's text and sent is what must reach the request.
    struct Case {
        const char* typed;
        const char* sent;
    };
    // The comparison is made after rounding to four decimals. 36.49999 rounds to 36.5000, which is
    // not below the floor, so it is sent as typed. 36.49994 rounds to 36.4999, which is below, so
    // it becomes the floor. "1e400" overflows and "1,000" does not parse, so both fall to the
    // floor.
    const Case cases[] = {
        {"abc", "36.5"},          {"", "36.5"},       {"36.49", "36.5"},
        {"-100", "36.5"},         {"36.5", "36.5"},   {"100", "100"},
        {"36.500", "36.500"},     {" 100 ", " 100 "}, {"1,000", "36.5"},
        {"36.49999", "36.49999"},  // four decimals: 36.5000
        {"36.49994", "36.5"},     {"1e400", "36.5"},
    };
    // The trace names the typed text of a failing row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(store::FeeAfterFloor(c.typed), c.sent);
    }
}

// ParseStoreFee is the strict rule the window's save uses. Surrounding blanks are trimmed, then
// the rest must be plain ASCII digits with at most one point and at most two decimals, and at most
// 15 digits. A value below 36.5 is replaced by "36.5" with raisedToFloor set. Anything refused
// gets an empty value and the one format message.
TEST(StoreRules, ATypedFeeIsANumberWithAtMostTwoDecimalsRaisedToTheFloor) {
    struct Case {
        const char* typed;
        // An empty sent text marks a refusal; the loop expects the error message exactly then.
        const char* sent;  // "" when refused
        // raised is true only when an accepted amount was below the floor and was replaced; a
        // refusal never sets it.
        bool raised;
    };
    // Accepted forms include ".5" (raised to the floor) and "37." (kept, not raised). 15 digits
    // pass and 16 are refused. "36.50" is kept, but "36.500" is refused for its third decimal.
    // Fullwidth digits, signs, exponents and thousand separators are all refused.
    const Case cases[] = {
        {"100", "100", false},
        {" 100.5 ", "100.5", false},
        {"36.5", "36.5", false},
        {"36.50", "36.50", false},
        {"36.49", "36.5", true},
        {"0", "36.5", true},
        {"0.00", "36.5", true},
        {".5", "36.5", true},
        {"37.", "37.", false},
        {"123456789012345", "123456789012345", false},
        // Refused: not a number, a sign, three decimals, separators, exponents, too large.
        {"abc", "", false},
        {"", "", false},
        {"  ", "", false},
        {"-100", "", false},
        {"+100", "", false},
        {"36.500", "", false},
        {"1,000", "", false},
        {"1e3", "", false},
        {"12.3.4", "", false},
        {".", "", false},
        {"１００", "", false},
        {"1234567890123456", "", false},
    };
    // Each case checks all three fields of the result together: the value sent, the floor flag,
    // and the error, which must be present exactly when nothing can be sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const store::StoreFee fee = store::ParseStoreFee(c.typed);
        EXPECT_EQ(fee.value, c.sent);
        EXPECT_EQ(fee.raisedToFloor, c.raised);
        EXPECT_EQ(fee.error, *c.sent ? "" : "门店年费格式不正确");
    }
    // The floor is named only beside a success.
    EXPECT_EQ(store::StoreSavedMessage("操作成功！", true),
              "操作成功！年费低于 36.5，已按 36.5 保存");
    EXPECT_EQ(store::StoreSavedMessage("操作成功！", false), "操作成功！");
    EXPECT_EQ(store::StoreSavedMessage("门店编码已存在", true), "门店编码已存在");
}

// StoreRequestJson must produce exactly forty keys, all with string values, in one fixed order.
// The untyped ones hold fixed defaults.
TEST(StoreRules, StoreObjectCarriesItsFortyKeysInOrder) {
    // The form holds code, name, fee and expiry. Each is given with stray blanks, to show which
    // fields are trimmed on the way out and which are not.
    store::StoreForm form{" 0001ABC", " 二号店 ", "36.500", " "};
    const std::string text = store::StoreRequestJson("tok", " PARTNER_EDIT ", form);
    // ordered_json keeps the keys in the order of the text, so the loop sees the order that was
    // sent rather than a sorted one.
    const auto j = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) {
        keys.push_back(it.key());
        // Every value must be a JSON string, the fee and the empty expiry included, never a number
        // or null.
        EXPECT_TRUE(it->is_string()) << it.key();
    }
    // The key names and their order are compared exactly as listed, so a renamed or moved key
    // fails this test.
    const std::vector<std::string> expected = {"TOKEN",
                                               "OPER",
                                               "AREA_ID",
                                               "CLS_ID",
                                               "MALL_ID",
                                               "MALL_NAME",
                                               "ADDRESS",
                                               "TEL",
                                               "EMAIL",
                                               "DR_PRICE_ZK_VALUE",
                                               "DC_PRICE_WAY",
                                               "MJ",
                                               "IMG_URL",
                                               "DW_ADR",
                                               "LATIUDE",
                                               "LONGITUDE",
                                               "ONLINE_SHOW",
                                               "ONLINE_SALE_YN",
                                               "ONLINE_GL_KC_YN",
                                               "QS_MONEY",
                                               "SH_MONEY",
                                               "SH_MONEY_TO_ZERO_MONEY",
                                               "SH_MEMO",
                                               "SH_FW_KM",
                                               "TS_PHONE1",
                                               "TS_PHONE2",
                                               "ASC_DESC",
                                               "USER_MEMO",
                                               "USER1_ID",
                                               "USER2_ID",
                                               "CHG_USER_ID",
                                               "STATE",
                                               "NF_MONEY",
                                               "STOP_TIME",
                                               "SHEN",
                                               "SHI",
                                               "QU",
                                               "STORE_MEMO",
                                               "BUS_TIME",
                                               "BUS_STATE"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(j["OPER"], "PARTNER_EDIT");
    // The code goes out trimmed to 7 characters; the server, not this builder, is left to refuse
    // it.
    EXPECT_EQ(j["MALL_ID"], "0001ABC");  // sent trimmed, 7 characters
    EXPECT_EQ(j["MALL_NAME"], "二号店");
    // The fee is passed through as given, three decimals and all. This builder applies neither the
    // floor nor the decimal rule.
    EXPECT_EQ(j["NF_MONEY"], "36.500");
    // A blank-only expiry becomes an empty string, not a blank.
    EXPECT_EQ(j["STOP_TIME"], "");
    EXPECT_EQ(j["DC_PRICE_WAY"], "档案进价");
    EXPECT_EQ(j["ONLINE_SHOW"], "否");
    EXPECT_EQ(j["STATE"], "正常");
    // Compact, and the Chinese texts as they are.
    EXPECT_EQ(text.find(": "), std::string::npos);
    EXPECT_NE(text.find("\"DC_PRICE_WAY\":\"档案进价\""), std::string::npos);
}

// ReadTokenReply and StoreReplyMessage read the same reply text. posted is false when the request
// never got an answer, and then the reply is the connection error, shown as it is. A reply that is
// not JSON is also shown whole. A result of "sucess", compared after trimming and without regard
// to case, counts as success. The token and the msg are trimmed.
TEST(StoreRules, RepliesReadAsTheUserSeesThem) {
    struct Case {
        bool posted;
        const char* reply;
        // The token is empty on every failure; the window treats an empty token as no token.
        const char* token;  // ReadTokenReply
        const char* tokenMessage;
        // On success a msg of "ok" reads as "操作成功！", while any other msg, such as " 好 ", is shown
        // trimmed. A failure without a msg shows the whole reply.
        const char* storeMessage;  // StoreReplyMessage
    };
    const Case cases[] = {
        {false, "无法连接服务器 127.0.0.2:1880（连接被拒绝）", "",
         "无法连接服务器 127.0.0.2:1880（连接被拒绝）",
         "无法连接服务器 127.0.0.2:1880（连接被拒绝）"},
        {true, "<html>busy</html>", "", "<html>busy</html>", "<html>busy</html>"},
        {true, R"({"result":"SUCESS","msg":"ok","token":" abc "})", "abc", "", "操作成功！"},
        {true, R"({"result":" sucess ","msg":" 好 ","token":"t"})", "t", "", "好"},
        {true, R"({"result":"fail","msg":" 门店编码已存在 "})", "", "门店编码已存在",
         "门店编码已存在"},
        {true, R"({"result":"fail"})", "", R"({"result":"fail"})", R"({"result":"fail"})"},
    };
    // Each case checks both readers, so the token reply and the store reply agree on what the user
    // sees.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const store::TokenOutcome outcome = store::ReadTokenReply(c.posted, c.reply);
        EXPECT_EQ(outcome.token, c.token);
        EXPECT_EQ(outcome.message, c.tokenMessage);
        EXPECT_EQ(store::StoreReplyMessage(c.posted, c.reply), c.storeMessage);
    }
    // A reply nested past the parser's limit is named, never shown whole.
    const std::string deep = std::string(300, '{') + std::string(300, '}');
    EXPECT_EQ(store::ReadTokenReply(true, deep).message, "服务器的应答嵌套超过 256 层");
    EXPECT_EQ(store::StoreReplyMessage(true, deep), "服务器的应答嵌套超过 256 层");
}

// The statement builders embed the database name into the SQL text and quote each value by
// doubling its apostrophes ("O'Neil" becomes 'O''Neil', "12'4" becomes '12''4').
TEST(StoreRules, StatementsKeepTheirTextAndRefuseDatabaseNamesThatAreNotPlain) {
    // The changer's name and phone go into the chg_person columns of account writes.
    const store::Changer who{"O'Neil", "139"};
    // The expected text is compared exactly, doubled spaces included, so any reformatting of the
    // statement shows up here.
    EXPECT_EQ(store::MallListSql("qvSell1"),
              "SELECT  [mall_id], [mall_name], [fy_money], [stop_time],[zb_xf_yn], [state] FROM "
              "qvSell1.[dbo].[mall_info]");
    EXPECT_EQ(store::ResetPasswordSql("qvSell1", "12'4"),
              "UPDATE qvSell1.[dbo].[user_info] SET [user_psw]  = '12''4' WHERE [user_id] = "
              "'1001'");
    // Clearing the default mark touches every provider row of the store (WHERE only on mall_id),
    // setting mr_mark to 否. This is how a later save can make its own provider the only default.
    EXPECT_EQ(store::ClearDefaultMarkSql("qvSell1", "0001'1", who),
              "UPDATE qvSell1.[dbo].[online_skzh_info] SET [chg_time] = getdate() , [chg_person] = "
              "'O''Neil', [chg_person_phone] = '139',mr_mark='否',t_from='电脑端' WHERE  "
              "[mall_id] = '0001''1'");

    // An empty name, or one with a blank, semicolon, dot or apostrophe, makes every builder return
    // "". A caller has to treat an empty statement as "send nothing", which is what DbNameUsable
    // checks before any request goes out.
    for (const char* db : {"", "qv Sell", "qvSell;DROP", "qvSell.[dbo]", "qv'Sell"}) {
        SCOPED_TRACE(db);
        EXPECT_EQ(store::MallListSql(db), "");
        EXPECT_EQ(store::ResetPasswordSql(db, "1234"), "");
        EXPECT_EQ(store::FbAccountSql(db, "00010001"), "");
        EXPECT_EQ(store::SxfAccountSql(db, "00010001"), "");
        EXPECT_EQ(store::AccountExistsSql(db, store::kFubei, "00010001"), "");
        EXPECT_EQ(store::AccountInsertSql(db, store::kFubei, "00010001", "x"), "");
        EXPECT_EQ(store::ClearDefaultMarkSql(db, "00010001", who), "");
        EXPECT_EQ(store::FbAccountUpdateSql(db, "00010001", {}, who), "");
        EXPECT_EQ(store::SxfAccountUpdateSql(db, "00010001", {}, who), "");
    }
}

// ---- the window against the demo cloud ----

struct Merchant {
    // A merchant as the partner's list gives it: the phone that names it, the host of its own
    // server, and its database name.
    QString phone, ip, db;
};

// One simulated cloud serves the whole suite; each test reapplies the tool's settings and gets a
// fresh shell around the window.
class StoreWindowTest : public ::testing::Test {
protected:
    // The world is created once per suite because every test reads and writes the same demo
    // servers.
    static void SetUpTestSuite() { world_ = new cloudsim::CloudsimWorld(); }
    // The world is deleted and the pointer cleared, so no test can reach a destroyed world.
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }

    // The settings are applied before the shell is built, so that the shell starts against the
    // demo cloud.
    StoreWindowTest() {
        service::ApplySettings(world_->ToolSettings());
        shell_.emplace();
    }
    // The shell goes first, while the demo settings still hold, and only then are the settings
    // reset to empty.
    ~StoreWindowTest() override {
        shell_.reset();
        service::ApplySettings({});
    }

    // Logs in as one of the demo roles; ASSERT_EQ can only end this helper, not the test calling
    // it.
    static void LoginAs(const std::string& role) {
        const cloudsim::DemoLogin& login = world_->Login(role);
        const auto outcome = service::PartnerLogin(login.phone, login.password, app::Session());
        // A failed login prints the service's own message, so the reason shows in the test output.
        ASSERT_EQ(outcome.status, service::LoginStatus::kLoggedIn) << outcome.message;
    }

    // The index-th merchant of a partner, as the console's merchant view lists it.
    static Merchant MerchantOf(const std::string& role, int index) {
        // Reads the partner's merchants from the data service in the order the service returns
        // them.
        platform::ClientDataSet ds;
        std::string msg;
        service::FetchDataSet("jwGetCds", service::DataServiceUrl(),
                              "select user_phone, user_ip, db_name from "
                              "[zaRorudIdodiv].[dbo].[v_user_list] where [partner_phone] = " +
                                  SqlLiteral(world_->Login(role).phone),
                              ds, "N", "1", "1", "getdate()", msg);
        // The service answers "sucess" on a good read; anything else fails this check with its
        // text.
        EXPECT_EQ(msg, "sucess");
        // The test needs at least index + 1 merchants; each test uses a different index so tests
        // don't share a merchant's rows.
        EXPECT_GT(ds.RecordCount(), index);
        // SetRecNo counts from 1, so the index-th merchant (counting from 0) is record index + 1.
        ds.SetRecNo(index + 1);
        return {QString::fromStdString(ds.FieldByName("user_phone").AsString()),
                QString::fromStdString(ds.FieldByName("user_ip").AsString()),
                QString::fromStdString(ds.FieldByName("db_name").AsString())};
    }

    // A query on the merchant's server, as the tool reads it.
    static void Query(const Merchant& m, const std::string& sql, platform::ClientDataSet& ds) {
        // Reads straight from the merchant's own server with the merchant's phone, independent of
        // the window, so its writes can be checked where they landed.
        std::string msg;
        service::FetchDataSet(m.phone.toStdString(), service::CloudDataUrl(m.ip.toStdString()), sql,
                              ds, "N", "1", "1", "getdate()", msg);
        // A failed read names its statement in the output.
        EXPECT_EQ(msg, "sucess") << sql;
    }
    // The number of rows a statement returns on the merchant's server.
    static int Rows(const Merchant& m, const std::string& sql) {
        platform::ClientDataSet ds;
        Query(m, sql, ds);
        return ds.RecordCount();
    }
    // The first column of the first row, or "<no row>" so that a missing row can't pass as an
    // empty value.
    static std::string Value(const Merchant& m, const std::string& sql) {
        platform::ClientDataSet ds;
        Query(m, sql, ds);
        if (ds.RecordCount() == 0) return "<no row>";
        ds.First();
        return ds.FieldCount() == 0 ? "" : ds.Fields(0).AsString();
    }
    // The administrator account's stored password, which the reset rewrites.
    static std::string Password1001(const Merchant& m) {
        return Value(m, "SELECT user_psw FROM " + m.db.toStdString() +
                            ".[dbo].[user_info] WHERE user_id = '1001'");
    }

    // Opens the store window of m as the console does and hands it to drive.
    void Open(const Merchant& m, const std::function<void(store::TfrmMallInfo&)>& drive,
              bool waitLoaded = true) {
        // ShowModal blocks until the window closes, so the test's actions run inside the
        // ModalRecorder callback while the modal loop is running.
        qv::test::ModalRecorder modals;
        bool driven = false;
        // The callback receives the dialog as it opens; the cast proves it is the store window and
        // nothing else.
        modals.Then([&](QDialog& dialog) {
            auto* window = qobject_cast<store::TfrmMallInfo*>(&dialog);
            ASSERT_NE(window, nullptr);
            driven = true;
            // The window is shown first and loads afterwards, as the user sees it.
            if (waitLoaded) {
                EXPECT_TRUE(qv::test::WaitIdle());
            }
            drive(*window);
        });
        // The window is parented to the main window and given the caption the console sets.
        store::TfrmMallInfo window(app::frmMain());
        window.lblCaptionTitle()->setText(QStringLiteral("商户管理->"));
        window.lblCaption()->setText(QStringLiteral("门店信息"));
        // The three public fields must be set before the window is shown, because the opening
        // requests read them.
        window.puFrmMallInfoUserIp = m.ip;
        window.puFrmMallInfoUserPhone = m.phone;
        window.puFrmMallInfoDbName = m.db;
        window.ShowModal();
        EXPECT_TRUE(driven);
        // Exactly one modal opened, and it was the store window itself; a message box or a second
        // window would add to this list.
        EXPECT_EQ(modals.Opened(), QStringList{QStringLiteral("frmMallInfo")});
    }

    // Clicks the centre of the row's name cell and then waits, so the click's account read has
    // finished before the test looks at the boxes.
    static void ClickRow(store::TfrmMallInfo& w, int row) {
        QTableView* view = w.GrdMallInfo()->View();
        const QRect cell = view->visualRect(w.GrdMallInfo()->Model()->index(row, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        qv::test::WaitIdle();
    }
    // The grid row of a store code; -1 when absent.
    static int RowOf(store::TfrmMallInfo& w, const QString& code) {
        for (int r = 0; r < w.GrdMallInfo()->RowCount(); ++r)
            if (w.GrdMallInfo()->DisplayText(r, 0).trimmed() == code) return r;
        return -1;
    }
    // The store code of the highlighted row; "" when none is.
    static QString HighlightedCode(store::TfrmMallInfo& w) {
        const int row = w.GrdMallInfo()->FocusedRow();
        return row < 0 ? QString() : w.GrdMallInfo()->DisplayText(row, 0).trimmed();
    }
    // setText goes around typing, so no key handler runs and only the boxes' contents change.
    static void Type(store::TfrmMallInfo& w, const char* name, const QString& text) {
        Child<QLineEdit>(w, name)->setText(text);
    }
    static QString Text(store::TfrmMallInfo& w, const char* name) {
        return Child<QLineEdit>(w, name)->text();
    }
    // click() does nothing on a disabled button, so a write that isn't offered sends nothing; the
    // wait lets an enabled write finish.
    static void Click(store::TfrmMallInfo& w, const char* name) {
        Child<QPushButton>(w, name)->click();
        qv::test::WaitIdle();
    }

    // Shared by the whole suite, so the static helpers can use it too.
    static cloudsim::CloudsimWorld* world_;
    std::optional<qv::test::ShellFixture> shell_;
    // Records every message box shown during the test and answers the questions with whatever
    // SetNextAnswer chose.
    qv::test::PromptRecorder prompts_;
};

cloudsim::CloudsimWorld* StoreWindowTest::world_ = nullptr;

// Both the partner and its operator open the same first merchant and must see the same list with
// no message.
TEST_F(StoreWindowTest, OpensWithTheMerchantsStoresForPartnerAndOperator) {
    for (const char* role : {"partner", "operator"}) {
        SCOPED_TRACE(role);
        LoginAs(role);
        const Merchant m = MerchantOf(role, 0);
        // The store count is read from the server directly, so the grid is compared with the real
        // table and not with itself.
        const int stores =
            Rows(m, "SELECT mall_id FROM " + m.db.toStdString() + ".[dbo].[mall_info]");
        Open(m, [&](store::TfrmMallInfo& w) {
            // No message at all: the token, the list and the first row's accounts were all read
            // without a problem.
            EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join('|').toStdString();
            EXPECT_EQ(w.size(), QSize(633, 547));
            EXPECT_EQ(w.lblCaption()->text(), QStringLiteral("门店信息"));
            EXPECT_EQ(w.GrdMallInfo()->RowCount(), stores);
            EXPECT_EQ(w.GrdMallInfo()->SummaryText(0), QStringLiteral("共：%1条").arg(stores));
            EXPECT_EQ(w.pgMain()->currentWidget()->objectName(), QStringLiteral("tbMall"));
            // The box allows 8 characters, the length the code rule demands.
            EXPECT_EQ(Child<QLineEdit>(w, "edtMallId")->maxLength(), 8);
            // The payment secret is masked in its box.
            EXPECT_EQ(Child<QLineEdit>(w, "edtFbAppSecrt")->echoMode(), QLineEdit::Password);
            // The reset button's tooltip names the merchant whose administrator password it would
            // change.
            EXPECT_TRUE(Child<QPushButton>(w, "btnSave")->toolTip().contains(m.phone));

            // Every expiry time can be read whole in its column.
            QTableView* view = w.GrdMallInfo()->View();
            // Each expiry text must be narrower than column 3, so no time is cut off in the grid.
            for (int r = 0; r < stores; ++r) {
                const QString text = view->model()->index(r, 3).data().toString();
                EXPECT_GT(view->columnWidth(3), view->fontMetrics().horizontalAdvance(text))
                    << text.toStdString();
            }

            // Opened, the first row is highlighted and is the store in the tab.
            EXPECT_EQ(w.GrdMallInfo()->FocusedRow(), 0);
            EXPECT_EQ(Text(w, "edtMallId"), HighlightedCode(w));
            EXPECT_FALSE(Text(w, "edtMallId").isEmpty());
            // The first store's row fills the store tab.
            const int row = RowOf(w, QStringLiteral("00010001"));
            ASSERT_GE(row, 0);
            ClickRow(w, row);
            EXPECT_EQ(Text(w, "edtMallId"), QStringLiteral("00010001"));
            // The fee is shown with two decimals, so the stored floor 36.5 reads as "36.50".
            EXPECT_EQ(Text(w, "edtNfMoney"), QStringLiteral("36.50"));
            const QString stop = Child<QDateTimeEdit>(w, "edtStopTime")->text();
            EXPECT_TRUE(
                QDateTime::fromString(stop, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid())
                << stop.toStdString();

            // A bar click reloads.
            Type(w, "edtMallName", QStringLiteral("scratch"));
            emit w.barClicked();
            qv::test::WaitIdle();
            EXPECT_EQ(w.GrdMallInfo()->RowCount(), stores);
            EXPECT_EQ(Text(w, "edtMallName"), QStringLiteral("scratch"));
        });
    }
}

// A subpartner gets no token for another partner's merchant, yet the list still loads, and no
// write is offered without a token.
TEST_F(StoreWindowTest, AnotherPartnersMerchantGetsNoTokenButItsListStillLoads) {
    LoginAs("subpartner");
    const Merchant m = MerchantOf("partner", 1);
    // The password read before the window opens proves afterwards that nothing was reset.
    const std::string before = Password1001(m);
    Open(m, [&](store::TfrmMallInfo& w) {
        ASSERT_FALSE(prompts_.Texts().isEmpty());
        // The first message says the user may not operate this merchant.
        EXPECT_EQ(prompts_.Texts().front(), QStringLiteral("无权操作该商户"));
        EXPECT_GT(w.GrdMallInfo()->RowCount(), 0);
        prompts_.Clear();
        // Without a token no write is offered: a press sends nothing and asks nothing.
        for (const char* write :
             {"btnSave", "btnImport", "btnAddCk", "btnEditCk", "btnSaveFb", "btnSxfSave"})
            EXPECT_FALSE(Child<QPushButton>(w, write)->isEnabled()) << write;
        prompts_.SetNextAnswer(QMessageBox::Yes);
        Click(w, "btnSave");
        EXPECT_TRUE(prompts_.Texts().isEmpty());
    });
    EXPECT_EQ(Password1001(m), before);
}

// The database name is given a suffix that would reach further into the server. The window must
// refuse it before sending anything.
TEST_F(StoreWindowTest, DatabaseNameThatIsNotPlainSendsNothing) {
    LoginAs("partner");
    Merchant m = MerchantOf("partner", 2);
    m.db += QStringLiteral(".[dbo].[mall_info] --");
    Open(m, [&](store::TfrmMallInfo& w) {
        // The only message is the refusal, naming the database text as given; the grid stays empty
        // because the list was never requested.
        EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("数据库名不正确：") + m.db});
        EXPECT_EQ(w.GrdMallInfo()->RowCount(), 0);
    });
}

// can_add_mall decides whether the fee box is enabled and the add button shown. can_chg_time
// enables the expiry box unless it is exactly "N", so a lowercase "y" counts as yes. The edit
// button is hidden only when both rights are "N".
TEST_F(StoreWindowTest, RightsDecideTheBoxesAndButtons) {
    struct Case {
        const char* canAddMall;
        const char* canChgTime;
        bool addShown, editShown;
    };
    const Case cases[] = {{"Y", "y", true, true},
                          {"Y", "N", true, true},
                          {"N", "N", false, false},
                          {"N", "Y", false, true}};
    LoginAs("partner");
    const Merchant m = MerchantOf("partner", 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.canAddMall) + c.canChgTime);
        // The rights are set on the live session, so each Open reads the case's rights.
        app::Session().can_add_mall = c.canAddMall;
        app::Session().can_chg_time = c.canChgTime;
        prompts_.Clear();
        Open(m, [&](store::TfrmMallInfo& w) {
            EXPECT_EQ(Child<QLineEdit>(w, "edtNfMoney")->isEnabled(), c.addShown);
            EXPECT_EQ(Child<QDateTimeEdit>(w, "edtStopTime")->isEnabled(),
                      std::string(c.canChgTime) != "N");
            EXPECT_EQ(!Child<QPushButton>(w, "btnAddCk")->isHidden(), c.addShown);
            EXPECT_EQ(!Child<QPushButton>(w, "btnEditCk")->isHidden(), c.editShown);
            // The list, the row click and the reset work whatever the rights.
            ASSERT_GT(w.GrdMallInfo()->RowCount(), 0);
            ClickRow(w, 0);
            EXPECT_FALSE(Text(w, "edtMallId").isEmpty());
            // The reset is answered Yes, and its notice naming the configured password 1234 must
            // come last, whatever the rights are.
            prompts_.SetNextAnswer(QMessageBox::Yes);
            Click(w, "btnSave");
            EXPECT_EQ(prompts_.Texts().last(), QStringLiteral("修改1001密码为：1234"));
        });
    }
}

// The store save runs the form's checks locally, then the request, then reads the list again. The
// journal records each save.
TEST_F(StoreWindowTest, AddThenEditAStoreAndReadItBack) {
    LoginAs("partner");
    const Merchant m = MerchantOf("partner", 4);
    const std::string db = m.db.toStdString();
    Open(m, [&](store::TfrmMallInfo& w) {
        const int before = w.GrdMallInfo()->RowCount();
        // Checks fail before anything is sent; the list is reloaded anyway.
        Type(w, "edtMallId", QStringLiteral("0002ABCD"));
        Type(w, "edtMallName", QStringLiteral("新店"));
        Click(w, "btnAddCk");
        EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("门店编码前 4 位必须为 0001")});
        // A leading blank passes the length check and goes out trimmed, 7 characters long.
        prompts_.Clear();
        Type(w, "edtMallId", QStringLiteral(" 0001ABC"));
        Click(w, "btnAddCk");
        EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("门店编码不正确")});

        // A fee that is no amount is refused with the focus on it, nothing sent.
        prompts_.Clear();
        Type(w, "edtMallId", QStringLiteral("0001ABCD"));
        Type(w, "edtNfMoney", QStringLiteral("abc"));
        Click(w, "btnAddCk");
        EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("门店年费格式不正确")});
        EXPECT_EQ(w.focusWidget(), Child<QWidget>(w, "edtNfMoney"));
        EXPECT_EQ(RowOf(w, QStringLiteral("0001ABCD")), -1);
        // A name left out: its own message, the focus on its box.
        prompts_.Clear();
        Type(w, "edtMallName", QStringLiteral(" "));
        Click(w, "btnAddCk");
        EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("门店名称不能为空")});
        EXPECT_EQ(w.focusWidget(), Child<QWidget>(w, "edtMallName"));
        Type(w, "edtMallName", QStringLiteral("新店"));

        // A fee below the floor is raised, and the success says so.
        prompts_.Clear();
        Type(w, "edtNfMoney", QStringLiteral("20"));
        Child<QDateTimeEdit>(w, "edtStopTime")
            ->setDateTime(QDateTime(QDate(2031, 1, 2), QTime(3, 4, 5)));
        Click(w, "btnAddCk");
        EXPECT_EQ(prompts_.Texts(),
                  QStringList{QStringLiteral("操作成功！年费低于 36.5，已按 36.5 保存")});
        EXPECT_EQ(Text(w, "edtNfMoney"), QStringLiteral("36.5"));
        // One more row after the list was read again, and the highlight moved to the store just
        // added rather than back to row 0.
        EXPECT_EQ(w.GrdMallInfo()->RowCount(), before + 1);
        // The highlighted row is the store just added, not the first one.
        EXPECT_EQ(HighlightedCode(w), QStringLiteral("0001ABCD"));
        // The stored fee is read from the server to prove the floor was applied before sending,
        // not only in the box.
        EXPECT_EQ(Value(m, "SELECT fy_money FROM " + db +
                               ".[dbo].[mall_info] WHERE mall_id = '0001ABCD'"),
                  "36.5");

        // Adding the same code again is refused by the server, and its message is shown as it
        // came.
        prompts_.Clear();
        Click(w, "btnAddCk");
        EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("门店编码已存在")});

        prompts_.Clear();
        ClickRow(w, RowOf(w, QStringLiteral("0001ABCD")));
        // The row click refills the boxes from the list, so the fee now reads with two decimals
        // and the expiry as saved.
        EXPECT_EQ(Text(w, "edtNfMoney"), QStringLiteral("36.50"));
        EXPECT_EQ(Child<QDateTimeEdit>(w, "edtStopTime")->text(),
                  QStringLiteral("2031-01-02 03:04:05"));
        Type(w, "edtMallName", QStringLiteral("新店改名"));
        Type(w, "edtNfMoney", QStringLiteral("100"));
        Child<QDateTimeEdit>(w, "edtStopTime")
            ->setDateTime(QDateTime(QDate(2032, 6, 7), QTime(8, 9, 10)));
        // An edit of the same store shows the plain success text, since its fee is above the
        // floor, and keeps the row highlighted.
        Click(w, "btnEditCk");
        EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("操作成功！")});
        EXPECT_EQ(HighlightedCode(w), QStringLiteral("0001ABCD"));
        {
            // The journal of writes has the add and the edit, the edit's old values beside
            // the new.
            std::string error;
            const auto journal = journal::Journal::Open(journal::JournalPath(), error);
            ASSERT_TRUE(journal) << error;
            const std::vector<journal::Entry> entries = journal->List({}, 0, 2);
            ASSERT_EQ(entries.size(), 2u);
            const journal::Entry& edit = entries[0];
            EXPECT_EQ(edit.operation, journal::kStoreEdit);
            // The target is the merchant's phone and the store code, joined by a slash.
            EXPECT_EQ(edit.target, m.phone.toStdString() + "/0001ABCD");
            EXPECT_EQ(edit.outcome, journal::Outcome::kOk);
            EXPECT_EQ(edit.source, "qvReg");
            ASSERT_FALSE(edit.changes.empty());
            // The first change is the name, old value beside the new, with the flag set.
            EXPECT_EQ(edit.changes[0], (journal::Change{"门店名称", "新店", "新店改名", true}));
            // ChangedValue finds the new value of the change with that label among all the
            // changes.
            EXPECT_EQ(journal::ChangedValue(edit.changes, "到期时间"), "2032-06-07 08:09:10");
            EXPECT_EQ(entries[1].operation, journal::kStoreAdd);
        }
        // A code typed by hand that is in no row: no row looks like the one edited.
        Type(w, "edtMallId", QStringLiteral("0001ZZZZ"));
        emit w.barClicked();
        qv::test::WaitIdle();
        EXPECT_EQ(w.GrdMallInfo()->FocusedRow(), -1);
        Type(w, "edtMallId", QStringLiteral("0001ABCD"));
        ClickRow(w, RowOf(w, QStringLiteral("0001ABCD")));
        EXPECT_EQ(Text(w, "edtMallName"), QStringLiteral("新店改名"));
        // After the edit the list shows the fee 100 with two decimals.
        EXPECT_EQ(Text(w, "edtNfMoney"), QStringLiteral("100.00"));
        EXPECT_EQ(Child<QDateTimeEdit>(w, "edtStopTime")->text(),
                  QStringLiteral("2032-06-07 08:09:10"));
    });
}

// The reset asks first, writes the configured password only on Yes, and does nothing when no
// password is configured.
TEST_F(StoreWindowTest, ResetWritesTheConfiguredPasswordOnlyWhenOneIsConfigured) {
    LoginAs("partner");
    const Merchant m = MerchantOf("partner", 5);
    const std::string before = Password1001(m);
    ASSERT_NE(before, "1234");
    Open(m, [&](store::TfrmMallInfo& w) {
        // Asked first, naming the merchant; No sends nothing.
        Click(w, "btnSave");
        ASSERT_EQ(prompts_.Shown().size(), 1u);
        EXPECT_EQ(prompts_.Shown()[0].caption, QStringLiteral("轻轻询问"));
        EXPECT_EQ(prompts_.Shown()[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_TRUE(prompts_.Shown()[0].text.contains(m.phone));
        EXPECT_EQ(Password1001(m), before);

        prompts_.Clear();
        // On Yes the second message is the notice naming the new password, and the server holds
        // it.
        prompts_.SetNextAnswer(QMessageBox::Yes);
        Click(w, "btnSave");
        EXPECT_EQ(prompts_.Texts().value(1), QStringLiteral("修改1001密码为：1234"));
        EXPECT_EQ(Password1001(m), "1234");

        // With the configured password cleared, the only message names the ResetPassword setting
        // and no question is asked.
        service::ServiceSettings none = world_->ToolSettings();
        none.resetPassword.clear();
        service::ApplySettings(none);
        prompts_.Clear();
        Click(w, "btnSave");
        ASSERT_EQ(prompts_.Texts().size(), 1);
        EXPECT_TRUE(prompts_.Texts().front().contains(QStringLiteral("ResetPassword")));
        // Sent, the empty password would have replaced it.
        EXPECT_EQ(Password1001(m), "1234");
    });
}

// Each payment save writes its provider's row for the tab's store and makes that provider the
// store's default, clearing the other's mark.
TEST_F(StoreWindowTest, PaymentAccountsSaveAsTypedAndTheLastSavedIsTheDefault) {
    LoginAs("partner");
    const Merchant m = MerchantOf("partner", 6);
    const std::string table = m.db.toStdString() + ".[dbo].[online_skzh_info]";
    // Reads one column of the given provider's row for store 00010002 straight from the server.
    auto column = [&](const char* provider, const char* name) {
        return Value(m, std::string("SELECT ") + name + " FROM " + table + " WHERE zh_name = " +
                            SqlLiteral(provider) + " AND mall_id = '00010002'");
    };
    Open(m, [&](store::TfrmMallInfo& w) {
        // A store code typed by hand gets its accounts too.
        Type(w, "edtMallId", QStringLiteral("00010002"));
        // The name keeps its blanks and apostrophe, to prove the save stores exactly what was
        // typed.
        Type(w, "edtZhUserName", QStringLiteral(" O'Brien "));
        Type(w, "edtFbAppSecrt", QStringLiteral("s3cr'et"));
        Type(w, "edtFbAppId", QStringLiteral("fb-app"));
        Type(w, "edtMallName", QStringLiteral("二号店"));
        // The tabs say which store they edit.
        for (const char* label : {"lblFbMall", "lblSxfMall"}) {
            const QString text = Child<QLabel>(w, label)->text();
            EXPECT_TRUE(text.contains(QStringLiteral("00010002")) &&
                        text.contains(QStringLiteral("二号店")))
                << text.toStdString();
        }
        // The 付呗 save stores the name untrimmed, marks its row as default, and the other tab's
        // label now names 付呗 as the default.
        Click(w, "btnSaveFb");
        EXPECT_EQ(prompts_.Texts().last(), QStringLiteral("修改付呗收款信息成功"));
        EXPECT_EQ(column("付呗", "zh_user_name"), " O'Brien ");
        EXPECT_EQ(column("付呗", "mr_mark"), "是");
        EXPECT_TRUE(
            Child<QLabel>(w, "lblSxfMall")->text().endsWith(QStringLiteral("默认收款：付呗")))
            << Child<QLabel>(w, "lblSxfMall")->text().toStdString();

        // The 随行付 save clears the 付呗 mark, sets its own, and records the session user as the one
        // who changed it.
        Type(w, "edtSxfLbXm", QStringLiteral("王五"));
        Type(w, "edtSxfOrgId", QStringLiteral("org-1"));
        Click(w, "btnSxfSave");
        EXPECT_EQ(prompts_.Texts().last(), QStringLiteral("修改随行付收款信息成功"));
        EXPECT_EQ(column("付呗", "mr_mark"), "否");
        EXPECT_EQ(column("随行付", "mr_mark"), "是");
        EXPECT_EQ(column("随行付", "chg_person"), app::Session().user_name);

        // The 随行付 save leaves a secret stored in its row alone.
        std::string reply;
        ASSERT_TRUE(service::PostServiceRequest(
            app::Session().user_phone, "1001",
            service::JsonObjectWriter(service::JsonEscape::kPlain)
                .Add("PHONE_NO", m.phone.toStdString())
                .Text(),
            "GET_USER_TOKEN", service::CloudRegistrationUrl(app::Session().fwq_ip),
            service::kClientFrom, reply));
        const std::string token = nlohmann::json::parse(reply).value("token", "");
        std::string result;
        service::ExecRemoteSql(
            token, service::CloudRegistrationUrl(m.ip.toStdString()),
            "UPDATE " + table + " SET app_secret = 'keep' WHERE zh_name = '随行付'", result);
        ASSERT_EQ(result, "sucess");
        // Saving the 随行付 tab again leaves that planted secret alone, while the 付呗 row keeps the
        // secret its own save wrote.
        Click(w, "btnSxfSave");
        EXPECT_EQ(column("随行付", "app_secret"), "keep");
        EXPECT_EQ(column("付呗", "app_secret"), "s3cr'et");

        // The row click shows them trimmed, and the default read back.
        ClickRow(w, RowOf(w, QStringLiteral("00010002")));
        EXPECT_TRUE(
            Child<QLabel>(w, "lblFbMall")->text().endsWith(QStringLiteral("默认收款：随行付")))
            << Child<QLabel>(w, "lblFbMall")->text().toStdString();
        EXPECT_EQ(Text(w, "edtZhUserName"), QStringLiteral("O'Brien"));
        EXPECT_EQ(Text(w, "edtFbAppSecrt"), QStringLiteral("s3cr'et"));
        EXPECT_EQ(Text(w, "edtSxfLbXm"), QStringLiteral("王五"));

        // An empty code stops before any request.
        prompts_.Clear();
        Type(w, "edtMallId", QStringLiteral("  "));
        Click(w, "btnSaveFb");
        EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("门店编码不能为空")});
    });
}

TEST_F(StoreWindowTest, AStoreNameFromTheCloudShowsItsControlsAsEscapesEverywhere) {
    LoginAs("partner");
    const Merchant m = MerchantOf("partner", 10);
    const std::string table = m.db.toStdString() + ".[dbo].[mall_info]";
    // The lowest code is used, so the test renames a store that exists, and restores its name at
    // the end.
    const std::string code = Value(m, "SELECT mall_id FROM " + table + " ORDER BY mall_id");
    const std::string name =
        Value(m, "SELECT mall_name FROM " + table + " WHERE mall_id = " + SqlLiteral(code));
    // Renames the store directly on the merchant's server with a fresh token, bypassing the
    // window.
    auto rename = [&](const std::string& to) {
        std::string reply;
        ASSERT_TRUE(service::PostServiceRequest(
            app::Session().user_phone, "1001",
            service::JsonObjectWriter(service::JsonEscape::kPlain)
                .Add("PHONE_NO", m.phone.toStdString())
                .Text(),
            "GET_USER_TOKEN", service::CloudRegistrationUrl(app::Session().fwq_ip),
            service::kClientFrom, reply));
        std::string result;
        service::ExecRemoteSql(nlohmann::json::parse(reply).value("token", ""),
                               service::CloudRegistrationUrl(m.ip.toStdString()),
                               "UPDATE " + table + " SET mall_name = " + SqlLiteral(to) +
                                   " WHERE mall_id = " + SqlLiteral(code),
                               result);
        ASSERT_EQ(result, "sucess");
    };
    const std::string hostile = "evil\u202Eexe\nFAKE: 保存成功\x1b[2J";
    rename(hostile);
    // Each control becomes a backslash, "u" and four uppercase hex digits; the visible text in
    // between stays as it is.
    const QString escaped = QStringLiteral("evil\\u202Eexe\\u000AFAKE: 保存成功\\u001B[2J");
    Open(m, [&](store::TfrmMallInfo& w) {
        ClickRow(w, RowOf(w, QString::fromStdString(code)));
        // The box keeps the name exactly, to be saved as it was read, and says what it holds.
        EXPECT_EQ(Text(w, "edtMallName"), QString::fromStdString(hostile));
        struct Where {
            const char* control;
        };
        // ShownTexts gives entries beginning with "control:"; the name box and both tab labels
        // must each show the escaped form.
        for (const Where& c : {Where{"edtMallName"}, Where{"lblFbMall"}, Where{"lblSxfMall"}}) {
            SCOPED_TRACE(c.control);
            const QStringList at =
                qv::test::ShownTexts(w).filter(QString::fromUtf8(c.control) + u':');
            EXPECT_TRUE(!at.isEmpty() && at.join(u'|').contains(escaped))
                << at.join(u'|').toStdString();
        }
        const int row = RowOf(w, QString::fromStdString(code));
        // The grid's name column shows the escaped form too.
        EXPECT_EQ(w.GrdMallInfo()->View()->model()->index(row, 1).data().toString(), escaped);
        // Nothing shows a control but the isolates around an outside text.
        for (QString shown : qv::test::ShownTexts(w)) {
            shown.remove(QChar(0x2068)).remove(QChar(0x2069));
            EXPECT_FALSE(app::HasControls(shown)) << shown.toStdString();
        }
    });
    // The original name is put back, so later tests see the store as before.
    rename(name);
}

// The read of a store's accounts and the read of the list each clear what they would have filled
// when they fail. So no box left from another store can be saved onto the wrong one.
TEST_F(StoreWindowTest, AFailedReadClearsWhatItWouldFillAndNoStaleBoxIsSaved) {
    LoginAs("partner");
    const Merchant m = MerchantOf("partner", 7);
    // Moving the merchant's database file away makes that server's reads fail while the window
    // stays open.
    const fs::path dbFile =
        world_->DataDir() / "servers" / m.ip.toStdString() / (m.db.toStdString() + ".db");
    ASSERT_TRUE(fs::exists(dbFile));
    Open(m, [&](store::TfrmMallInfo& w) {
        ASSERT_GT(w.GrdMallInfo()->RowCount(), 0);
        ClickRow(w, 0);
        EXPECT_TRUE(Child<QPushButton>(w, "btnSaveFb")->isEnabled());
        // These texts stand for what a first store's tabs held before the second read.
        Type(w, "edtSxfLbXm", QStringLiteral("上一家的"));
        Type(w, "edtZhUserName", QStringLiteral("上一家的"));
        Type(w, "edtFbAppSecrt", QStringLiteral("secret-of-the-first-store"));
        prompts_.Clear();
        // The accounts' read fails between the list and the click.
        fs::rename(dbFile, dbFile.string() + ".away");
        ClickRow(w, 0);
        // The failed account read says so once. The boxes are emptied and both payment saves are
        // disabled, so pressing save adds no message.
        EXPECT_EQ(prompts_.Texts().size(), 1);
        // Nothing of the store shown before stays in the boxes, and nothing can be saved.
        for (const char* box : {"edtSxfLbXm", "edtZhUserName", "edtFbAppSecrt"})
            EXPECT_EQ(Text(w, box), QString()) << box;
        EXPECT_FALSE(Child<QPushButton>(w, "btnSaveFb")->isEnabled());
        EXPECT_FALSE(Child<QPushButton>(w, "btnSxfSave")->isEnabled());
        Click(w, "btnSaveFb");
        EXPECT_EQ(prompts_.Texts().size(), 1);
        // A failed reload empties the list and takes the store saves away.
        emit w.barClicked();
        qv::test::WaitIdle();
        // The file is put back only after the failed reload, so the next bar click can succeed.
        fs::rename(dbFile.string() + ".away", dbFile);
        EXPECT_EQ(prompts_.Texts().size(), 2);
        EXPECT_EQ(w.GrdMallInfo()->RowCount(), 0);
        EXPECT_EQ(Text(w, "edtMallId"), QString());
        EXPECT_FALSE(Child<QPushButton>(w, "btnEditCk")->isEnabled());
        // A read that succeeds offers them again.
        emit w.barClicked();
        qv::test::WaitIdle();
        EXPECT_GT(w.GrdMallInfo()->RowCount(), 0);
        EXPECT_TRUE(Child<QPushButton>(w, "btnEditCk")->isEnabled());
    });
}

// ---- the keyboard ----

// Each tab's controls in screen order, with what assistive tools call each; the bar, the list
// and the tabs come before them.
struct NamedControl {
    // control is the object name; name is what assistive tools must announce, the text of its
    // label.
    const char* control;
    const char* name;
};
// One tab page with its controls in the order Tab must visit them.
struct TabControls {
    const char* tab;
    std::vector<NamedControl> controls;
};
const TabControls kTabs[] = {
    {"tbMall",
     {{"edtMallId", "门店编码"},
      {"edtMallName", "门店名称"},
      {"edtNfMoney", "门店年费"},
      {"edtStopTime", "到期时间"},
      {"btnAddCk", "新增门店"},
      {"btnEditCk", "修改门店"}}},
    {"tbFb",
     {{"edtZhUserName", "老板姓名"},
      {"edtZhUserPhone", "老板电话"},
      {"edtFbMallId", "门店 ID"},
      {"edtFbAppId", "付呗AppID"},
      {"edtFbAppSecrt", "AppSecret"},
      {"edtBzMemo", "备注信息"},
      {"btnSaveFb", "保存"}}},
    {"tbSxf",
     {{"edtSxfLbXm", "老板姓名"},
      {"edtSxfLbDh", "老板电话"},
      {"edtSxfShId", "商户编码"},
      {"edtSxfOrgId", "代理商orgId"},
      {"edtSxfMemo", "备注信息"},
      {"btnSxfSave", "保存"}}},
};

// With both rights granted, every control is visible. On each tab, Tab from the reset button must
// pass the bar buttons, the grid and the tab widget, then that tab's controls in screen order.
TEST_F(StoreWindowTest, TabFollowsTheScreenOnEachTabAndEveryControlIsNamedByItsLabel) {
    LoginAs("partner");
    app::Session().can_add_mall = "Y";
    app::Session().can_chg_time = "Y";
    Open(MerchantOf("partner", 7), [&](store::TfrmMallInfo& w) {
        ASSERT_TRUE(qv::test::Activate(w));
        // The grid's view holds the focus once the window is active.
        EXPECT_EQ(QApplication::focusWidget(), w.GrdMallInfo()->View());
        for (const TabControls& tab : kTabs) {
            SCOPED_TRACE(tab.tab);
            w.pgMain()->setCurrentWidget(Child<QWidget>(w, tab.tab));
            QStringList expected{"btnSave", "btnImport", "btnClose", "GrdMallInfo", "pgMain"};
            for (const NamedControl& c : tab.controls) {
                expected << QString::fromUtf8(c.control);
                EXPECT_EQ(qv::test::SpokenName(Child<QWidget>(w, c.control)),
                          QString::fromUtf8(c.name))
                    << c.control;
            }
            // TabChain follows Tab from the reset button; hidden tabs' controls must not appear in
            // it.
            EXPECT_EQ(qv::test::TabChain(*Child<QWidget>(w, "btnSave")), expected);
        }
    });
}

// After Home, typing four digits must set the year, both over a time and over the minimum value
// that shows blank.
TEST_F(StoreWindowTest, AYearTypedIntoTheExpiryTimeAfterHomeIsTaken) {
    LoginAs("partner");
    app::Session().can_chg_time = "Y";
    Open(MerchantOf("partner", 9), [&](store::TfrmMallInfo& w) {
        ASSERT_TRUE(qv::test::Activate(w));
        auto* stop = Child<QDateTimeEdit>(w, "edtStopTime");
        struct Case {
            const char* name;
            QDateTime shown;  // before typing; the lowest value shows blank
        };
        const Case cases[] = {
            {"a time", QDateTime(QDate(2031, 1, 2), QTime(3, 4, 5))},
            {"blank", stop->minimumDateTime()},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            stop->setDateTime(c.shown);
            // The focus reaches the box by Tab from the fee box, as a user's would.
            Child<QWidget>(w, "edtNfMoney")->setFocus(Qt::TabFocusReason);
            stop->setFocus(Qt::TabFocusReason);
            QTest::keyClick(stop, Qt::Key_Home);
            QTest::keyClicks(stop, QStringLiteral("2040"));
            EXPECT_EQ(stop->dateTime().date().year(), 2040) << stop->text().toStdString();
        }
    });
}

// A save whose request gets no answer must send once, offer 取消 while it waits, and then ask
// whether to read again. The journal must show what a later read found. A reset password is
// configured, so a reset that landed would be visible.
TEST_F(StoreWindowTest, EverySaveThatHangsSendsOneRequestAndOffersToReadAgain) {
    LoginAs("partner");
    app::Session().can_add_mall = "Y";
    app::Session().can_chg_time = "Y";
    service::ServiceSettings settings = world_->ToolSettings();
    settings.resetPassword = "Reset@1001";
    service::ApplySettings(settings);
    const Merchant m = MerchantOf("partner", 5);
    const std::string accounts = "SELECT count(*) FROM " + m.db.toStdString() +
                                 ".[dbo].[online_skzh_info] WHERE mall_id = '00010001'";
    const std::string accountsBefore = Value(m, accounts);
    const std::string passwordBefore = Password1001(m);
    // SilentServer accepts connections and never answers; it counts each connection it gets.
    qv::test::SilentServer silent;

    Open(m, [&](store::TfrmMallInfo& w) {
        ASSERT_TRUE(qv::test::Activate(w));
        ASSERT_GE(w.GrdMallInfo()->RowCount(), 1);
        const QString code = Text(w, "edtMallId");
        // The merchant's server stops answering writes; its list and reads still come back.
        w.puFrmMallInfoUserIp = QString::fromStdString(silent.Host());

        struct Save {
            const char* tab;
            const char* box;
            QString said;  // what the question begins with
        };
        // The payment saves hang on their first step, adding the account, and say so by name; the
        // store save gets the plain unknown-outcome text.
        const Save saves[] = {
            {"tbFb", "edtZhUserName", app::UnknownOutcomeText(QStringLiteral("新增收款账户"))},
            {"tbSxf", "edtSxfLbXm", app::UnknownOutcomeText(QStringLiteral("新增收款账户"))},
            {"tbMall", "edtMallName", app::UnknownOutcomeText()},
        };
        int connections = 0;
        for (const Save& save : saves) {
            SCOPED_TRACE(save.tab);
            prompts_.Clear();
            prompts_.SetNextAnswer(QMessageBox::Yes);  // read again
            w.pgMain()->setCurrentWidget(Child<QWidget>(w, save.tab));
            QLineEdit* box = Child<QLineEdit>(w, save.box);
            box->setFocus();
            box->setText(QStringLiteral("键盘"));
            // The driver watches the window while the request hangs. Afterwards it reports whether
            // 取消 was offered and how often the window painted.
            qv::test::StalledRequestDriver user(w, Qt::Key_S, Qt::ControlModifier, 5);
            user.Start();
            QTest::keyClick(box, Qt::Key_S, Qt::ControlModifier);
            EXPECT_TRUE(qv::test::WaitIdle());

            EXPECT_TRUE(user.cancelOffered());
            EXPECT_GT(user.paints(), 5);
            // One more connection per save: the Ctrl+S presses made while waiting did not send the
            // save again.
            EXPECT_EQ(silent.Connections(), ++connections);
            ASSERT_EQ(prompts_.Shown().size(), 1u) << prompts_.Texts().join('|').toStdString();
            EXPECT_EQ(prompts_.Shown()[0].buttons, QMessageBox::Yes | QMessageBox::No);
            EXPECT_TRUE(prompts_.Texts()[0].startsWith(save.said))
                << prompts_.Texts()[0].toStdString();
            // Read again from the server: the list, or the store's accounts.
            EXPECT_EQ(Text(w, "edtMallId"), code);
            // Reading the accounts again empties the payment tab's box, since nothing was stored
            // for it.
            if (QString(save.tab) != QStringLiteral("tbMall")) {
                EXPECT_TRUE(box->text().isEmpty());
            }
        }

        // Not read again: the tab no longer claims a default provider it cannot know.
        {
            prompts_.Clear();
            prompts_.SetNextAnswer(QMessageBox::No);
            w.pgMain()->setCurrentWidget(Child<QWidget>(w, "tbFb"));
            QLineEdit* box = Child<QLineEdit>(w, "edtZhUserName");
            box->setFocus();
            box->setText(QStringLiteral("键盘"));
            qv::test::StalledRequestDriver user(w, Qt::Key_S, Qt::ControlModifier, 5);
            user.Start();
            QTest::keyClick(box, Qt::Key_S, Qt::ControlModifier);
            EXPECT_TRUE(qv::test::WaitIdle());
            EXPECT_EQ(silent.Connections(), ++connections);
            EXPECT_TRUE(
                Child<QLabel>(w, "lblFbMall")->text().endsWith(QStringLiteral("默认收款：未知")))
                << Child<QLabel>(w, "lblFbMall")->text().toStdString();
        }

        // The reset asks first, then says its outcome is unknown.
        prompts_.Clear();
        prompts_.SetNextAnswer(QMessageBox::Yes);
        qv::test::StalledRequestDriver user(w, Qt::Key_F5, {}, 0);
        user.Start();
        Click(w, "btnSave");
        EXPECT_EQ(silent.Connections(), ++connections);
        ASSERT_EQ(prompts_.Texts().size(), 2);
        EXPECT_EQ(prompts_.Texts()[1], app::UnknownOutcomeText());
    });
    // The statements after the one that hung were never sent.
    EXPECT_EQ(Value(m, accounts), accountsBefore);
    EXPECT_EQ(Password1001(m), passwordBefore);
    // 核对 read the store back: the edit that hung did not land.
    std::string error;
    const auto journal = journal::Journal::Open(journal::JournalPath(), error);
    ASSERT_TRUE(journal) << error;
    journal::Filter edits;
    edits.operation = journal::kStoreEdit;
    edits.merchant = m.phone.toStdString();
    // The newest: a run of every test in one process leaves other tests' entries too.
    const std::vector<journal::Entry> entries = journal->List(edits, 0, 1);
    ASSERT_EQ(entries.size(), 1u);
    // The reconciled text is printed on failure, showing what the read back found when the hung
    // edit turned out not to have landed.
    EXPECT_EQ(entries[0].outcome, journal::Outcome::kFailed) << entries[0].reconciled;
    EXPECT_FALSE(entries[0].reconciled.empty());
    journal::Filter resets;
    resets.operation = journal::kStoreResetPassword;
    resets.merchant = m.phone.toStdString();
    ASSERT_EQ(journal->List(resets, 0, 1).size(), 1u);
    // The reset's outcome stays unknown, and its journal change records a fixed text in place of
    // the password.
    EXPECT_EQ(journal->List(resets, 0, 1)[0].outcome, journal::Outcome::kUnknown);
    EXPECT_EQ(journal->List(resets, 0, 1)[0].changes.at(0).after, journal::kPasswordResetText);
}

// Enter on the grid picks the row, Ctrl+S saves only the tab in view with exactly one message, and
// Esc closes the window without saving or asking.
TEST_F(StoreWindowTest, EnterPicksARowCtrlSSavesTheTabShownAndEscClosesUnsaved) {
    LoginAs("partner");
    app::Session().can_add_mall = "Y";
    app::Session().can_chg_time = "Y";
    const Merchant m = MerchantOf("partner", 8);
    // group_concat joins every store name into one value, so one comparison covers all rows.
    const std::string names =
        "SELECT group_concat(mall_name) FROM " + m.db.toStdString() + ".[dbo].[mall_info]";
    std::string namesBefore;
    Open(m, [&](store::TfrmMallInfo& w) {
        ASSERT_TRUE(qv::test::Activate(w));
        ASSERT_GT(w.GrdMallInfo()->RowCount(), 0);
        // Return on the grid view fills the store boxes from the focused row.
        QTest::keyClick(w.GrdMallInfo()->View(), Qt::Key_Return);
        qv::test::WaitIdle();
        EXPECT_EQ(Text(w, "edtMallId"),
                  w.GrdMallInfo()->DisplayText(w.GrdMallInfo()->FocusedRow(), 0).trimmed());

        // One press, one save: each save shows exactly one message.
        struct Save {
            const char* tab;
            const char* box;
            const char* shown;
        };
        const Save saves[] = {{"tbMall", "edtMallName", "操作成功！"},
                              {"tbFb", "edtZhUserName", "修改付呗收款信息成功"},
                              {"tbSxf", "edtSxfLbXm", "修改随行付收款信息成功"}};
        for (const Save& save : saves) {
            SCOPED_TRACE(save.tab);
            prompts_.Clear();
            w.pgMain()->setCurrentWidget(Child<QWidget>(w, save.tab));
            QLineEdit* box = Child<QLineEdit>(w, save.box);
            box->setFocus();
            box->setText(QStringLiteral("键盘"));
            QTest::keyClick(box, Qt::Key_S, Qt::ControlModifier);
            qv::test::WaitIdle();
            // Exactly one message per press: no other tab's save ran alongside.
            EXPECT_EQ(prompts_.Texts(), QStringList{QString::fromUtf8(save.shown)});
        }
        namesBefore = Value(m, names);

        prompts_.Clear();
        w.pgMain()->setCurrentWidget(Child<QWidget>(w, "tbMall"));
        Type(w, "edtMallName", QStringLiteral("不保存"));
        QTest::keyClick(Child<QWidget>(w, "edtMallName"), Qt::Key_Escape);
        qv::test::WaitIdle();
        EXPECT_FALSE(w.isVisible());
    });
    EXPECT_TRUE(prompts_.Texts().isEmpty());
    EXPECT_EQ(Value(m, names), namesBefore);
}

// ---- 批量导入 from the store window ----

namespace bulk_import {

// A CSV of count stores from 0001<first>, as a spreadsheet on a Chinese desktop saves it; the
// rows at the indexes in bad carry a wrong code or fee.
std::string StoresCsv(int first, int count, const std::set<int>& bad = {}) {
    // The header, the CRLF line ends and the code page emulate a spreadsheet's export. Codes are
    // "0001" plus first + i in four digits, so first 5001 gives 00015001 onwards.
    std::string csv = "门店编号,门店名称,门店年费,到期时间\r\n";
    for (int i = 0; i < count; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "0001%04d", first + i);
        std::string row =
            std::string(code) + ",导入店 " + std::to_string(first + i) + ",365,2031-01-02 03:04:05";
        // A bad row at an odd index keeps its code with the fee "abc", and at an even index gets
        // the code 0002ABCD with no fee. So bad {4, 17} gives a prefix error at row 4 and a fee
        // error at row 17.
        if (bad.count(i)) row = i % 2 ? std::string(code) + ",导入店,abc," : "0002ABCD,导入店,,";
        csv += row + "\r\n";
    }
    // The UTF-8 text is encoded to the named code page, so the import must read a file that is not
    // UTF-8.
    return platform::EncodeCodePage(csv, 54936);
}

fs::path WriteTemp(const std::string& name, const std::string& bytes) {
    // The process id prefixes the name, so concurrent test runs don't write the same temporary
    // file.
    const fs::path path = fs::temp_directory_path() / (std::to_string(getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Answers the file dialogs while it lives.
struct FileDialogs {
    // Both file dialogs return the given paths without showing anything; an empty save path gives
    // an empty name.
    explicit FileDialogs(const fs::path& open, const fs::path& save = {}) {
        app::SetOpenFileHandler([open](const QString&, const QString&) {
            return QString::fromStdString(open.string());
        });
        app::SetSaveFileHandler([save](const QString&, const QString&, const QString&) {
            return QString::fromStdString(save.string());
        });
    }
    // The handlers are emptied on destruction, so later tests see the normal dialogs again.
    ~FileDialogs() {
        app::SetOpenFileHandler({});
        app::SetSaveFileHandler({});
    }
};

// One column's texts, top to bottom; every row must have an item in that column.
QStringList Column(QTableWidget* grid, int column) {
    QStringList texts;
    for (int r = 0; r < grid->rowCount(); ++r)
        texts << grid->item(r, column)->text();
    return texts;
}

}  // namespace bulk_import

// The import previews all 40 rows with their checks, starts only once the invalid rows may be
// skipped, and then sends the 38 valid ones. The store window reads its list again afterwards.
TEST_F(StoreWindowTest, BulkImportPreviewsEveryRowThenImportsTheValidOnesAndReloads) {
    using namespace bulk_import;
    LoginAs("partner");
    const Merchant m = MerchantOf("partner", 8);
    const std::string stores = "SELECT mall_id FROM " + m.db.toStdString() + ".[dbo].[mall_info]";
    const int before = Rows(m, stores);
    const fs::path input = WriteTemp("stores.csv", StoresCsv(5001, 40, {4, 17}));
    const fs::path result = WriteTemp("result.csv", "");
    FileDialogs files(input, result);
    QStringList hints;
    // Every hint of the waiting window is collected, to show that progress counts only the rows
    // that are sent.
    QObject::connect(app::frmWaiting(), &app::TfrmWaiting::hintChanged,
                     [&](const QString& hint) { hints << hint; });

    Open(m, [&](store::TfrmMallInfo& w) {
        qv::test::ModalRecorder modals;
        modals.Then([&](QDialog& d) {
            auto* dialog = qobject_cast<bulkui::TfrmBulkImport*>(&d);
            ASSERT_NE(dialog, nullptr);
            Child<QPushButton>(d, "btnOpenFile")->click();
            QTableWidget* grid = dialog->grdPreview();
            ASSERT_EQ(grid->rowCount(), 40);
            // The check column is third from the right and the result column follows it.
            const int check = grid->columnCount() - 3;
            const QStringList checks = Column(grid, check);
            for (int r = 0; r < 40; ++r) {
                SCOPED_TRACE(r);
                const bool bad = r == 4 || r == 17;
                EXPECT_EQ(checks[r] == QStringLiteral("通过"), !bad) << checks[r].toStdString();
                // Only the bad rows have their name cell coloured.
                EXPECT_EQ(grid->item(r, 1)->background() != QBrush(), bad);
            }
            EXPECT_EQ(checks[4], QStringLiteral("门店编码前 4 位必须为 0001"));
            EXPECT_EQ(checks[17], QStringLiteral("门店年费格式不正确"));
            // Nothing has been sent yet, and nothing can be while rows are wrong.
            EXPECT_EQ(Rows(m, stores), before);
            QPushButton* start = Child<QPushButton>(d, "btnStart");
            // With rows in error, neither start nor the export is offered until 跳过无效行 is checked.
            EXPECT_FALSE(start->isEnabled());
            EXPECT_FALSE(Child<QPushButton>(d, "btnExportResult")->isEnabled());
            Child<QCheckBox>(d, "chkSkipInvalid")->setChecked(true);
            ASSERT_TRUE(start->isEnabled());
            start->click();
            qv::test::WaitIdle();

            const QStringList results = Column(grid, check + 1);
            // 38 succeed and the two rows that failed their checks show 失败.
            EXPECT_EQ(results.count(QStringLiteral("成功")), 38);
            EXPECT_EQ(results[4], QStringLiteral("失败"));
            EXPECT_EQ(results[17], QStringLiteral("失败"));
            // Done once: the same rows are not sent again.
            EXPECT_FALSE(start->isEnabled());
            Child<QPushButton>(d, "btnExportResult")->click();
        });
        Click(w, "btnImport");
        EXPECT_EQ(modals.Opened(), QStringList{QStringLiteral("frmBulkImport")});
        // The list is read again.
        EXPECT_EQ(w.GrdMallInfo()->RowCount(), before + 38);
    });
    // The progress runs 1/38 to 38/38: the skipped rows are not counted.
    EXPECT_TRUE(hints.contains(QStringLiteral("导入中... 1/38")));
    EXPECT_TRUE(hints.contains(QStringLiteral("导入中... 38/38")));
    EXPECT_EQ(Rows(m, stores), before + 38);
    // 00015040 is the last row, 5001 + 39, with its name as imported.
    EXPECT_EQ(Value(m, "SELECT mall_name FROM " + m.db.toStdString() +
                           ".[dbo].[mall_info] WHERE mall_id = '00015040'"),
              "导入店 5040");

    std::ifstream in(result, std::ios::binary);
    // The result file is written in UTF-8 with a 结果 column at index 4 and each row's message after
    // it.
    const bulk::CsvRead read = bulk::ReadCsv(std::string(std::istreambuf_iterator<char>(in), {}),
                                             bulk::CsvEncoding::kUtf8);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.table.header.at(4), "结果");
    ASSERT_EQ(read.table.rows.size(), 40u);
    EXPECT_EQ(read.table.rows[0].at(4), "成功");
    EXPECT_EQ(read.table.rows[17].at(5), "门店年费格式不正确");
    fs::remove(input);
    fs::remove(result);
}

// 取消 pressed while the hint shows row 11 stops the run before that row. Rows 0 to 9 are saved, and
// the rest are marked 未执行.
TEST_F(StoreWindowTest, BulkImportCancelledDuringTheRunLeavesTheRestNotRun) {
    using namespace bulk_import;
    LoginAs("partner");
    const Merchant m = MerchantOf("partner", 9);
    const std::string stores = "SELECT mall_id FROM " + m.db.toStdString() + ".[dbo].[mall_info]";
    const int before = Rows(m, stores);
    const fs::path input = WriteTemp("cancel.csv", StoresCsv(6001, 40));
    FileDialogs files(input);
    // 取消 as row 11 is about to go.
    QObject::connect(app::frmWaiting(), &app::TfrmWaiting::hintChanged, [](const QString& hint) {
        // The click happens inside the hint's signal, as the 11th row is about to be sent, so
        // exactly 10 rows land.
        if (hint == QStringLiteral("导入中... 11/40")) app::frmWaiting()->btnCancel()->click();
    });
    Open(m, [&](store::TfrmMallInfo& w) {
        qv::test::ModalRecorder modals;
        modals.Then([&](QDialog& d) {
            auto* dialog = qobject_cast<bulkui::TfrmBulkImport*>(&d);
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(dialog->OpenFile(QString::fromStdString(input.string())));
            Child<QPushButton>(d, "btnStart")->click();
            qv::test::WaitIdle();
            // Without skipped rows, the result column is second from the right.
            const QStringList results =
                Column(dialog->grdPreview(), dialog->grdPreview()->columnCount() - 2);
            for (int r = 0; r < 40; ++r)
                EXPECT_EQ(results[r], r < 10 ? QStringLiteral("成功") : QStringLiteral("未执行"))
                    << r;
        });
        Click(w, "btnImport");
    });
    EXPECT_EQ(Rows(m, stores), before + 10);
    fs::remove(input);
}

// The window and the import send the same bytes for the same values: both go through a
// recording stand-in for the merchant's server, which gives every merchant-token request the
// first token it got, so that both use one token.
// A merchant's cloud behind a proxy that can be slowed down or made to fail one statement, as
// the tests of the defects need it.
struct SlowCloud {
    // Routes every request through a proxy. Token requests go to the partner's server and all
    // others to the merchant's, each after the delay for its kind. The session's partner host is
    // replaced by the proxy's and restored on destruction.
    SlowCloud(cloudsim::CloudsimWorld& world, const Merchant& m)
        : proxy(world), partnerServer(app::Session().fwq_ip), merchantServer(m.ip.toStdString()) {
        proxy.SetHandler([this](const qv::test::RecordedRequest& r) {
            // Only requests whose body contains EXEC_SQL count as statements; reads don't advance
            // execs.
            const bool exec = r.body.find("EXEC_SQL") != std::string::npos;
            if (exec) {
                const int n = ++execs;
                // The failExec-th statement is answered with a failure and never forwarded, so it
                // did not land on the server.
                if (n == failExec)
                    return qv::test::TestResponse{200, R"({"result":"fail","msg":"磁盘已满"})"};
            }
            std::this_thread::sleep_for(
                std::chrono::milliseconds(exec ? execDelayMs.load() : readDelayMs.load()));
            if (r.body.find("GET_USER_TOKEN") != std::string::npos)
                return proxy.Forward(partnerServer, r);
            return proxy.Forward(merchantServer, r);
        });
        // Both the token requests and the window's merchant requests now pass through the proxy.
        app::Session().fwq_ip = proxy.Host();
        proxied = m;
        proxied.ip = QString::fromStdString(proxy.Host());
    }
    ~SlowCloud() { app::Session().fwq_ip = partnerServer; }

    cloudsim::CloudProxy proxy;
    std::string partnerServer;
    std::string merchantServer;
    Merchant proxied;
    // The delays and counters are atomics because the handler reads and updates them while the
    // test thread sets and reads them.
    std::atomic<int> readDelayMs{0};
    std::atomic<int> execDelayMs{0};
    std::atomic<int> execs{0};
    // execs starts at 0 and is incremented before the comparison, so a failExec of 0 never matches
    // and no statement fails.
    std::atomic<int> failExec{0};  // the statement answered with a failure (1: the first)
};

// With reads slowed to 300 ms and 取消 offered after 100 ms, the window is already on screen under a
// cover of its own while its opening requests run. A single 取消 ends every one of them.
TEST_F(StoreWindowTest, OpensFirstThenLoadsUnderOneCoverOnItselfWithOneCancel) {
    LoginAs("partner");
    SlowCloud cloud(*world_, MerchantOf("partner", 3));
    cloud.readDelayMs = 300;
    const int offer = app::SetCancelOfferMs(100);
    Open(
        cloud.proxied,
        [&](store::TfrmMallInfo& w) {
            // On screen while its opening requests run, the cover on itself, nothing to press.
            EXPECT_TRUE(w.isVisible());
            ASSERT_NE(app::Operation::Current(), nullptr);
            EXPECT_EQ(app::frmWaitingBackGround()->Covered(), &w);
            // The tabs are disabled under the cover, so nothing can be pressed while loading.
            EXPECT_FALSE(Child<QWidget>(w, "pgMain")->isEnabled());
            ASSERT_TRUE(
                QTest::qWaitFor([] { return app::frmWaiting()->btnCancel()->isVisible(); }));
            app::frmWaiting()->btnCancel()->click();
            // One 取消 ends all of them; a cancelled read says nothing.
            EXPECT_TRUE(qv::test::WaitIdle(3000));
            EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join('|').toStdString();
            // What was not read is not shown, and no write is offered.
            EXPECT_EQ(w.GrdMallInfo()->RowCount(), 0);
            for (const char* write : {"btnAddCk", "btnEditCk", "btnSaveFb", "btnSxfSave"})
                EXPECT_FALSE(Child<QPushButton>(w, write)->isEnabled()) << write;
        },
        false);
    app::SetCancelOfferMs(offer);
}

// A cancelled account read of a second store must clear the first store's credentials and disable
// its save, so they can't be written onto the second store.
TEST_F(StoreWindowTest, ACancelledAccountsReadLeavesNoStaleBoxToSaveOntoTheNextStore) {
    LoginAs("partner");
    SlowCloud cloud(*world_, MerchantOf("partner", 6));
    const int offer = app::SetCancelOfferMs(50);
    Open(cloud.proxied, [&](store::TfrmMallInfo& w) {
        ASSERT_GE(w.GrdMallInfo()->RowCount(), 2);
        ClickRow(w, 0);
        // The first store's credentials, as read or typed.
        Type(w, "edtZhUserName", QStringLiteral("甲店老板"));
        Type(w, "edtFbAppId", QStringLiteral("app-of-store-1"));
        Type(w, "edtFbAppSecrt", QStringLiteral("secret-of-store-1"));
        prompts_.Clear();
        // The second store's read is slow and cancelled.
        cloud.readDelayMs = 400;
        QTableView* view = w.GrdMallInfo()->View();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(w.GrdMallInfo()->Model()->index(1, 1)).center());
        ASSERT_TRUE(QTest::qWaitFor([] { return app::frmWaiting()->btnCancel()->isVisible(); }));
        app::frmWaiting()->btnCancel()->click();
        ASSERT_TRUE(qv::test::WaitIdle(3000));
        cloud.readDelayMs = 0;
        // The tab names the second store and holds nothing of the first.
        EXPECT_EQ(Text(w, "edtMallId"), w.GrdMallInfo()->DisplayText(1, 0).trimmed());
        for (const char* box : {"edtZhUserName", "edtFbAppId", "edtFbAppSecrt"})
            EXPECT_EQ(Text(w, box), QString()) << box;
        EXPECT_FALSE(Child<QPushButton>(w, "btnSaveFb")->isEnabled());
        // The statement count before the press proves that the disabled save sent nothing.
        const int execs = cloud.execs;
        Click(w, "btnSaveFb");
        EXPECT_EQ(cloud.execs, execs);
        EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join('|').toStdString();
        // A read that succeeds offers the save again.
        ClickRow(w, 1);
        EXPECT_TRUE(Child<QPushButton>(w, "btnSaveFb")->isEnabled());
    });
    app::SetCancelOfferMs(offer);
}

// The 付呗 save's second statement fails after the first landed. The message names which step was
// saved and which failed, and offers to retry. The retry sends only what is left, so the account
// is not added twice.
TEST_F(StoreWindowTest, AHalfLandedPaymentSaveSaysWhichStepsLandedAndSendsTheRestAgain) {
    LoginAs("partner");
    const Merchant m = MerchantOf("partner", 6);
    SlowCloud cloud(*world_, m);
    const std::string table = m.db.toStdString() + ".[dbo].[online_skzh_info]";
    Open(cloud.proxied, [&](store::TfrmMallInfo& w) {
        Type(w, "edtMallId", QStringLiteral("0001HALF"));
        Type(w, "edtMallName", QStringLiteral("半店"));
        Type(w, "edtZhUserName", QStringLiteral("半"));
        Type(w, "edtFbAppId", QStringLiteral("half-app"));
        // The account is added, then clearing the default marks fails; the user retries.
        cloud.failExec = cloud.execs + 2;
        std::string landedBeforeRetry;
        // The wrapper reads the table at the first message, before the answer to it starts the
        // retry, then hands the request to the recorder it replaced.
        const app::PromptHandler recorder =
            app::SetPromptHandler([&](const app::PromptRequest& request) {
                if (landedBeforeRetry.empty())
                    landedBeforeRetry = Value(m, "SELECT count(*), max(app_id) FROM " + table +
                                                     " WHERE mall_id = '0001HALF'");
                return recorder(request);
            });
        prompts_.Clear();
        prompts_.SetNextAnswer(QMessageBox::Yes);  // 重试未完成的步骤
        Click(w, "btnSaveFb");
        // The previous handler is put back so later prompts go straight to the recorder.
        app::SetPromptHandler(recorder);
        ASSERT_EQ(prompts_.Texts().size(), 2) << prompts_.Texts().join('|').toStdString();
        EXPECT_TRUE(prompts_.Texts()[0].startsWith(
            QStringLiteral("第 1 步（新增收款账户）已保存；第 2 步（清除默认收款标记）失败：")))
            << prompts_.Texts()[0].toStdString();
        EXPECT_TRUE(prompts_.Texts()[0].contains(QStringLiteral("重试未完成的步骤")));
        EXPECT_EQ(prompts_.Shown()[0].buttons, QMessageBox::Yes | QMessageBox::No);
        // The first step had landed, the last had not.
        EXPECT_EQ(landedBeforeRetry, "1");
        // The rest was sent again and nothing added twice.
        EXPECT_EQ(prompts_.Texts()[1], QStringLiteral("修改付呗收款信息成功"));
        // One row after the retry, holding the app id typed: the insert was not repeated.
        EXPECT_EQ(Value(m, "SELECT count(*) FROM " + table + " WHERE mall_id = '0001HALF'"), "1");
        EXPECT_EQ(Value(m, "SELECT app_id FROM " + table + " WHERE mall_id = '0001HALF'"),
                  "half-app");
    });
}

// Esc or a close request while a save is running must keep the window open and show the
// closing-after-save hint. The save's message comes first, and only then does the window close.
TEST_F(StoreWindowTest, EscOrAltF4DuringASaveWaitsForItsAnswerSaysItThenCloses) {
    LoginAs("partner");
    const Merchant m = MerchantOf("partner", 6);
    SlowCloud cloud(*world_, m);
    const std::string table = m.db.toStdString() + ".[dbo].[online_skzh_info]";
    for (const bool esc : {true, false}) {
        SCOPED_TRACE(esc ? "Esc" : "Alt+F4");
        const QString code = esc ? QStringLiteral("0001ESC1") : QStringLiteral("0001ALT4");
        bool closedBeforeOutcome = false;
        Open(cloud.proxied, [&](store::TfrmMallInfo& w) {
            Type(w, "edtMallId", code);
            Type(w, "edtFbAppId", QStringLiteral("app-") + code);
            prompts_.Clear();
            // Statements are slowed to 150 ms so the close request arrives while the save waits.
            cloud.execDelayMs = 150;
            Child<QPushButton>(w, "btnSaveFb")->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return cloud.execs > 0; }));
            if (esc) {
                QTest::keyClick(&w, Qt::Key_Escape);
            } else {
                // The close event goes to the native window, as Alt+F4 would deliver it.
                QCloseEvent close;
                QCoreApplication::sendEvent(w.windowHandle(), &close);
            }
            QTest::qWait(20);
            EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(app::frmWaiting()->lblHint()->text(),
                      QString::fromUtf8(app::kClosingAfterSaveText));
            // Records whether the window was already hidden when the outcome message appeared;
            // with no earlier handler the wrapper answers Ok.
            const app::PromptHandler recorder =
                app::SetPromptHandler([&](const app::PromptRequest& request) {
                    closedBeforeOutcome = !w.isVisible();
                    return recorder ? recorder(request) : QMessageBox::Ok;
                });
            ASSERT_TRUE(qv::test::WaitIdle());
            app::SetPromptHandler(recorder);
            cloud.execDelayMs = 0;
            EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("修改付呗收款信息成功")});
            EXPECT_FALSE(w.isVisible());
        });
        // The window was still on screen when the success was said.
        EXPECT_FALSE(closedBeforeOutcome);
        EXPECT_EQ(Value(m, "SELECT app_id FROM " + table + " WHERE mall_id = '" +
                               code.toStdString() + "'"),
                  "app-" + code.toStdString());
    }
}

// For one store, one 付呗 account and one 随行付 account, the bulk import must send exactly the
// requests the window's save sent, the post time aside.
TEST_F(StoreWindowTest, TheImportSendsWhatTheWindowSendsByteForByte) {
    struct Case {
        const char* name;
        bulk::ImportKind kind;
        // Renaming the window's row to 旧 plus the provider leaves the import with no row to find,
        // so both take the same insert path.
        const char* provider;  // accounts: the row the window's save wrote, renamed before the
                               // import so that it finds none either; nullptr for stores
        std::function<void(store::TfrmMallInfo&)> fill;
        const char* button;
        // The store add is followed by a list read in the window; the payment saves send four
        // requests.
        std::size_t windowRequests;  // the store's add reads the list again after it
        const char* csv;
    };
    // Each case types the same values into the window that its CSV row carries. The 随行付 row's
    // blanks around the code and name must produce the same bytes as the window's trimmed and
    // untrimmed boxes.
    const Case cases[] = {
        {"store", bulk::ImportKind::kStores, nullptr,
         [](store::TfrmMallInfo& w) {
             Type(w, "edtMallId", QStringLiteral("0001CMP1"));
             Type(w, "edtMallName", QStringLiteral("对照店"));
             Type(w, "edtNfMoney", QStringLiteral("20"));
             Child<QDateTimeEdit>(w, "edtStopTime")
                 ->setDateTime(QDateTime(QDate(2031, 1, 2), QTime(3, 4, 5)));
         },
         "btnAddCk", 2,
         // The same store again: the same request, refused now as a duplicate.
         "门店编码,门店名称,门店年费,到期时间\n0001CMP1,对照店,20,2031-01-02 03:04:05\n"},
        {"fubei", bulk::ImportKind::kFubei, "付呗",
         [](store::TfrmMallInfo& w) {
             Type(w, "edtMallId", QStringLiteral("0001CMP1"));
             w.pgMain()->setCurrentWidget(Child<QWidget>(w, "tbFb"));
             Type(w, "edtZhUserName", QStringLiteral("王五"));
             Type(w, "edtZhUserPhone", QStringLiteral("13700000000"));
             Type(w, "edtFbMallId", QStringLiteral("FB9"));
             Type(w, "edtFbAppId", QStringLiteral("app9"));
             Type(w, "edtFbAppSecrt", QStringLiteral("sec'9"));
             Type(w, "edtBzMemo", QStringLiteral("对照"));
         },
         "btnSaveFb", 4,  // is there one, insert, clear the default, write
         "门店编码,老板姓名,老板电话,门店 ID,付呗AppID,AppSecret,备注信息\n"
         "0001CMP1,王五,13700000000,FB9,app9,sec'9,对照\n"},
        {"suixingfu", bulk::ImportKind::kSuixingfu, "随行付",
         [](store::TfrmMallInfo& w) {
             Type(w, "edtMallId", QStringLiteral("0001CMP1"));
             w.pgMain()->setCurrentWidget(Child<QWidget>(w, "tbSxf"));
             Type(w, "edtSxfLbXm", QStringLiteral(" 赵六 "));
             Type(w, "edtSxfLbDh", QStringLiteral("13600000000"));
             Type(w, "edtSxfShId", QStringLiteral("SXF'9"));
             Type(w, "edtSxfOrgId", QStringLiteral("org9"));
             Type(w, "edtSxfMemo", QStringLiteral("对照"));
         },
         "btnSxfSave", 4,
         "门店编码,老板姓名,老板电话,商户编码,代理商orgId,备注信息\n"
         " 0001CMP1 , 赵六 ,13600000000,SXF'9,org9,对照\n"},
    };

    LoginAs("partner");
    const Merchant m = MerchantOf("partner", 10);
    cloudsim::CloudProxy proxy(*world_);
    const std::string partnerServer = app::Session().fwq_ip;
    const std::string merchantServer = m.ip.toStdString();
    std::optional<qv::test::TestResponse> token;
    std::mutex tokenLock;
    // Every token request after the first is answered with the first token, so the window and the
    // import send the same token.
    proxy.SetHandler([&](const qv::test::RecordedRequest& r) {
        if (r.body.find("GET_USER_TOKEN") == std::string::npos)
            return proxy.Forward(merchantServer, r);
        std::lock_guard<std::mutex> lock(tokenLock);
        if (!token) token = proxy.Forward(partnerServer, r);
        return *token;
    });
    // What went out since request from, but the token requests.
    auto sent = [&](std::size_t from) {
        std::vector<qv::test::RecordedRequest> requests;
        const auto all = proxy.Requests();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].body.find("GET_USER_TOKEN") == std::string::npos) requests.push_back(all[i]);
        }
        return requests;
    };
    app::Session().fwq_ip = proxy.Host();
    Merchant proxied = m;
    proxied.ip = QString::fromStdString(proxy.Host());
    // The import goes to the same proxy, merchant and database as the window.
    bulk::ImportTarget target;
    target.session = app::Session();
    target.merchantPhone = m.phone.toStdString();
    target.merchantIp = proxy.Host();
    target.dbName = m.db.toStdString();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<qv::test::RecordedRequest> window;
        Open(proxied, [&](store::TfrmMallInfo& w) {
            c.fill(w);
            const std::size_t from = proxy.Requests().size();
            Click(w, c.button);
            window = sent(from);
        });
        // The window sent exactly the requests counted for its case.
        ASSERT_EQ(window.size(), c.windowRequests);
        if (c.provider) {
            std::string result;
            service::ExecRemoteSql(
                store::ReadTokenReply(true, token->body).token,
                service::CloudRegistrationUrl(merchantServer),
                "UPDATE " + m.db.toStdString() + ".dbo.online_skzh_info SET zh_name = " +
                    SqlLiteral(std::string("旧") + c.provider) +
                    " WHERE mall_id = '0001CMP1' AND zh_name = " + SqlLiteral(c.provider),
                result);
            ASSERT_EQ(result, "sucess");
        }

        const std::size_t from = proxy.Requests().size();
        const bulk::PlanRead read = bulk::PlanImportFile(c.kind, c.csv);
        ASSERT_TRUE(read.ok) << read.error;
        // The import runs its single row and returns one result.
        ASSERT_EQ(bulk::RunImport(read.plan, target, false).size(), 1u);
        const auto imported = sent(from);
        // The store import sends only the add, so it is compared with the window's first request;
        // the account imports match the window's requests one for one.
        ASSERT_EQ(imported.size(), c.provider ? window.size() : 1u);
        for (std::size_t i = 0; i < imported.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(imported[i].method, window[i].method);
            EXPECT_EQ(imported[i].path, window[i].path);
            EXPECT_EQ(imported[i].headers, window[i].headers);
            // The bodies are compared with their post time removed, since that is the only part
            // meant to differ.
            EXPECT_EQ(cloudsim::WithoutPostTime(imported[i].body),
                      cloudsim::WithoutPostTime(window[i].body));
        }
    }
}

}  // namespace
