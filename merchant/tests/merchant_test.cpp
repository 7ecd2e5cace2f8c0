// The merchant editor against a demo cloud: registering a merchant, loading and changing one,
// the checks before a save, and the region pickers' lists.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <algorithm>
#include <functional>
#include <optional>

#include "app/operation.h"
#include "app/outside_text.h"
#include "app/tests/gui_test_support.h"
#include "app/tests/silent_server.h"
#include "app/tests/stalled_request_driver.h"
#include "app/ui_services.h"
#include "bulk/import_plan.h"
#include "bulk/import_run.h"
#include "cloudsim/cloud_proxy.h"
#include "cloudsim/cloudsim_fixture.h"
#include "cloudsim/sqlite_db.h"
#include "journal/journal.h"
#include "merchant/merchant_editor.h"
#include "service/partner_login.h"
#include "service/settings.h"

namespace {

using merchant::ListComboBox;
using merchant::TfrmShEdit;
using qv::test::PromptRecorder;
using qv::test::ShellFixture;

// Converts UTF-8 text from the database or a test literal to a QString, so that it can be compared
// with what a widget shows.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Collects the item texts in index order; some tests compare the result unsorted, so the order the
// picker was filled in matters.
QStringList Items(const QComboBox& box) {
    QStringList items;
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    return items;
}

// Takes the list by value, so the caller's list keeps its order; used where the SQL query has no
// ORDER BY and the order of rows is not fixed.
QStringList Sorted(QStringList list) {
    list.sort();
    return list;
}

// Opens the list as a click on its arrow does, and closes it again.
void OpenList(ListComboBox* box) {
    // Showing the popup is what makes a picker fetch its list. WaitIdle lets that fetch and its
    // filling of the items finish before the list is closed, so callers can read or pick items
    // right after.
    box->showPopup();
    qv::test::WaitIdle();
    box->hidePopup();
}

// A fatal gtest assertion inside a void helper returns only from this helper, not from the test.
// After a missing item the caller goes on with the index unchanged, and the failure still shows
// the item that was looked for.
void Pick(ListComboBox* box, const QString& item) {
    const int index = box->findText(item);
    ASSERT_GE(index, 0) << item.toStdString();
    box->setCurrentIndex(index);
}

// All tests share one simulated cloud, built once per suite. Data written by one test stays for
// the next, which is why each test registers its own phone number and puts back any row it
// changes.
class MerchantEditorTest : public ::testing::Test {
protected:
    // Built once for the whole suite rather than per test; every fixture reaches it through the
    // static pointer.
    static void SetUpTestSuite() { world_ = new cloudsim::CloudsimWorld(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }

    // The tool settings must be applied before the shell is built and before the login, so that
    // both talk to the demo service. A failed login is reported here, and the test body then runs
    // without a session.
    MerchantEditorTest() {
        service::ApplySettings(world_->ToolSettings());
        shell_.emplace();
        const cloudsim::DemoLogin& login = world_->Login("partner");
        const service::LoginOutcome outcome =
            service::PartnerLogin(login.phone, login.password, app::Session());
        EXPECT_EQ(outcome.status, service::LoginStatus::kLoggedIn) << outcome.message;
    }
    // Teardown runs in the reverse order of setup: the shell goes first, and then the settings are
    // cleared back to an empty set.
    ~MerchantEditorTest() override {
        shell_.reset();
        service::ApplySettings({});
    }

    // Shows an editor as the console does and hands it, shown, to drive.
    void Open(const char* caption, const std::string& phone, const std::string& server,
              const std::function<void(TfrmShEdit&)>& drive) {
        // The editor is prepared as the console prepares it. The caption picks add or edit mode,
        // the phone box names the merchant, and the caption's tooltip carries the server address;
        // the half-landed test changes that tooltip to send the second step elsewhere. ShowModal
        // blocks until the window closes, so drive runs from the recorder's callback while the
        // editor is open.
        TfrmShEdit editor;
        editor.lblCaptionTitle()->setText(QStringLiteral("商户管理->"));
        editor.lblCaption()->setText(QString::fromUtf8(caption));
        editor.edtPhone()->setText(Q(phone));
        editor.lblCaption()->setToolTip(Q(server));
        qv::test::ModalRecorder modals;
        // The recorder calls this once a modal dialog has opened, and drive is handed that dialog.
        modals.Then([&](QDialog& window) {
            // Driven once what opening it reads is in.
            qv::test::WaitIdle();
            // The cast holds only because the editor is the one modal expected; the check after
            // ShowModal confirms that by its object name.
            drive(static_cast<TfrmShEdit&>(window));
        });
        editor.ShowModal();
        // Exactly one modal, the editor, must have opened. Prompts from the editor are not counted
        // here; the tests check them through prompts_.
        EXPECT_EQ(modals.Opened(), QStringList{QStringLiteral("frmShEdit")});
    }

    // Central database of the demo cloud, holding the partner's merchant list, partner quotas and
    // the area table.
    static cloudsim::Database Central() {
        return cloudsim::Database(world_->DataDir() / "central" / "zaRorudIdodiv.db");
    }
    // Each merchant server keeps its own database in a folder named after its address. An address
    // with stray spaces would name another folder, so callers pass it trimmed.
    static cloudsim::Database Server(const std::string& address) {
        return cloudsim::Database(world_->DataDir() / "servers" / address / "qvUserList.db");
    }
    // One column of the first row of sql with ?1 bound to arg; nothing without a row.
    static std::optional<std::string> Value(cloudsim::Database db, const std::string& sql,
                                            const std::string& arg) {
        // Each call prepares its own statement on the database it is given, so a lambda that calls
        // Value reads the rows as they are at that moment.
        cloudsim::Statement s = db.Prepare(sql);
        s.Bind(1, arg);
        // Without a row the result is empty. Callers that use .value() then throw
        // std::bad_optional_access, which fails the test when the expected merchant or row is
        // absent.
        if (!s.Step()) return std::nullopt;
        return s.Text(0);
    }
    // The first merchant of the partner logged in: its phone and its server's address.
    static std::pair<std::string, std::string> OwnMerchant() {
        // Takes whatever row the query returns first, as there is no ORDER BY. The second query
        // then finds the server address stored for that same phone.
        const std::string phone =
            Value(Central(), "SELECT user_phone FROM user_list WHERE partner_phone = ?1",
                  app::Session().user_phone)
                .value();
        return {
            phone,
            Value(Central(), "SELECT user_ip FROM user_list WHERE user_phone = ?1", phone).value()};
    }
    // Finds the parent by name, taking the lowest id when several areas share it, and lists its
    // children of the given level. Level 2 is a city and level 3 a district, as in DistrictsOf. A
    // city name that repeats, such as 市辖区, would always resolve to one parent; DistrictsOf is for
    // those cases.
    static QStringList AreaNamesUnder(const std::string& parent, int level) {
        cloudsim::Database db = Central();
        cloudsim::Statement s = db.Prepare(
            "SELECT name FROM area WHERE level_type = ?2 AND pid = "
            "(SELECT id FROM area WHERE name = ?1 ORDER BY id LIMIT 1)");
        s.Bind(1, parent).Bind(2, static_cast<std::int64_t>(level));
        QStringList names;
        while (s.Step())
            names << Q(s.Text(0));
        return names;
    }
    // The districts of the city named city within the province named province, by ids.
    static QStringList DistrictsOf(const char* province, const char* city) {
        // The joins tie the district to its city and the city to the named province. A city name
        // that appears under several provinces therefore gives only the districts of the one
        // chosen.
        cloudsim::Database db = Central();
        cloudsim::Statement s = db.Prepare(
            "SELECT d.name FROM area d JOIN area c ON d.pid = c.id JOIN area p ON c.pid = p.id "
            "WHERE d.level_type = 3 AND c.level_type = 2 AND p.level_type = 1 AND c.name = ?2 "
            "AND p.name = ?1");
        s.Bind(1, std::string(province)).Bind(2, std::string(city));
        QStringList names;
        while (s.Step())
            names << Q(s.Text(0));
        return names;
    }
    static QStringList Provinces() {
        cloudsim::Database db = Central();
        // Every level 1 row, including any row a test has just inserted, such as the province with
        // id 990001 in the control-character test.
        cloudsim::Statement s = db.Prepare("SELECT name FROM area WHERE level_type = 1");
        QStringList names;
        while (s.Step())
            names << Q(s.Text(0));
        return names;
    }

    // Fills every required field with valid values. Spaces around the phone and shop name test
    // trimming on save, and the apostrophe tests that the text survives the request's quoting.
    // Each picker is opened before the pick because its items exist only after a fetch. The
    // province, city and district go in that order, since each list is fetched from the text of
    // the picker above.
    void FillValid(TfrmShEdit& w) {
        Pick(w.cbbSsHy(), QStringLiteral("便利店"));
        w.edtPhone()->setText(QStringLiteral(" 13712345678 "));
        w.edtGsMc()->setText(QStringLiteral(" O'Neil 便利 "));
        w.edtLxr()->setText(QStringLiteral("张三"));
        w.edtZyJy()->setText(QStringLiteral("日用品"));
        OpenList(w.cbbShen());
        Pick(w.cbbShen(), QStringLiteral("广东省"));
        OpenList(w.cbbShi());
        Pick(w.cbbShi(), QStringLiteral("深圳市"));
        OpenList(w.cbbQu());
        Pick(w.cbbQu(), QStringLiteral("南山区"));
        w.edtMdDz()->setText(QStringLiteral("科技园 1 号"));
    }

    // Owned by the suite, created in SetUpTestSuite and deleted in TearDownTestSuite.
    static cloudsim::CloudsimWorld* world_;
    // Kept in an optional so that it can be built after the settings are applied in the
    // constructor, and destroyed before they are cleared in the destructor.
    std::optional<ShellFixture> shell_;
    // Records each prompt the editor shows; tests read its texts, clear it between cases, and can
    // set the next answer.
    PromptRecorder prompts_;
};

// The pointer is set for the whole suite in SetUpTestSuite.
cloudsim::CloudsimWorld* MerchantEditorTest::world_ = nullptr;

TEST_F(MerchantEditorTest, AddModeRegistersAMerchantOnThePartnersServer) {
    const service::PartnerSession& session = app::Session();
    Open(merchant::kAddCaption, "", "", [&](TfrmShEdit& w) {
        // A fresh add-mode editor: the version is fixed and disabled, the industry has 26 items
        // and none chosen, and the fee reads 0.00.
        EXPECT_FALSE(w.IsEditMode());
        EXPECT_EQ(w.edtMainUrl()->text(), Q(session.main_url));
        EXPECT_EQ(w.cbbRjBb()->currentText(), QStringLiteral("零售"));
        EXPECT_FALSE(w.cbbRjBb()->isEnabled());
        EXPECT_EQ(w.cbbSsHy()->count(), 26);
        EXPECT_TRUE(w.cbbSsHy()->currentText().isEmpty());
        EXPECT_EQ(w.edtNf()->text(), QStringLiteral("0.00"));
        EXPECT_TRUE(w.chkZbTyXf()->isVisible());
        EXPECT_TRUE(w.edtPhone()->isEnabled());

        FillValid(w);
        // The memo is set only to show that add mode does not send it; the final check reads an
        // empty memo from the merchant list.
        w.edtMemo()->setText(QStringLiteral("not sent"));
        // The fee is padded with spaces; the list later stores 300, so add mode trims what it
        // sends.
        w.edtNf()->setText(QStringLiteral(" 300 "));
        // Checking this box makes the server store Y in shop_url_to_yn, checked below.
        w.chkOpenUrl()->setChecked(true);
        w.btnSave()->click();
        qv::test::WaitIdle();
        EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("注册成功")});
        // Each press sends again; the service refuses the second.
        w.btnSave()->click();
        qv::test::WaitIdle();
        EXPECT_EQ(prompts_.Texts().value(1), QStringLiteral("该手机号码已注册"));
        // Trimming applies only to what is sent; the box still shows the text as typed.
        EXPECT_EQ(w.edtGsMc()->text(), QStringLiteral(" O'Neil 便利 "));
    });
    const std::string phone = "13712345678";
    // Read from the partner's own server, where add mode registers; the stored name is trimmed.
    EXPECT_EQ(Value(Server(session.fwq_ip), "SELECT mall_name FROM reg_info WHERE user_phone = ?1",
                    phone),
              "O'Neil 便利");
    {
        // Both presses are in the journal of writes, with the values sent.
        std::string error;
        // The journal is read straight from its file after the editor has closed.
        const auto journal = journal::Journal::Open(journal::JournalPath(), error);
        ASSERT_TRUE(journal) << error;
        journal::Filter ofPhone;
        ofPhone.merchant = phone;
        // Entries come back newest first: index 0 is the refused second press and index 1 the
        // first, successful one.
        const std::vector<journal::Entry> entries = journal->List(ofPhone, 0, 2);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].operation, journal::kMerchantRegister);
        EXPECT_EQ(entries[1].target, phone);
        EXPECT_EQ(entries[1].outcome, journal::Outcome::kOk) << entries[1].message;
        EXPECT_EQ(entries[1].message, "注册成功");
        // Changes are looked up by the field's label; the value is the trimmed one that was sent.
        EXPECT_EQ(journal::ChangedValue(entries[1].changes, "门店名称"), "O'Neil 便利");
        EXPECT_EQ(entries[0].outcome, journal::Outcome::kFailed);
        EXPECT_EQ(entries[0].message, "该手机号码已注册");
    }
    // Province, city, district and the shop flag are concatenated, so one comparison checks all
    // four. Here the flag is Y.
    EXPECT_EQ(
        Value(Server(session.fwq_ip),
              "SELECT shen || shi || qu || shop_url_to_yn FROM reg_info WHERE user_phone = ?1",
              phone),
        "广东省深圳市南山区Y");
    // ifnull turns a NULL memo into an empty text, so 300| shows both a trimmed fee and a memo
    // left unsent.
    EXPECT_EQ(Value(Central(),
                    "SELECT nf_money || '|' || ifnull(bz_memo, '') FROM user_list "
                    "WHERE user_phone = ?1",
                    phone),
              "300|");
}

// The import registers a merchant with the very request 新增 sends for the same values: both
// go through a recording stand-in for the partner's server.
TEST_F(MerchantEditorTest, TheImportRegistersWithTheEditorsRequestByteForByte) {
    // The proxy records each request and forwards it to the real partner server through the
    // handler.
    cloudsim::CloudProxy proxy(*world_);
    const std::string partnerServer = app::Session().fwq_ip;
    proxy.SetHandler(
        [&](const qv::test::RecordedRequest& r) { return proxy.Forward(partnerServer, r); });
    // Both the editor and the import read the server address from the session, so both send
    // through the proxy.
    app::Session().fwq_ip = proxy.Host();
    Open(merchant::kAddCaption, "", "", [&](TfrmShEdit& w) {
        FillValid(w);
        w.edtPhone()->setText(QStringLiteral("13712349876"));
        w.edtGgUrl()->setText(QStringLiteral(" http://ad.example/1 "));
        w.chkFpGgTyGl()->setChecked(true);
        w.edtShopUrl()->setText(QStringLiteral("http://shop.example/"));
        w.edtNf()->setText(QStringLiteral(" 300 "));
        w.btnSave()->click();
        qv::test::WaitIdle();
    });
    // The cloud refuses both, as the partner's server is named by the stand-in's address: what
    // counts is what went out, and that the user reads the same refusal.
    ASSERT_EQ(prompts_.Texts().size(), 1);
    // A snapshot of the requests so far; it holds only the editor's request.
    const auto window = proxy.Requests();
    ASSERT_EQ(window.size(), 1u);

    // The same merchant, the home page left to the editor's.
    const bulk::PlanRead read = bulk::PlanImportFile(
        bulk::ImportKind::kMerchants,
        "所属行业,手机号码,门店名称,联系人名,主要经营,所属省,所属市,所属区,门店地址,广告网址,"
        "副屏广告统一管理,硬件商城,硬件采购打开独立浏览器,全部费用\n"
        "便利店,13712349876, O'Neil 便利 ,张三,日用品,广东省,深圳市,南山区,科技园 1 号,"
        " http://ad.example/1 ,是,http://shop.example/,否, 300 \n",
        bulk::CsvEncoding::kAuto, bulk::PlanDefaults{app::Session().main_url});
    ASSERT_TRUE(read.ok) << read.error;
    bulk::ImportTarget target;
    target.session = app::Session();
    const auto outcomes = bulk::RunImport(read.plan, target, false);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, bulk::RowResult::kFailed);
    // The import reports the very text the editor prompted.
    EXPECT_EQ(outcomes[0].message, prompts_.Texts()[0].toStdString());
    const auto all = proxy.Requests();
    ASSERT_EQ(all.size(), 2u);
    // The request from the import, index 1, must match the editor's in method, path and headers.
    EXPECT_EQ(all[1].method, window[0].method);
    EXPECT_EQ(all[1].path, window[0].path);
    EXPECT_EQ(all[1].headers, window[0].headers);
    // The body is compared with its post time removed, since the two requests were sent at
    // different moments.
    EXPECT_EQ(cloudsim::WithoutPostTime(all[1].body), cloudsim::WithoutPostTime(window[0].body));
}

TEST_F(MerchantEditorTest, SaveStopsAtTheFirstMissingFieldWithTheFocusThere) {
    // Each case starts from a valid form, spoils one field, and names the prompt expected and the
    // widget that must then hold the focus.
    struct Case {
        const char* name;
        std::function<void(TfrmShEdit&)> spoil;
        const char* message;
        std::function<QWidget*(TfrmShEdit&)> focus;
    };
    const Case cases[] = {
        {"empty industry item", [](TfrmShEdit& w) { w.cbbSsHy()->setCurrentIndex(4); },
         "请选择所属行业", [](TfrmShEdit& w) { return w.cbbSsHy(); }},
        {"blank district", [](TfrmShEdit& w) { w.cbbQu()->setEditText(QStringLiteral("  ")); },
         "请选择所属区", [](TfrmShEdit& w) { return w.cbbQu(); }},
        // The box is disabled by design; enabled here so that it can take the focus.
        {"no version",
         [](TfrmShEdit& w) {
             w.cbbRjBb()->setEnabled(true);
             w.cbbRjBb()->setCurrentIndex(-1);
         },
         "请选择软件版本", [](TfrmShEdit& w) { return w.cbbRjBb(); }},
    };
    // Each case opens a fresh editor with the prompt record cleared, so earlier cases cannot leak
    // into later ones.
    for (const Case& c : cases) {
        prompts_.Clear();
        Open(merchant::kAddCaption, "", "", [&](TfrmShEdit& w) {
            FillValid(w);
            // The focus is put on another field first, so that the check below shows the failed
            // save moved it.
            w.edtLxr()->setFocus();
            c.spoil(w);
            w.btnSave()->click();
            qv::test::WaitIdle();
            QWidget* focus = w.focusWidget();
            QWidget* expected = c.focus(w);
            // For an editable combo box the focus can sit on its line edit, a child, so an
            // ancestor also counts.
            EXPECT_TRUE(focus == expected || expected->isAncestorOf(focus)) << c.name;
        });
        // Nothing was sent: a request would have added its own prompt.
        EXPECT_EQ(prompts_.Texts(), QStringList{QString::fromUtf8(c.message)}) << c.name;
    }
}

TEST_F(MerchantEditorTest, EditModeLoadsTheMerchantAndWritesBothRecords) {
    const auto [phone, server] = OwnMerchant();
    // Reads reg_info at each call, so the same lambda gives the values before the save and, at the
    // end, after it.
    const auto reg = [&](const char* column) {
        return Q(Value(Server(server),
                       std::string("SELECT ") + column + " FROM reg_info WHERE user_phone = ?1",
                       phone)
                     .value());
    };
    // Taken before the save, so the test can flip the flag and then see that the write changed it.
    const QString shopFlag = reg("shop_url_to_yn");

    // The address is passed with spaces around it; the editor has to trim the tooltip to reach the
    // merchant's server.
    Open(merchant::kEditCaption, phone, " " + server + " ", [&](TfrmShEdit& w) {
        // Loading a merchant shows no prompt; any prompt is printed to help diagnose a failure.
        EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join('|').toStdString();
        // Edit mode locks the phone, which names the merchant, and hides the head-office renewal
        // box.
        EXPECT_FALSE(w.edtPhone()->isEnabled());
        EXPECT_FALSE(w.chkZbTyXf()->isVisible());
        EXPECT_EQ(w.edtGsMc()->text(), reg("mall_name").trimmed());
        EXPECT_EQ(w.cbbSsHy()->currentText(), reg("bus_type").trimmed());
        EXPECT_EQ(w.cbbShi()->currentText(), reg("shi").trimmed());
        EXPECT_EQ(w.edtMainUrl()->text(), reg("main_url").trimmed());
        EXPECT_EQ(w.chkOpenUrl()->isChecked(), shopFlag == QStringLiteral("Y"));
        // The label joins the raw oem_yn and user_type columns in this fixed format.
        EXPECT_EQ(w.lblOem()->text(), QStringLiteral("oem:") + reg("oem_yn") +
                                          QStringLiteral(" type:") + reg("user_type"));
        // In edit mode the pickers start in the free style, holding the stored text before any
        // list was fetched.
        for (ListComboBox* picker : {w.cbbShen(), w.cbbShi(), w.cbbQu()})
            EXPECT_EQ(picker->listStyle(), ListComboBox::ListStyle::kEditList);

        w.edtGsMc()->setText(QStringLiteral("  Tom's 店 "));
        w.edtMemo()->setText(QStringLiteral("新备注"));
        w.edtNf()->setText(QStringLiteral(" 99 "));
        // Sets the box to the opposite of what is stored, so a write of the flag can be seen.
        w.chkOpenUrl()->setChecked(shopFlag != QStringLiteral("Y"));
        w.btnSave()->click();
        qv::test::WaitIdle();
        EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("修改成功")});
        // After an edit save the editor stays open.
        EXPECT_TRUE(w.isVisible());
    });
    // Reads the central merchant list, the first of the two records an edit writes.
    const auto central = [&](const char* column) {
        return Value(Central(),
                     std::string("SELECT ") + column + " FROM user_list WHERE user_phone = ?1",
                     phone)
            .value();
    };
    // Edit mode writes the boxes as they stand.
    EXPECT_EQ(central("mall_name"), "  Tom's 店 ");
    EXPECT_EQ(central("bz_memo"), "新备注");
    // Unlike add mode's trimmed 300, the fee is stored with its spaces.
    EXPECT_EQ(central("nf_money"), " 99 ");
    EXPECT_EQ(reg("mall_name"), QStringLiteral("  Tom's 店 "));
    EXPECT_NE(reg("shop_url_to_yn"), shopFlag);
}

TEST_F(MerchantEditorTest, CloudTextsShowTheirControlsAsEscapesAndBoxesKeepThemExactly) {
    const auto [phone, server] = OwnMerchant();
    // The text holds a right-to-left override, a newline and an escape sequence, besides a message
    // that looks like a save result.
    const std::string hostile = "evil\u202Eexe\nFAKE: 保存成功\x1b[2J";
    const QString escaped = QStringLiteral("evil\\u202Eexe\\u000AFAKE: 保存成功\\u001B[2J");
    const char* const columns[] = {"mall_name", "user_name", "bus_type", "shen", "oem_yn"};
    // The original column values are saved so the shared cloud can be put back at the end.
    std::vector<std::string> before;
    auto set = [&](const char* column, const std::string& value) {
        Server(server)
            .Prepare(std::string("UPDATE reg_info SET ") + column + " = ?1 WHERE user_phone = ?2")
            .Bind(1, value)
            .Bind(2, phone)
            .Run();
    };
    for (const char* column : columns) {
        // value_or gives an empty text when the row has no value, and that is then written back at
        // the end.
        before.push_back(
            Value(Server(server),
                  std::string("SELECT ") + column + " FROM reg_info WHERE user_phone = ?1", phone)
                .value_or(""));
        set(column, hostile);
    }
    // A province row holding the same text, so it shows up in the fetched province list. Its fixed
    // id lets the cleanup delete exactly this row.
    Central()
        .Prepare("INSERT INTO area (id, name, pid, level_type) VALUES (990001, ?1, 0, 1)")
        .Bind(1, hostile)
        .Run();

    Open(merchant::kEditCaption, phone, server, [&](TfrmShEdit& w) {
        // Opening the list fetches the provinces, the inserted one among them.
        OpenList(w.cbbShen());
        // Boxes keep what the cloud holds, to save it back as read, and mark it.
        EXPECT_EQ(w.edtGsMc()->text(), QString::fromStdString(hostile));
        EXPECT_EQ(w.cbbShen()->currentText(), QString::fromStdString(hostile));
        // Each shown line starts with the control's object name and a colon, which the loop below
        // uses to find each control's lines.
        const QStringList shown = qv::test::ShownTexts(w);
        struct Where {
            const char* control;
        };
        const Where places[] = {{"edtGsMc"}, {"edtLxr"}, {"lblOem"}, {"cbbShen"}};
        for (const Where& c : places) {
            SCOPED_TRACE(c.control);
            QStringList at;
            for (const QString& line : shown) {
                // Keeps only the lines of the one control being checked.
                if (line.startsWith(QString::fromUtf8(c.control) + u':')) at << line;
            }
            EXPECT_TRUE(at.join(u'|').contains(escaped)) << at.join(u'|').toStdString();
        }
        // The province chosen from the list goes into the box exactly.
        EXPECT_TRUE(Items(*w.cbbShen()).contains(QString::fromStdString(hostile)));
        // Nothing shows a control but the isolates around an outside text.
        for (QString line : shown) {
            // U+2068 and U+2069 are the first-strong isolate and the pop isolate; they are taken
            // out before checking that no other control character is shown.
            line.remove(QChar(0x2068)).remove(QChar(0x2069));
            EXPECT_FALSE(app::HasControls(line)) << line.toStdString();
        }
    });
    // The cleanup runs after the editor closes; failed EXPECT checks inside the lambda do not skip
    // it.
    Central().Prepare("DELETE FROM area WHERE id = 990001").Run();
    for (std::size_t i = 0; i < std::size(columns); ++i)
        set(columns[i], before[i]);
}

TEST_F(MerchantEditorTest, AddModeShowsTheServicesRefusalOfAnExhaustedQuota) {
    const std::string partner = app::Session().user_phone;
    // The partner's quota is read first, so it can be put back once the refusal is seen.
    const std::string quota =
        Value(Central(), "SELECT can_reg_user_num FROM partner_info WHERE user_phone = ?1", partner)
            .value();
    auto setQuota = [&](const std::string& value) {
        cloudsim::Database db = Central();
        db.Prepare("UPDATE partner_info SET can_reg_user_num = ?1 WHERE user_phone = ?2")
            .Bind(1, value)
            .Bind(2, partner)
            .Run();
    };
    // A zero quota makes the central service refuse a new registration.
    setQuota("0");
    Open(merchant::kAddCaption, "", "", [&](TfrmShEdit& w) {
        FillValid(w);
        w.edtPhone()->setText(QStringLiteral("13712340000"));
        w.btnSave()->click();
        qv::test::WaitIdle();
    });
    // The quota is restored before the checks, so a failing check cannot leave the shared cloud
    // with no quota.
    setQuota(quota);
    EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("可开通商户数量不足")});
    // No row for the phone: the refused registration wrote nothing to the list.
    EXPECT_FALSE(Value(Central(), "SELECT 1 FROM user_list WHERE user_phone = ?1", "13712340000"));
}

TEST_F(MerchantEditorTest, EditModeSendsNothingToTheMerchantsServerWhenTheListRefuses) {
    const std::string phone =
        Value(Central(), "SELECT user_phone FROM user_list WHERE partner_phone = ?1",
              app::Session().user_phone)
            .value();
    const std::string server =
        Value(Central(), "SELECT user_ip FROM user_list WHERE user_phone = ?1", phone).value();
    const std::string sql = "SELECT mall_name FROM reg_info WHERE user_phone = ?1";
    const std::string before = Value(Server(server), sql, phone).value();
    Open(merchant::kEditCaption, phone, server, [&](TfrmShEdit& w) {
        w.edtGsMc()->setText(QStringLiteral("不应写入"));
        // The service is switched to a dead host after the record has loaded, so only the save
        // fails.
        service::ServiceSettings dead = world_->ToolSettings();
        dead.serviceHost = "127.255.255.254";  // the central service is gone
        service::ApplySettings(dead);
        w.btnSave()->click();
        qv::test::WaitIdle();
    });
    // One prompt, and not the success text; the central statement failed first and the merchant
    // server was never written.
    ASSERT_EQ(prompts_.Texts().size(), 1);
    EXPECT_NE(prompts_.Texts().front(), QStringLiteral("修改成功"));
    EXPECT_EQ(Value(Server(server), sql, phone), before);
}

TEST_F(MerchantEditorTest, AHalfLandedEditSaysWhichStepLandedAndOffersToRetryTheRest) {
    const auto [phone, server] = OwnMerchant();
    const std::string regSql = "SELECT mall_name FROM reg_info WHERE user_phone = ?1";
    const std::string regBefore = Value(Server(server), regSql, phone).value();
    QStringList asked;
    bool unknownSaid = false;
    Open(merchant::kEditCaption, phone, server, [&](TfrmShEdit& w) {
        w.edtGsMc()->setText(QStringLiteral("半途店"));
        // The merchant's own server is out of reach: the list's statement lands, the second fails.
        w.lblCaption()->setToolTip(QStringLiteral("127.255.255.254"));
        // SetPromptHandler returns the handler it replaces. Prompts without a Yes button go on to
        // that handler, the recorder, while Yes/No questions are kept here and answered.
        const app::PromptHandler recorder =
            app::SetPromptHandler([&](const app::PromptRequest& request) {
                if (!request.buttons.testFlag(QMessageBox::Yes)) return recorder(request);
                asked << request.text;
                // Retried once, then left.
                return asked.size() == 1 ? QMessageBox::Yes : QMessageBox::No;
            });
        w.btnSave()->click();
        qv::test::WaitIdle();
        // The previous handler is restored before the editor closes.
        app::SetPromptHandler(recorder);
        unknownSaid = w.OutcomeUnknown();
    });
    ASSERT_EQ(asked.size(), 2);
    for (const QString& text : asked) {
        EXPECT_TRUE(text.startsWith(
            QStringLiteral("第 1 步（商户列表）已保存；第 2 步（商户注册信息）失败：")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("重试未完成的步骤")));
    }
    // Nothing else is said, and never a plain failure or success.
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join('|').toStdString();
    // Step 1 landed in the central list, while the merchant's server kept its old name.
    EXPECT_EQ(Value(Central(), "SELECT mall_name FROM user_list WHERE user_phone = ?1", phone),
              "半途店");
    EXPECT_EQ(Value(Server(server), regSql, phone), regBefore);
    // The console reads its list again.
    EXPECT_TRUE(unknownSaid);
}

TEST_F(MerchantEditorTest, EditModeOfAMissingMerchantEmptiesMemoAndFee) {
    // A phone the list does not hold, on an existing server address.
    Open(merchant::kEditCaption, "19900000000", world_->ServerAddresses().front(),
         [&](TfrmShEdit& w) {
             EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("商户不存在")});
             // A missing merchant leaves the fee empty, not the 0.00 of a new form.
             EXPECT_TRUE(w.edtNf()->text().isEmpty());
             EXPECT_TRUE(w.edtMemo()->text().isEmpty());
         });
}

TEST_F(MerchantEditorTest, PickersFetchTheirListOnEveryOpeningFromTheParentText) {
    Open(merchant::kAddCaption, "", "", [&](TfrmShEdit& w) {
        ListComboBox* shen = w.cbbShen();
        ListComboBox* shi = w.cbbShi();
        ListComboBox* qu = w.cbbQu();
        for (ListComboBox* picker : {shen, shi, qu}) {
            EXPECT_EQ(picker->count(), 0);
            // In add mode all three pickers start empty and in the fixed style.
            EXPECT_EQ(picker->listStyle(), ListComboBox::ListStyle::kEditFixedList);
        }
        OpenList(shen);
        // Compared sorted, as neither the query nor the fetch fixes the order.
        EXPECT_EQ(Sorted(Items(*shen)), Sorted(Provinces()));
        EXPECT_TRUE(shen->currentText().isEmpty());

        // No province: no request (the data set still holds the provinces), no message.
        OpenList(shi);
        EXPECT_EQ(shi->count(), 0);
        // The record count still equals the province count, so the city picker made no fetch and
        // left the data set as it was.
        EXPECT_EQ(w.cdsData().RecordCount(), shen->count());

        Pick(shen, QStringLiteral("广东省"));
        OpenList(shi);
        // Compared unsorted: the list must come in the same order as the area rows for that
        // parent.
        EXPECT_EQ(Items(*shi), AreaNamesUnder("广东省", 2));
        Pick(shi, QStringLiteral("深圳市"));
        OpenList(qu);
        EXPECT_EQ(Items(*qu), AreaNamesUnder("深圳市", 3));
        Pick(qu, QStringLiteral("南山区"));

        // Fixed style: text outside the list cannot be typed.
        QTest::keyClicks(qu->lineEdit(), QStringLiteral("zz"));
        // The fixed style rejects the typed letters, so the text stays at the chosen district.
        EXPECT_EQ(qu->currentText(), QStringLiteral("南山区"));

        // A new province clears the city and the district, texts and lists.
        Pick(shen, QStringLiteral("北京市"));
        for (ListComboBox* lower : {shi, qu}) {
            EXPECT_TRUE(lower->currentText().isEmpty()) << lower->objectName().toStdString();
            EXPECT_EQ(lower->count(), 0) << lower->objectName().toStdString();
        }
        OpenList(shi);
        EXPECT_EQ(Items(*shi), AreaNamesUnder("北京市", 2));
        Pick(shi, QStringLiteral("市辖区"));
        OpenList(qu);
        Pick(qu, QStringLiteral("朝阳区"));
        // A new city clears the district only.
        shi->setEditText(QStringLiteral("市辖"));
        EXPECT_EQ(shen->currentText(), QStringLiteral("北京市"));
        EXPECT_TRUE(qu->currentText().isEmpty());
        EXPECT_EQ(qu->count(), 0);
    });
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join('|').toStdString();
}

TEST_F(MerchantEditorTest, DistrictsAreThoseOfTheCityWithinTheChosenProvince) {
    // Each case chooses a province and a city, and names one district that must be in the city's
    // list.
    struct Case {
        const char* province;
        const char* city;
        const char* district;  // one of them
    };
    // Four municipalities share the city name 市辖区; 吉林 is a province and a city in it.
    const Case cases[] = {{"天津市", "市辖区", "和平区"},
                          {"上海市", "市辖区", "黄浦区"},
                          {"重庆市", "市辖区", "渝中区"},
                          {"北京市", "市辖区", "东城区"},
                          {"吉林省", "吉林市", "船营区"}};
    // One editor walks through every case, so each new province must also replace the lists left
    // by the case before.
    Open(merchant::kAddCaption, "", "", [&](TfrmShEdit& w) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.province);
            OpenList(w.cbbShen());
            Pick(w.cbbShen(), QString::fromUtf8(c.province));
            OpenList(w.cbbShi());
            Pick(w.cbbShi(), QString::fromUtf8(c.city));
            OpenList(w.cbbQu());
            // DistrictsOf resolves the city within its province; AreaNamesUnder would take the
            // lowest-id 市辖区 for all four municipalities.
            const QStringList districts = DistrictsOf(c.province, c.city);
            ASSERT_FALSE(districts.isEmpty());
            EXPECT_EQ(Sorted(Items(*w.cbbQu())), Sorted(districts));
            EXPECT_TRUE(districts.contains(QString::fromUtf8(c.district)));
        }
    });
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join('|').toStdString();
}

TEST_F(MerchantEditorTest, AMunicipalityAndALongProvinceReadBackInEditMode) {
    struct Case {
        const char* phone;
        const char* province;
        const char* city;
        const char* district;
    };
    // A municipality under the shared city name, and the longest province name with a long
    // prefecture name, each registered under its own phone.
    const Case cases[] = {
        {"13712340021", "天津市", "市辖区", "和平区"},
        {"13712340022", "新疆维吾尔自治区", "克孜勒苏柯尔克孜自治州", "阿图什市"}};
    // Add mode registers on the partner's server, so the edit reads back from the same address.
    const std::string server = app::Session().fwq_ip;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.province);
        prompts_.Clear();
        Open(merchant::kAddCaption, "", "", [&](TfrmShEdit& w) {
            FillValid(w);
            w.edtPhone()->setText(QString::fromUtf8(c.phone));
            OpenList(w.cbbShen());
            Pick(w.cbbShen(), QString::fromUtf8(c.province));
            OpenList(w.cbbShi());
            Pick(w.cbbShi(), QString::fromUtf8(c.city));
            OpenList(w.cbbQu());
            Pick(w.cbbQu(), QString::fromUtf8(c.district));
            w.btnSave()->click();
            qv::test::WaitIdle();
        });
        // A fatal check here skips the edit step when the registration did not succeed.
        ASSERT_EQ(prompts_.Texts(), QStringList{QStringLiteral("注册成功")});
        Open(merchant::kEditCaption, c.phone, server, [&](TfrmShEdit& w) {
            EXPECT_EQ(w.cbbShen()->currentText(), QString::fromUtf8(c.province));
            EXPECT_EQ(w.cbbShi()->currentText(), QString::fromUtf8(c.city));
            EXPECT_EQ(w.cbbQu()->currentText(), QString::fromUtf8(c.district));
            // The whole province name fits its box.
            QLineEdit* shownText = w.cbbShen()->lineEdit();
            // The province box's line edit must be at least as wide as the longest province name
            // in the cases.
            EXPECT_GE(shownText->width(), shownText->fontMetrics().horizontalAdvance(
                                              QStringLiteral("新疆维吾尔自治区")));
            // The stored city's districts come up without choosing anything again, in a list
            // wide enough for the longest of them.
            OpenList(w.cbbQu());
            EXPECT_EQ(Sorted(Items(*w.cbbQu())), Sorted(DistrictsOf(c.province, c.city)));
            OpenList(w.cbbShi());
            int widest = 0;
            for (const QString& city : Items(*w.cbbShi()))
                widest =
                    std::max(widest, w.cbbShi()->view()->fontMetrics().horizontalAdvance(city));
            // The popup view's minimum width must exceed the widest city text in the list.
            EXPECT_GT(w.cbbShi()->view()->minimumWidth(), widest);
            EXPECT_EQ(w.cbbQu()->currentText(), QString::fromUtf8(c.district));
        });
        // Only the registration's prompt is recorded: loading the merchant in edit mode adds none.
        EXPECT_EQ(prompts_.Texts().size(), 1) << prompts_.Texts().join('|').toStdString();
    }
}

TEST_F(MerchantEditorTest, EditModePickersStayFreeUntilTheirListIsOpened) {
    const std::string phone =
        Value(Central(), "SELECT user_phone FROM user_list WHERE partner_phone = ?1",
              app::Session().user_phone)
            .value();
    const std::string server =
        Value(Central(), "SELECT user_ip FROM user_list WHERE user_phone = ?1", phone).value();
    Open(merchant::kEditCaption, phone, server, [&](TfrmShEdit& w) {
        ListComboBox* shen = w.cbbShen();
        ListComboBox* shi = w.cbbShi();
        const QString storedCity = shi->currentText();
        ASSERT_FALSE(storedCity.isEmpty());
        // Free style: any text may be typed before the list was ever opened.
        QTest::keyClicks(shi->lineEdit(), QStringLiteral("X"));
        // Before the list is fetched, typed text is appended freely to the stored city.
        EXPECT_EQ(shi->currentText(), storedCity + QStringLiteral("X"));
        EXPECT_EQ(shi->listStyle(), ListComboBox::ListStyle::kEditList);

        OpenList(shi);
        ASSERT_GT(shi->count(), 0);
        // Opening the list fetches items but keeps the text typed before.
        EXPECT_EQ(shi->currentText(), storedCity + QStringLiteral("X"));
        shi->setEditText(storedCity);
        // Once the list has been opened, the picker switches to the fixed style.
        EXPECT_EQ(shi->listStyle(), ListComboBox::ListStyle::kEditFixedList);

        // A province that names no area: the city goes, and its list stays empty.
        shen->setEditText(QStringLiteral("无此省'份"));
        EXPECT_TRUE(shi->currentText().isEmpty());
        OpenList(shi);
        EXPECT_EQ(shi->count(), 0);
    });
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join('|').toStdString();
}

TEST_F(MerchantEditorTest, AFailedListFetchKeepsThePreviousItems) {
    Open(merchant::kAddCaption, "", "", [&](TfrmShEdit& w) {
        OpenList(w.cbbShen());
        const QStringList before = Items(*w.cbbShen());
        // The first fetch must succeed, so that there are items to keep.
        ASSERT_FALSE(before.isEmpty());
        service::ServiceSettings dead = world_->ToolSettings();
        // Every later fetch fails, as nothing answers there.
        dead.serviceHost = "127.255.255.254";  // nothing listens there
        service::ApplySettings(dead);
        OpenList(w.cbbShen());
        ASSERT_EQ(prompts_.Texts().size(), 1);
        EXPECT_TRUE(prompts_.Texts().front().startsWith(QStringLiteral("查询数据失败：")))
            << prompts_.Texts().front().toStdString();
        // The failed fetch leaves the items of the previous one in place.
        EXPECT_EQ(Items(*w.cbbShen()), before);
    });
}

// ---- the keyboard ----

// The editor's controls in screen order, with what assistive tools call each.
struct NamedControl {
    const char* control;
    const char* name;
};
// In tab order; each name is what assistive tools must read for the control.
const NamedControl kEditorControls[] = {
    {"cbbRjBb", "软件版本"},    {"cbbSsHy", "所属行业"},
    {"edtPhone", "手机号码"},   {"edtGsMc", "门店名称"},
    {"edtLxr", "联系人名"},     {"edtZyJy", "主要经营"},
    {"cbbShen", "门店地址"},    {"cbbShi", "门店地址 市"},
    {"cbbQu", "门店地址 区"},   {"edtMdDz", "门店地址 详细地址"},
    {"edtMemo", "备注信息"},    {"edtMainUrl", "主页网址"},
    {"edtGgUrl", "广告网址"},   {"chkFpGgTyGl", "副屏广告统一管理"},
    {"edtShopUrl", "硬件商城"}, {"chkOpenUrl", "硬件采购打开独立浏览器"},
    {"edtNf", "全部费用"},      {"chkZbTyXf", "总部统一续费"},
    {"btnAdd", "新增"},         {"btnSave", "保存"},
    {"btnClose", "退出"},
};

TEST_F(MerchantEditorTest, TabFollowsTheScreenAndEveryControlIsNamedByItsLabel) {
    // Disabled or hidden controls are passed over.
    struct Mode {
        const char* caption;
        std::string phone;
        QStringList skipped;
    };
    // value_or gives an empty phone when the partner has no merchant, so the add-mode setup does
    // not throw.
    const std::string merchantPhone =
        Value(Central(), "SELECT user_phone FROM user_list WHERE partner_phone = ?1",
              app::Session().user_phone)
            .value_or("");
    // Add mode passes over only the disabled version box. Edit mode also passes over the locked
    // phone and the hidden renewal box.
    const Mode modes[] = {
        {merchant::kAddCaption, "", {QStringLiteral("cbbRjBb")}},
        {merchant::kEditCaption,
         merchantPhone,
         {QStringLiteral("cbbRjBb"), QStringLiteral("edtPhone"), QStringLiteral("chkZbTyXf")}},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.caption);
        const std::string server =
            Value(Central(), "SELECT user_ip FROM user_list WHERE user_phone = ?1", mode.phone)
                .value_or("");
        Open(mode.caption, mode.phone, server, [&](TfrmShEdit& w) {
            ASSERT_TRUE(qv::test::Activate(w));
            // The first control the focus can reach, since the version box is disabled.
            EXPECT_EQ(QApplication::focusWidget(), w.cbbSsHy());
            QStringList expected;
            for (const NamedControl& c : kEditorControls) {
                const QString control = QString::fromUtf8(c.control);
                if (!mode.skipped.contains(control)) expected << control;
                // Every control is checked for its name, including the ones the tab chain passes
                // over.
                EXPECT_EQ(qv::test::SpokenName(qv::test::Child<QWidget>(w, c.control)),
                          QString::fromUtf8(c.name))
                    << c.control;
            }
            // Tab order starting from the industry box must match the screen order with the
            // skipped controls left out.
            EXPECT_EQ(qv::test::TabChain(*w.cbbSsHy()), expected);
        });
    }
}

TEST_F(MerchantEditorTest, EnterWalksTheFieldsAndCtrlSSavesOnce) {
    const std::string phone = "13712340011";
    Open(merchant::kAddCaption, "", "", [&](TfrmShEdit& w) {
        // The lists loaded as opening them does; an opened list would keep the activation.
        Pick(w.cbbSsHy(), QStringLiteral("便利店"));
        const std::pair<ListComboBox*, const char*> areas[] = {
            {w.cbbShen(), "广东省"}, {w.cbbShi(), "深圳市"}, {w.cbbQu(), "南山区"}};
        for (const auto& [picker, name] : areas) {
            // Emitting initPopup loads a list as opening it does, without a popup that would keep
            // the window's activation.
            emit picker->initPopup();
            qv::test::WaitIdle();
            Pick(picker, QString::fromUtf8(name));
        }
        w.edtMdDz()->setText(QStringLiteral("科技园 2 号"));
        ASSERT_TRUE(qv::test::Activate(w));
        // Typed as a user does, each box left with Enter.
        const std::pair<const char*, QString> typed[] = {
            {"edtPhone", Q(phone)},
            {"edtGsMc", QStringLiteral("键盘门店")},
            {"edtLxr", QStringLiteral("李四")},
            {"edtZyJy", QStringLiteral("文具")},
        };
        w.edtPhone()->setFocus();
        for (const auto& [box, text] : typed) {
            ASSERT_EQ(QApplication::focusWidget(), qv::test::Child<QWidget>(w, box)) << box;
            // Ctrl+A selects the box's current text, so the commit below replaces it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
            // Chinese comes from the input method, as a commit.
            QInputMethodEvent commit;
            commit.setCommitString(text);
            QApplication::sendEvent(QApplication::focusWidget(), &commit);
            // Return must move the focus to the next field, which the next pass of the loop
            // checks.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        }
        // On through the pickers and the boxes after them, up to the first check box.
        QStringList visited;
        // The cap of 10 keeps the loop from running forever if Enter stops moving the focus.
        while (QApplication::focusWidget() != w.chkFpGgTyGl() && visited.size() < 10) {
            visited << QApplication::focusWidget()->objectName();
            // Keypad Enter is used here, Return above, so both keys are shown to walk the fields.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        }
        EXPECT_EQ(visited, QStringList({"cbbShen", "cbbShi", "cbbQu", "edtMdDz", "edtMemo",
                                        "edtMainUrl", "edtGgUrl"}));
        // Enter never saves; Ctrl+S does, once per press.
        EXPECT_TRUE(prompts_.Texts().isEmpty());
        // Ctrl+S is pressed from a line edit and saves once; Enter never triggered a save before
        // it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
        qv::test::WaitIdle();
        EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("注册成功")});
    });
    // Both typed texts, committed through the input method, reached the central list.
    EXPECT_EQ(Value(Central(), "SELECT mall_name || user_name FROM user_list WHERE user_phone = ?1",
                    phone),
              "键盘门店李四");
}

TEST_F(MerchantEditorTest, CtrlSPressedAgainWhileTheSaveHangsSendsOneRequestAndSaysTheOutcome) {
    const auto [phone, server] = OwnMerchant();
    const auto central = [&] {
        return Value(Central(), "SELECT mall_name FROM user_list WHERE user_phone = ?1", phone);
    };
    const auto reg = [&] {
        return Value(Server(server), "SELECT mall_name FROM reg_info WHERE user_phone = ?1", phone);
    };
    // Taken before the editor opens, to show at the end that neither record changed.
    const auto centralBefore = central();
    const auto regBefore = reg();
    qv::test::SilentServer silent;
    bool unknownSaid = false;

    Open(merchant::kEditCaption, phone, server, [&](TfrmShEdit& w) {
        ASSERT_TRUE(qv::test::Activate(w));
        // The central list stops answering once the record is on screen.
        service::ServiceSettings stalled = world_->ToolSettings();
        stalled.serviceHost = silent.Host();
        service::ApplySettings(stalled);
        w.edtGsMc()->setFocus();
        w.edtGsMc()->setText(QStringLiteral("不会写入"));
        // Drives further Ctrl+S presses while the request hangs, and records whether a cancel was
        // offered and how often the window painted.
        qv::test::StalledRequestDriver user(w, Qt::Key_S, Qt::ControlModifier, 5);
        user.Start();
        QTest::keyClick(w.edtGsMc(), Qt::Key_S, Qt::ControlModifier);
        qv::test::WaitIdle();

        EXPECT_TRUE(user.cancelOffered());
        EXPECT_GT(user.paints(), 5);  // the window kept painting
        // One connection: the repeated presses sent no second request.
        EXPECT_EQ(silent.Connections(), 1);
        // The prompt names the step whose outcome is unknown, the merchant list.
        EXPECT_EQ(prompts_.Texts(),
                  QStringList{app::UnknownOutcomeText(QStringLiteral("商户列表"))});
        unknownSaid = w.OutcomeUnknown();
        // What the user typed stays.
        EXPECT_EQ(w.edtGsMc()->text(), QStringLiteral("不会写入"));
        // The working settings are restored before the editor closes.
        service::ApplySettings(world_->ToolSettings());
    });
    EXPECT_TRUE(unknownSaid);
    EXPECT_EQ(central(), centralBefore);
    // The second statement was never sent.
    EXPECT_EQ(reg(), regBefore);
}

TEST_F(MerchantEditorTest, ARegistrationLeftUnansweredSaysTheMerchantMayExist) {
    qv::test::SilentServer silent;
    // The session's server is the silent one, so the registration request gets no answer.
    app::Session().fwq_ip = silent.Host();
    bool unknownSaid = false;
    Open(merchant::kAddCaption, "", "", [&](TfrmShEdit& w) {
        FillValid(w);
        // A phone no other test registers: 核对 below must not find it.
        w.edtPhone()->setText(QStringLiteral("13712349999"));
        qv::test::StalledRequestDriver user(w, Qt::Key_S, Qt::ControlModifier, 3);
        user.Start();
        // 核对 beside 确定: pressed, it reads the list back and finds no such merchant.
        prompts_.SetNextAnswer(QMessageBox::Yes);
        w.btnSave()->click();
        qv::test::WaitIdle();
        EXPECT_TRUE(user.cancelOffered());
        EXPECT_EQ(silent.Connections(), 1);
        // Two prompts: the unknown-outcome question, then the result of reading the list back.
        ASSERT_EQ(prompts_.Texts().size(), 2) << prompts_.Texts().join(u'|').toStdString();
        EXPECT_TRUE(prompts_.Texts()[0].startsWith(app::UnknownOutcomeText()));
        EXPECT_EQ(prompts_.Shown()[0].yesText, QStringLiteral("核对"));
        EXPECT_EQ(prompts_.Shown()[0].noText, QStringLiteral("确定"));
        EXPECT_TRUE(prompts_.Texts()[1].contains(QStringLiteral("未生效")))
            << prompts_.Texts()[1].toStdString();
        unknownSaid = w.OutcomeUnknown();
    });
    EXPECT_TRUE(unknownSaid);
    std::string error;
    const auto journal = journal::Journal::Open(journal::JournalPath(), error);
    ASSERT_TRUE(journal) << error;
    // The newest journal entry is this registration, recorded as failed and carrying a
    // reconciliation note.
    const std::vector<journal::Entry> entries = journal->List({}, 0, 1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].operation, journal::kMerchantRegister);
    EXPECT_EQ(entries[0].outcome, journal::Outcome::kFailed);
    EXPECT_FALSE(entries[0].reconciled.empty());
}

TEST_F(MerchantEditorTest, EscClosesWithoutSaving) {
    const std::string phone = "13712340012";
    Open(merchant::kAddCaption, "", "", [&](TfrmShEdit& w) {
        ASSERT_TRUE(qv::test::Activate(w));
        FillValid(w);
        w.edtPhone()->setText(Q(phone));
        w.edtGsMc()->setFocus();
        QTest::keyClick(w.edtGsMc(), Qt::Key_Escape);
        // Esc closes the editor at once, with no prompt.
        EXPECT_FALSE(w.isVisible());
    });
    EXPECT_TRUE(prompts_.Texts().isEmpty());
    // Neither the central list nor the partner's server holds the phone, so nothing was sent.
    EXPECT_FALSE(Value(Central(), "SELECT 1 FROM user_list WHERE user_phone = ?1", phone));
    EXPECT_FALSE(Value(Server(app::Session().fwq_ip),
                       "SELECT 1 FROM reg_info WHERE user_phone = ?1", phone));
}

}  // namespace
