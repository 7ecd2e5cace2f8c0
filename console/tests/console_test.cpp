// The console against a demo cloud: login as each kind of account, the partner summary and the
// merchant list's search, paging and load-all.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "app/frame_switcher.h"
#include "app/grid_fill.h"
#include "app/login_frame.h"
#include "app/main_window.h"
#include "app/operation.h"
#include "app/tests/gui_test_support.h"
#include "app/tests/silent_server.h"
#include "app/waiting.h"
#include "app/write_journal.h"
#include "bulk/table_source.h"
#include "bulkui/bulk_import_dialog.h"
#include "cloudsim/cloudsim_fixture.h"
#include "cloudsim/sqlite_db.h"
#include "console/main_frame.h"
#include "merchant/merchant_editor.h"
#include "service/remote_sql.h"
#include "service/settings.h"
#include "store/store_window.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace {

using qv::test::PromptRecorder;
using qv::test::ShellFixture;

// The partner sees 72 merchants of its own and 48 of its sub-partner: 120 in all.
constexpr int kMerchants = 144;

// One simulated cloud is shared by every test of a suite. Each test gets its own journal folder,
// settings, console and shell, and logs in by itself.
class ConsoleTest : public ::testing::Test {
protected:
    // Runs once per suite and is shared by all its tests. A suite that adds merchants, like
    // MerchantImportTest, gets a world of its own, so the counts checked here stay fixed.
    static void SetUpTestSuite() {
        cloudsim::CloudsimWorld::Options options;
        // The world holds kMerchants merchants in all, and the partner's list shows 120 of them.
        options.merchantCount = kMerchants;
        world_ = new cloudsim::CloudsimWorld(options);
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }

    // The old journal variable is read in the initializer, before setenv replaces it, so the
    // destructor can restore it.
    ConsoleTest() : previousJournal_(qgetenv("QVREG_JOURNAL")) {
        // The journal of the writes made here, in the test's own folder.
        setenv("QVREG_JOURNAL", (journalDir_ / "journal.sqlite3").c_str(), 1);
        // The world's settings are applied before the console is installed and the shell is built.
        service::ApplySettings(world_->ToolSettings());
        console::InstallConsole();
        shell_.emplace();
    }
    // Teardown runs in this order: pending work ends first, then the journal is closed before its
    // variable is restored. After that the shell goes, the console launcher is cleared and the
    // settings are emptied for the next test.
    ~ConsoleTest() override {
        // A load still in flight ends before the windows it fills go.
        qv::test::WaitIdle();
        app::CloseWriteJournal();
        qputenv("QVREG_JOURNAL", previousJournal_);
        shell_.reset();
        app::SetConsoleLauncher({});
        service::ApplySettings({});
    }

    // Logs in through the login frame; the console when it opened.
    console::TfamMain* LoginAs(const std::string& role) {
        // Fills the login frame with the role's demo phone and password, clicks login and lets the
        // event loop settle. A refused login is reported with the prompt texts, and null is
        // returned.
        const cloudsim::DemoLogin& login = world_->Login(role);
        app::famLogin()->edtLogin()->setText(QString::fromStdString(login.phone));
        app::famLogin()->edtPsw()->setText(QString::fromStdString(login.password));
        app::famLogin()->pnlLoginClick();
        qv::test::WaitIdle();
        // famMain() is null when no console opened, which is the case after a refused login.
        if (console::famMain().isNull()) {
            ADD_FAILURE() << "login as " << role
                          << " refused: " << prompts_.Texts().join(u'|').toStdString();
        }
        return console::famMain();
    }

    template <class T>
    T* Find(const char* name) {
        // Looks through the console's whole child tree by object name. A missing widget fails the
        // test, and the null is still returned.
        T* widget = console::famMain()->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString Text(const char* name) { return Find<QLabel>(name)->text(); }
    app::QvGrid* Grid() { return console::famMain()->cxGrd(); }
    // Grid columns carry the prefix Grd_Sh_Info_, so Column("user_phone") looks up
    // Grd_Sh_Info_user_phone.
    int Column(const char* field) {
        return Grid()->ColumnIndex(QStringLiteral("Grd_Sh_Info_") + QString::fromUtf8(field));
    }
    // The fuzzy box is set before the text. The search box's own button is then clicked, as 查询
    // would be, and the search is waited out.
    void Search(const QString& text, bool fuzzy) {
        Find<QCheckBox>("chkMhSearch")->setChecked(fuzzy);
        Find<app::ButtonEdit>("edtSearch")->setText(text);
        Find<app::ButtonEdit>("edtSearch")->Button()->click();
        qv::test::WaitIdle();
    }
    // Values of one column over all rows.
    QStringList ColumnTexts(const char* field) {
        QStringList texts;
        for (int r = 0; r < Grid()->RowCount(); ++r)
            texts << Grid()->DisplayText(r, Column(field));
        return texts;
    }

    static cloudsim::CloudsimWorld* world_;
    QByteArray previousJournal_;
    qv::test::TempDir journalDir_;
    // Held in an optional so the destructor and the tab-order test can destroy and rebuild the
    // shell at a chosen point.
    std::optional<ShellFixture> shell_;
    // Records every message box shown during a test. Most tests end by checking that it stayed
    // empty.
    PromptRecorder prompts_;
};

cloudsim::CloudsimWorld* ConsoleTest::world_ = nullptr;

TEST_F(ConsoleTest, WrongPasswordStaysOnTheLoginFrame) {
    app::famLogin()->edtLogin()->setText(QString::fromStdString(world_->Login("partner").phone));
    app::famLogin()->edtPsw()->setText(QStringLiteral("wrong"));
    app::famLogin()->pnlLoginClick();
    qv::test::WaitIdle();
    // A wrong password brings exactly one prompt, creates no console and leaves the login frame
    // current.
    EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("手机号码或密码错误")});
    EXPECT_TRUE(console::famMain().isNull());
    EXPECT_EQ(app::CurrentFrame().data(), app::famLogin().data());
}

TEST_F(ConsoleTest, PartnerSeesTheMerchantPageOnly) {
    console::TfamMain* console = LoginAs("partner");
    ASSERT_NE(console, nullptr);
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
    EXPECT_EQ(app::CurrentFrame().data(), console);
    EXPECT_FALSE(app::famLogin()->isVisible());
    // A partner gets the merchant and close buttons, but neither the internal tools nor the
    // sub-agent button.
    EXPECT_TRUE(Find<QPushButton>("btnSh")->isVisible());
    EXPECT_TRUE(Find<QPushButton>("btnXt")->isVisible());
    EXPECT_FALSE(Find<QPushButton>("btnNbGj")->isVisible());
    EXPECT_FALSE(Find<QPushButton>("btnXjDl")->isVisible());
    // The server and database columns are hidden from a partner.
    EXPECT_FALSE(Grid()->ColumnVisible(Column("user_ip")));
    EXPECT_FALSE(Grid()->ColumnVisible(Column("db_name")));
    // With a single page the tab bar is hidden, and the merchant page tbShGl is current.
    EXPECT_TRUE(console->pgMain()->tabBar()->isHidden());
    EXPECT_EQ(console->pgMain()->currentWidget()->objectName(), QStringLiteral("tbShGl"));

    const service::PartnerSession& s = app::Session();
    EXPECT_EQ(Text("lblPartnerName"), QStringLiteral("陈建华你好"));
    EXPECT_EQ(Text("lblReg"), QString::fromStdString("已开通商户：" + s.reg_user_num + " 余：" +
                                                     s.can_reg_user_num));
    EXPECT_EQ(Text("lblMall"), QString::fromStdString("已新增门店：" + s.add_mall_num + " 余：" +
                                                      s.can_add_mall_num));
    EXPECT_EQ(Text("lblUserInfo"), QStringLiteral("陈建华"));

    // The first page of 120 merchants, newest first.
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：120 条，3 页"));
    // The default page size is 50: 120 rows at 50 a page make 3 pages of 50, 50 and 20.
    EXPECT_EQ(Grid()->RowCount(), 50);
    const QStringList times = ColumnTexts("creat_time");
    // Iterating in reverse checks a descending order, with the newest creat_time first. The
    // comparison is on the displayed text.
    EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));
    // Hidden columns are still filled.
    EXPECT_FALSE(Grid()->DisplayText(0, Column("user_ip")).isEmpty());
    EXPECT_FALSE(Grid()->DisplayText(0, Column("db_name")).isEmpty());
    // After a load the first row has the focus and the waiting cover is closed.
    EXPECT_EQ(Grid()->FocusedRow(), 0);
    EXPECT_FALSE(app::frmWaiting()->isVisible());

    // The footer: rows loaded and the sum of their fees.
    double fees = 0;
    // The fees are summed from the displayed texts of the rows loaded.
    for (const QString& fee : ColumnTexts("nf_money"))
        fees += fee.toDouble();
    EXPECT_EQ(Grid()->SummaryText(0), QStringLiteral("共：50条"));
    // The footer's second cell is that sum to two decimals. Requiring fees above 0 keeps an
    // all-zero column from passing.
    EXPECT_EQ(Grid()->SummaryText(1), QString::number(fees, 'f', 2));
    EXPECT_GT(fees, 0);

    // The paging bar carries fixed texts.
    EXPECT_EQ(Text("lblPgHome"), QStringLiteral("首页"));
    // The first and last page labels are underlined, like links.
    EXPECT_TRUE(Find<QLabel>("lblPgHome")->font().underline());
    EXPECT_EQ(Text("lblPagePre"), QStringLiteral("<<"));
    EXPECT_EQ(Text("lblNowPage"), QStringLiteral("1/3"));
    EXPECT_EQ(Text("lblPageNext"), QStringLiteral(">>"));
    EXPECT_EQ(Text("lblPageEnd"), QStringLiteral("尾页"));
    EXPECT_TRUE(Find<QLabel>("lblPageEnd")->font().underline());
}

TEST_F(ConsoleTest, OperatorSeesToolsAndServerColumns) {
    ASSERT_NE(LoginAs("operator"), nullptr);
    EXPECT_TRUE(Find<QPushButton>("btnNbGj")->isVisible());
    EXPECT_TRUE(Grid()->ColumnVisible(Column("user_ip")));
    EXPECT_TRUE(Grid()->ColumnVisible(Column("db_name")));
    // Its own 24 merchants and the 72 of the partner below it.
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：96 条，2 页"));
    // 96 rows still fill the first page with 50.
    EXPECT_EQ(Grid()->RowCount(), 50);

    // btnNbGj switches to the tools page, whose server grid has one row per server address of the
    // world.
    Find<QPushButton>("btnNbGj")->click();
    qv::test::WaitIdle();
    EXPECT_EQ(console::famMain()->pgMain()->currentWidget()->objectName(),
              QStringLiteral("tbNbGj"));
    EXPECT_EQ(console::famMain()->cxGrdFwqList()->RowCount(),
              static_cast<int>(world_->ServerAddresses().size()));
    // btnSh brings back the merchant page.
    Find<QPushButton>("btnSh")->click();
    qv::test::WaitIdle();
    EXPECT_EQ(console::famMain()->pgMain()->currentWidget()->objectName(),
              QStringLiteral("tbShGl"));
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
}

TEST_F(ConsoleTest, ExactAndFuzzySearch) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    // Row 7's phone and name, taken from the first page, are the search targets.
    const QString phone = Grid()->DisplayText(7, Column("user_phone"));
    const QString name = Grid()->DisplayText(7, Column("user_name"));

    // Spaces around the phone are trimmed, so the exact search still finds the one row.
    Search(QStringLiteral(" ") + phone + QStringLiteral(" "), false);
    ASSERT_EQ(Grid()->RowCount(), 1);
    EXPECT_EQ(Grid()->DisplayText(0, Column("user_phone")), phone);
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：1 条，1 页"));

    // Part of a phone number: nothing exactly, some rows by part.
    const QString digits = phone.mid(3, 4);
    Search(digits, false);
    EXPECT_EQ(Grid()->RowCount(), 0);
    // With no rows the counter reads 共：0 条, without a page count.
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：0 条"));
    // A fuzzy search matches part of the phone, the contact name or the company name. Each row
    // must contain the digits in one of them.
    Search(digits, true);
    ASSERT_GE(Grid()->RowCount(), 1);
    for (int r = 0; r < Grid()->RowCount(); ++r) {
        const bool contains = Grid()->DisplayText(r, Column("user_phone")).contains(digits) ||
                              Grid()->DisplayText(r, Column("user_name")).contains(digits) ||
                              Grid()->DisplayText(r, Column("mall_name")).contains(digits);
        EXPECT_TRUE(contains) << r;
    }
    // More merchants may share the name, so at least one row comes back, and every row shown has
    // exactly that name.
    Search(name, false);
    EXPECT_GE(Grid()->RowCount(), 1);
    for (const QString& n : ColumnTexts("user_name"))
        EXPECT_EQ(n, name);
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
}

TEST_F(ConsoleTest, BlankAndQuotedSearchTexts) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    // Blank text in exact mode matches nothing, while in fuzzy mode it lists every merchant.
    Search(QStringLiteral("   "), false);
    EXPECT_EQ(Grid()->RowCount(), 0);
    Search(QStringLiteral("   "), true);
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：120 条，3 页"));

    // A contact name with a quote, written through the registration service.
    Search(QString(), true);
    // The merchant on row 3 of the full list gets the quoted name.
    const std::string phone = Grid()->DisplayText(3, Column("user_phone")).toStdString();
    std::string result;
    // The update goes straight to the registration service with the session's token. In the SQL
    // the quote is doubled and the phone is spliced in as text.
    service::ExecRemoteSql(app::Session().token, service::RegistrationServiceUrl(),
                           "update [zaRorudIdodiv].[dbo].[user_list] set user_name = 'O''Brien' "
                           "where user_phone = '" +
                               phone + "'",
                           result);
    // Success is checked against the literal text the service returns.
    ASSERT_EQ(result, "sucess");
    // Enter in the search box searches as 查询 does.
    Find<QCheckBox>("chkMhSearch")->setChecked(false);
    Find<app::ButtonEdit>("edtSearch")->setText(QStringLiteral("O'Brien"));
    // Enter in exact mode with an apostrophe finds the one row, so a quote in the search text does
    // not break the query.
    QTest::keyClick(Find<app::ButtonEdit>("edtSearch"), Qt::Key_Return);
    qv::test::WaitIdle();
    ASSERT_EQ(Grid()->RowCount(), 1);
    EXPECT_EQ(Grid()->DisplayText(0, Column("user_phone")).toStdString(), phone);
    // A fuzzy search that begins with the quote also finds it.
    Search(QStringLiteral("'Bri"), true);
    EXPECT_EQ(Grid()->RowCount(), 1);
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
}

TEST_F(ConsoleTest, LoadAllAnsweredNoKeepsTheFirstPage) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    // A page-size box left empty counts as 50.
    Find<QSpinBox>("edtPageSize")->findChild<QLineEdit*>()->clear();
    // Unchecking chkFy asks for every page, and the recorded prompt will answer No.
    Find<QCheckBox>("chkFy")->setChecked(false);
    prompts_.SetNextAnswer(QMessageBox::No);
    Search(QString(), true);
    // Exactly one question is asked, as an information box with Yes and No.
    ASSERT_EQ(prompts_.Shown().size(), 1u);
    EXPECT_EQ(prompts_.Shown()[0].caption, QStringLiteral("温馨提示"));
    EXPECT_EQ(prompts_.Shown()[0].icon, QMessageBox::Information);
    EXPECT_EQ(prompts_.Shown()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(prompts_.Shown()[0].text,
              QStringLiteral("请注意:加载全部数据将需要较长时间等待，是否继续？"));
    // No restores paging: chkFy is checked again and only the first page is kept.
    EXPECT_TRUE(Find<QCheckBox>("chkFy")->isChecked());
    EXPECT_EQ(Grid()->RowCount(), 50);
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：120 条，3 页"));
}

TEST_F(ConsoleTest, LoadAllAnsweredYesLoadsEveryPage) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    QStringList hints;
    // Collects every hint the waiting cover shows while the pages arrive.
    QObject::connect(app::frmWaiting(), &app::TfrmWaiting::hintChanged,
                     [&](const QString& hint) { hints << hint; });
    Find<QCheckBox>("chkFy")->setChecked(false);
    prompts_.SetNextAnswer(QMessageBox::Yes);
    Search(QString(), true);
    // The first fetch shows 1/1, and each later page k of 3 shows k/3.
    EXPECT_EQ(hints,
              (QStringList{QStringLiteral("1/1"), QStringLiteral("2/3"), QStringLiteral("3/3")}));
    EXPECT_EQ(Grid()->RowCount(), 120);
    // The page counter ends on the last page fetched, and chkFy stays unchecked.
    EXPECT_EQ(console::famMain()->pvNowPage(), 3);
    EXPECT_FALSE(Find<QCheckBox>("chkFy")->isChecked());
    EXPECT_EQ(Grid()->SummaryText(0), QStringLiteral("共：120条"));
    const QStringList phones = ColumnTexts("user_phone");
    // 120 different phones, so no page was fetched twice and no pages overlapped.
    EXPECT_EQ(QSet<QString>(phones.begin(), phones.end()).size(), 120);
    EXPECT_FALSE(app::frmWaiting()->isVisible());
    // Every page in one list: one page, and nowhere to move until the next search.
    EXPECT_EQ(Text("lblNowPage"), QStringLiteral("1/1"));
    // Each page label is disabled, and clicking it must change nothing.
    for (const char* label : {"lblPgHome", "lblPagePre", "lblPageNext", "lblPageEnd"}) {
        EXPECT_FALSE(Find<QLabel>(label)->isEnabled()) << label;
        QTest::mouseClick(Find<QLabel>(label), Qt::LeftButton);
        qv::test::WaitIdle();
    }
    // Calling the handler directly, past the disabled label, still leaves all 120 rows.
    console::famMain()->tbShGl()->lblPgHomeClick();
    qv::test::WaitIdle();
    EXPECT_EQ(Grid()->RowCount(), 120);

    // A larger page holds everything at once: no question beyond the first page is needed.
    Find<QCheckBox>("chkFy")->setChecked(true);
    // A page of 200 holds all 120 rows, so there is one page and no question.
    Find<QSpinBox>("edtPageSize")->setValue(200);
    Search(QString(), true);
    EXPECT_EQ(Grid()->RowCount(), 120);
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：120 条，1 页"));
    // The next paged search moves through its pages again.
    Find<QSpinBox>("edtPageSize")->setValue(50);
    Search(QString(), true);
    EXPECT_EQ(Text("lblNowPage"), QStringLiteral("1/3"));
    EXPECT_TRUE(Find<QLabel>("lblPageNext")->isEnabled());
    // The handler is called directly here, as a label click would call it.
    console::famMain()->tbShGl()->lblPageNextClick();
    qv::test::WaitIdle();
    EXPECT_EQ(Text("lblNowPage"), QStringLiteral("2/3"));
}

TEST_F(ConsoleTest, FailedSearchIsShownAndKeepsTheRowsShown) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    const QString firstPhone = Grid()->DisplayText(0, Column("user_phone"));
    service::ServiceSettings unreachable = world_->ToolSettings();
    // An unreachable host makes the next search fail to connect.
    unreachable.serviceHost = "127.0.0.254";
    service::ApplySettings(unreachable);
    Search(QStringLiteral("x"), true);
    ASSERT_EQ(prompts_.Texts().size(), 1);
    // The failure prompt names the host and port it could not reach.
    EXPECT_TRUE(prompts_.Texts()[0].startsWith(
        QStringLiteral("查询数据失败：无法连接服务器 127.0.0.254:1880")))
        << prompts_.Texts()[0].toStdString();
    // The rows, the counter and the page label of the last good search all stay.
    EXPECT_EQ(Grid()->RowCount(), 50);
    EXPECT_EQ(Grid()->DisplayText(0, Column("user_phone")), firstPhone);
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：120 条，3 页"));
    EXPECT_EQ(Text("lblNowPage"), QStringLiteral("1/3"));
    EXPECT_FALSE(app::frmWaiting()->isVisible());
}

TEST_F(ConsoleTest, PageLabelsMoveThroughTheCurrentSearch) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    // Every merchant in list order, to know each page's first row.
    Find<QSpinBox>("edtPageSize")->setValue(200);
    Search(QString(), true);
    const QStringList all = ColumnTexts("user_phone");
    ASSERT_EQ(all.size(), 120);
    Find<QSpinBox>("edtPageSize")->setValue(50);
    Search(QString(), true);
    // A later change of the page size or the search text does not move the pages shown.
    Find<QSpinBox>("edtPageSize")->setValue(100);
    Find<app::ButtonEdit>("edtSearch")->setText(QStringLiteral("no such merchant"));

    // The label clicked, the page it should land on and the row count there.
    struct Step {
        const char* label;
        int page;
        int rows;
    };
    // The last page holds 120 - 2*50 = 20 rows, and the previous label on page 1 stays on page 1.
    const Step steps[] = {{"lblPageNext", 2, 50},
                          {"lblPageEnd", 3, 20},
                          {"lblPagePre", 2, 50},
                          {"lblPgHome", 1, 50},
                          {"lblPagePre", 1, 50}};
    // At page 1 the first and previous labels start disabled.
    EXPECT_FALSE(Find<QLabel>("lblPgHome")->isEnabled());
    EXPECT_FALSE(Find<QLabel>("lblPagePre")->isEnabled());
    for (const Step& step : steps) {
        QTest::mouseClick(Find<QLabel>(step.label), Qt::LeftButton);
        qv::test::WaitIdle();
        EXPECT_EQ(Text("lblNowPage"), QString::number(step.page) + QStringLiteral("/3"))
            << step.label;
        ASSERT_EQ(Grid()->RowCount(), step.rows) << step.label;
        // Each page begins at all[(page - 1) * 50], e.g. page 3 at all[100].
        EXPECT_EQ(Grid()->DisplayText(0, Column("user_phone")), all[(step.page - 1) * 50])
            << step.label;
        EXPECT_EQ(console::famMain()->pvNowPage(), step.page);
        // The first and previous labels are enabled above page 1, and the next and last labels
        // below page 3.
        EXPECT_EQ(Find<QLabel>("lblPgHome")->isEnabled(), step.page > 1);
        EXPECT_EQ(Find<QLabel>("lblPagePre")->isEnabled(), step.page > 1);
        EXPECT_EQ(Find<QLabel>("lblPageNext")->isEnabled(), step.page < 3);
        EXPECT_EQ(Find<QLabel>("lblPageEnd")->isEnabled(), step.page < 3);
    }
    // A new search starts at page 1.
    QTest::mouseClick(Find<QLabel>("lblPageEnd"), Qt::LeftButton);
    qv::test::WaitIdle();
    // The new search uses the page size of 100 set earlier, and it starts at page 1 of 2, since
    // 120 over 100 gives 2 pages.
    Search(QString(), true);
    EXPECT_EQ(Text("lblNowPage"), QStringLiteral("1/2"));
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
}

TEST_F(ConsoleTest, CancelledPageKeepsTheRowsAndNothingElseStarts) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    const QString firstPhone = Grid()->DisplayText(0, Column("user_phone"));
    // A server that takes the connection and never replies, so the page request hangs until it is
    // cancelled.
    qv::test::SilentServer silent;
    service::ServiceSettings settings = world_->ToolSettings();
    settings.serviceHost = silent.Host();
    service::ApplySettings(settings);
    QElapsedTimer cancelled;
    // 300 ms into the hanging request, clicks and keys go to the console, and then the operation
    // is cancelled.
    QTimer::singleShot(300, [&] {
        // The cover keeps clicks and keys away: no second request starts.
        QTest::mouseClick(Find<QPushButton>("btnSh"), Qt::LeftButton);
        QTest::mouseClick(Find<QLabel>("lblPageEnd"), Qt::LeftButton);
        QTest::keyClicks(Find<app::ButtonEdit>("edtSearch"), QStringLiteral("abc"));
        QTest::keyClick(Find<app::ButtonEdit>("edtSearch"), Qt::Key_Return);
        // The timer starts just before the cancel, to measure how soon the load ends.
        cancelled.start();
        app::Operation::CancelCurrent();
    });
    QTest::mouseClick(Find<QLabel>("lblPageNext"), Qt::LeftButton);
    qv::test::WaitIdle();
    ASSERT_TRUE(cancelled.isValid());
    // The load must end within a second of the cancel.
    EXPECT_LT(cancelled.elapsed(), 1000);
    // A single connection shows that none of the clicks or the Enter started another request.
    EXPECT_EQ(silent.Connections(), 1);
    // The cancel appears as one query failure.
    EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("查询数据失败：操作已取消")});
    EXPECT_EQ(Grid()->RowCount(), 50);
    EXPECT_EQ(Grid()->DisplayText(0, Column("user_phone")), firstPhone);
    EXPECT_EQ(Text("lblNowPage"), QStringLiteral("1/3"));
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：120 条，3 页"));
    // The typed "abc" never reached the search box, because the cover took the keys.
    EXPECT_TRUE(Find<app::ButtonEdit>("edtSearch")->text().isEmpty());
    EXPECT_FALSE(app::WaitingShown());
}

TEST_F(ConsoleTest, CancelledLoadAllKeepsThePagesLoaded) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    qv::test::SilentServer silent;
    // Yes to the question, and from then on the data service falls silent.
    QStringList shown;
    // Answers Yes to the load-all question, and at that moment points the service at the silent
    // server and schedules a cancel. Any prompt without Yes answers Ok.
    app::SetPromptHandler([&](const app::PromptRequest& request) {
        shown << request.text;
        if (!request.buttons.testFlag(QMessageBox::Yes)) return QMessageBox::Ok;
        service::ServiceSettings settings = world_->ToolSettings();
        settings.serviceHost = silent.Host();
        service::ApplySettings(settings);
        QTimer::singleShot(300, [] { app::Operation::CancelCurrent(); });
        return QMessageBox::Yes;
    });
    Find<QCheckBox>("chkFy")->setChecked(false);
    Search(QString(), true);
    app::SetPromptHandler({});
    // shown[0] is the question and shown[1] the failure the cancel causes.
    EXPECT_EQ(shown.value(1), QStringLiteral("查询数据失败：操作已取消"));
    // The first page, loaded before the switch, is kept, and pvNowPage stays 1.
    EXPECT_EQ(Grid()->RowCount(), 50);
    EXPECT_EQ(console::famMain()->pvNowPage(), 1);
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：120 条，3 页"));
    EXPECT_FALSE(app::WaitingShown());
}

TEST_F(ConsoleTest, ExportWritesTheRowsShown) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    qv::test::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "商户.csv").string());
    QString suggested, filter;
    // Records the proposed file name and the filter, then returns the CSV path as the user's
    // choice.
    app::SetSaveFileHandler([&](const QString&, const QString& proposal, const QString& offered) {
        suggested = proposal;
        filter = offered;
        return path;
    });
    QPushButton* btnDel = Find<QPushButton>("btnDel");
    EXPECT_TRUE(btnDel->isVisible());
    EXPECT_EQ(btnDel->text(), QStringLiteral("导出"));
    btnDel->click();
    app::SetSaveFileHandler({});
    // Excel first, CSV beside it.
    EXPECT_TRUE(suggested.endsWith(QStringLiteral(".xlsx")));
    EXPECT_EQ(filter, QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv)"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // After a three-byte prefix the text is UTF-8, split into lines at CRLF.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines =
        QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // 51 lines: the header and the 50 rows shown.
    ASSERT_EQ(lines.size(), 51);
    // The partner does not see the server and database columns, so they are not exported.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("软件版本,手机号码,联系人名")));
    // The hidden database-name column is left out of the header.
    EXPECT_FALSE(lines[0].contains(QStringLiteral("数据库名")));
    EXPECT_TRUE(lines[1].contains(Grid()->DisplayText(0, Column("user_phone"))));
    // The export ends with one prompt.
    EXPECT_EQ(prompts_.Texts().size(), 1);

    // The same rows as a workbook: the same header, the phones as text.
    const QString workbook = QString::fromStdString((dir.path() / "商户.xlsx").string());
    // The same button with a .xlsx path writes a workbook, which is then read back.
    app::SetSaveFileHandler(
        [&](const QString&, const QString&, const QString&) { return workbook; });
    btnDel->click();
    app::SetSaveFileHandler({});
    const bulk::TableRead read =
        bulk::ReadTableFile(qv::test::ReadFile(workbook.toStdString()), workbook.toStdString());
    ASSERT_TRUE(read.ok) << read.error;
    // The workbook's header, joined as a CSV line, equals the CSV header.
    EXPECT_EQ(QString::fromStdString(bulk::CsvLine(read.sheet.table.header)), lines[0]);
    ASSERT_EQ(read.sheet.table.rows.size(), 50u);
    // The phone column is found by its header text, not by position.
    const int phone = static_cast<int>(
        std::find(read.sheet.table.header.begin(), read.sheet.table.header.end(), "手机号码") -
        read.sheet.table.header.begin());
    EXPECT_EQ(QString::fromStdString(read.sheet.table.rows[0].at(static_cast<std::size_t>(phone))),
              Grid()->DisplayText(0, Column("user_phone")));
    // The phone cell is stored as text, so the number keeps its form in the workbook.
    EXPECT_EQ(read.sheet.KindOf(0, static_cast<std::size_t>(phone)), bulk::CellKind::kText);

    // An empty list: said so, and no dialog asks where to save.
    Search(QStringLiteral("no such merchant"), false);
    ASSERT_EQ(Grid()->RowCount(), 0);
    bool asked = false;
    app::SetSaveFileHandler([&](const QString&, const QString&, const QString&) {
        asked = true;
        return path;
    });
    // Earlier prompts are cleared, so only the export's own prompt is checked.
    prompts_.Clear();
    btnDel->click();
    app::SetSaveFileHandler({});
    // An empty list is refused before any save dialog is asked for.
    EXPECT_FALSE(asked);
    EXPECT_EQ(prompts_.Texts(), QStringList{QStringLiteral("没有可导出的数据")});
}

TEST_F(ConsoleTest, KeyboardPressesButtonsOpensRowsAndMovesPages) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    // The main window is made active so that key presses reach the focused widget.
    ASSERT_TRUE(qv::test::Activate(*app::frmMain()));
    // Records every modal window opened, and can act on each one through Then.
    qv::test::ModalRecorder modals;
    // Enter on a focused button presses it.
    Find<QPushButton>("btnAdd")->setFocus();
    QTest::keyClick(Find<QPushButton>("btnAdd"), Qt::Key_Return);
    EXPECT_EQ(modals.Opened(), QStringList{QStringLiteral("frmShEdit")});
    // Enter on a row opens it in 修改.
    Grid()->View()->setFocus();
    // Row 2 gets the focus, and the grid's view holds the keyboard focus.
    Grid()->SetFocusedRow(2);
    QString editedPhone;
    modals.Then([&](QDialog& window) {
        if (auto* editor = qobject_cast<merchant::TfrmShEdit*>(&window))
            editedPhone = editor->edtPhone()->text();
    });
    // The keypad Enter, with its modifier, opens the focused row in the editor, as Return on a
    // button presses it.
    QTest::keyClick(Grid()->View(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(modals.Opened(),
              (QStringList{QStringLiteral("frmShEdit"), QStringLiteral("frmShEdit")}));
    EXPECT_EQ(editedPhone, Grid()->DisplayText(2, Column("user_phone")));

    // The page labels take the focus and act on Enter and Space; the one pressed keeps it.
    ASSERT_TRUE(qv::test::Activate(*app::frmMain()));
    QLabel* next = Find<QLabel>("lblPageNext");
    // Tab focus reason, as when the user tabs onto the label.
    next->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(next->hasFocus());
    QTest::keyClick(next, Qt::Key_Return);
    qv::test::WaitIdle();
    EXPECT_EQ(Text("lblNowPage"), QStringLiteral("2/3"));
    // The label that was pressed keeps the focus after its page loads.
    EXPECT_TRUE(next->hasFocus());
    QTest::keyClick(next, Qt::Key_Space);
    qv::test::WaitIdle();
    EXPECT_EQ(Text("lblNowPage"), QStringLiteral("3/3"));
    // At the last page it cannot move on, so the focus goes back to the list.
    EXPECT_FALSE(next->isEnabled());
    // Space on the first page label goes back to page 1.
    QTest::keyClick(Find<QLabel>("lblPgHome"), Qt::Key_Space);
    qv::test::WaitIdle();
    EXPECT_EQ(Text("lblNowPage"), QStringLiteral("1/3"));
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
}

TEST_F(ConsoleTest, RowMenuOffersCopyAndTheRowActions) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    // The grid's context menu holds copy and the two row actions.
    for (const char* name : {"actCopy", "actEdit", "actMallInfo"})
        EXPECT_NE(Grid()->findChild<QAction*>(QString::fromUtf8(name)), nullptr) << name;
}

TEST_F(ConsoleTest, RowActionsOpenTheirWindowsWithTheFocusedRow) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    qv::test::ModalRecorder modals;
    // 修改 as a partner who cannot see the server column: it is read all the same.
    Grid()->SetFocusedRow(4);
    const QString phone = Grid()->DisplayText(4, Column("user_phone"));
    // The server and database cells are read although the partner cannot see their columns.
    const QString server = Grid()->DisplayText(4, Column("user_ip"));
    const QString dbName = Grid()->DisplayText(4, Column("db_name"));
    ASSERT_FALSE(Grid()->ColumnVisible(Column("user_ip")));
    QString caption, shownPhone, hint;
    modals.Then([&](QDialog& window) {
        caption = qv::test::Child<QLabel>(window, "lblCaption")->text();
        shownPhone = qv::test::Child<QLineEdit>(window, "edtPhone")->text();
        hint = qv::test::Child<QLabel>(window, "lblCaption")->toolTip();
    });
    Find<QPushButton>("btnEdit")->click();
    EXPECT_EQ(caption, QStringLiteral("商户修改"));
    EXPECT_EQ(shownPhone, phone);
    // The editor's caption tooltip carries the row's server, taken from the hidden column.
    EXPECT_EQ(hint, server);

    store::TfrmMallInfo* opened = nullptr;
    QString ip, mallPhone, db;
    modals.Then([&](QDialog& window) {
        opened = qobject_cast<store::TfrmMallInfo*>(&window);
        // Windows other than the mall info window are ignored.
        if (!opened) return;
        // The mall info window gets the focused row's server, phone and database through its
        // public fields.
        ip = opened->puFrmMallInfoUserIp;
        mallPhone = opened->puFrmMallInfoUserPhone;
        db = opened->puFrmMallInfoDbName;
    });
    Find<QPushButton>("btnMallInfo")->click();
    ASSERT_NE(opened, nullptr) << prompts_.Texts().join(u'|').toStdString() << " / "
                               << modals.Opened().join(u'|').toStdString();
    EXPECT_EQ(ip, server);
    EXPECT_EQ(mallPhone, phone);
    EXPECT_EQ(db, dbName);

    // A double click on any cell of a row opens that row in 修改.
    shownPhone.clear();
    modals.Then([&](QDialog& window) {
        shownPhone = qv::test::Child<QLineEdit>(window, "edtPhone")->text();
    });
    QTableView* view = Grid()->View();
    // The centre of row 6's address cell, to show that any column opens the row.
    const QPoint cell = view->visualRect(Grid()->Model()->index(6, Column("address"))).center();
    // As a real double click arrives: a press first, then the double click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell);
    EXPECT_EQ(shownPhone, Grid()->DisplayText(6, Column("user_phone")));
    // Three modals in order: an edit, the mall info, then an edit from the double click.
    EXPECT_EQ(modals.Opened(),
              (QStringList{QStringLiteral("frmShEdit"), QStringLiteral("frmMallInfo"),
                           QStringLiteral("frmShEdit")}));
}

TEST_F(ConsoleTest, RowActionsOnAnEmptyGrid) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    Search(QStringLiteral("no such merchant"), false);
    ASSERT_EQ(Grid()->RowCount(), 0);
    qv::test::ModalRecorder modals;
    QString caption;
    modals.Then(
        [&](QDialog& window) { caption = qv::test::Child<QLabel>(window, "lblCaption")->text(); });
    prompts_.Clear();
    // Both row actions on an empty grid ask for a merchant and open nothing.
    Find<QPushButton>("btnEdit")->click();
    Find<QPushButton>("btnMallInfo")->click();
    EXPECT_EQ(prompts_.Texts(),
              (QStringList{QStringLiteral("请选择商户"), QStringLiteral("请选择商户")}));
    EXPECT_TRUE(modals.Opened().isEmpty());
    // 新增 needs no row.
    Find<QPushButton>("btnAdd")->click();
    EXPECT_EQ(modals.Opened(), QStringList{QStringLiteral("frmShEdit")});
    EXPECT_EQ(caption, QStringLiteral("商户新增"));
}

TEST_F(ConsoleTest, SubAgentSearchOnlyResetsTheCounter) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    // Opens the sub-agent page and clicks its search button.
    console::famMain()->btnXjDlClick();
    Find<app::ButtonEdit>("edtXjDlSearch")->Button()->click();
    // Only the shared counter is reset. The merchant grid keeps its 50 rows.
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：0 条"));
    EXPECT_EQ(Grid()->RowCount(), 50);
}

TEST_F(ConsoleTest, CloseSystemEndsTheProgram) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    Find<QPushButton>("btnXt")->click();
    // The close button ends the program through the shell.
    EXPECT_TRUE(shell_->terminated());
}

TEST_F(ConsoleTest, TabFollowsTheScreenAndEveryBoxIsNamed) {
    using qv::test::SpokenName;
    using qv::test::TabChain;
    // The login's boxes have no labels: their placeholders name them.
    EXPECT_EQ(TabChain(*app::famLogin()->edtLogin()), QStringList({"edtLogin", "edtPsw"}));
    EXPECT_EQ(SpokenName(app::famLogin()->edtLogin()), QStringLiteral("手机号码"));
    EXPECT_EQ(SpokenName(app::famLogin()->edtPsw()), QStringLiteral("登录密码"));

    // A control and the name it should be announced by.
    struct Named {
        const char* control;
        const char* name;
    };
    // The role to log in as, the handler that opens the page, the expected tab chain and the names
    // to check.
    struct Page {
        const char* role;
        void (console::TfamMain::*open)();
        QStringList chain;  // from the top bar's first button
        std::vector<Named> named;
    };
    const Page pages[] = {
        {"partner",
         &console::TfamMain::btnShClick,
         {"btnSh", "btnCzJl", "btnXt", "edtSearch", "chkMhSearch", "btnAdd", "btnEdit",
          "btnMallInfo", "btnDel", "btnImport", "Grd_Sh_Info", "chkFy", "edtPageSize",
          "lblPageNext", "lblPageEnd"},
         {{"edtSearch", "手机号,联系人名,公司名称"}, {"edtPageSize", "每页条数"}}},
        {"partner",
         &console::TfamMain::btnXjDlClick,
         {"btnSh", "btnCzJl", "btnXt", "edtXjDlSearch", "chkXjDlMhSearch", "btnXjDlAdd",
          "grdXjDlView", "chkXjDlFy", "edtXjDlPageSize"},
         {{"edtXjDlSearch", "手机号,联系人名,公司名称"}, {"edtXjDlPageSize", "每页条数"}}},
        {"operator",
         &console::TfamMain::btnNbGjClick,
         {"btnSh", "btnCzJl", "btnNbGj", "btnXt", "GrdFwqLst", "btnRfsServerLst",
          "btnUpdateServerDbVer", "chkAllServer", "edtSqlPath", "btnUpLoadSql", "btnOpenPath",
          "edtPlusPath", "btnUpLoadPlugins", "btnOpenPlusPath", "mmMsg"},
         {{"edtSqlPath", "本地sql脚本路径"}, {"edtPlusPath", "本地插件路径"}, {"mmMsg", "日志"}}},
        {"partner",
         &console::TfamMain::btnCzJlClick,
         {"btnSh", "btnCzJl", "btnXt", "edtJlFrom", "edtJlTo", "cbbJlOutcome", "cbbJlOperation",
          "edtJlMerchant", "btnJlQuery", "btnJlReconcile", "btnJlExport", "Grd_Jl", "chkJlFy",
          "edtJlPageSize"},
         {{"edtJlMerchant", "商户手机号"}, {"cbbJlOutcome", "结果"}, {"edtJlFrom", "起始日期"}}},
    };
    // Tracks the role logged in. The first two pages share one login, while the operator and the
    // later partner page each rebuild the shell.
    std::string loggedIn;
    for (const Page& page : pages) {
        SCOPED_TRACE(page.chain.value(2).toStdString());
        if (page.role != loggedIn) {
            // A fresh shell for each login.
            qv::test::WaitIdle();
            // Pending loads end first, and a new shell then gives each login a fresh login frame.
            shell_.reset();
            shell_.emplace();
            ASSERT_NE(LoginAs(page.role), nullptr);
            loggedIn = page.role;
        }
        (console::famMain()->*page.open)();
        qv::test::WaitIdle();
        // The chain is walked from the top bar's first button through the page opened.
        EXPECT_EQ(TabChain(*Find<QWidget>("btnSh")), page.chain);
        for (const Named& n : page.named)
            EXPECT_EQ(SpokenName(Find<QWidget>(n.control)), QString::fromUtf8(n.name)) << n.control;
    }
}

// 批量导入 adds merchants: a world of its own, so that the other tests' counts stay.
class MerchantImportTest : public ConsoleTest {};

// Uses its own world, so the merchants it adds do not change the other suite's counts.
TEST_F(MerchantImportTest, ImportRegistersTheRowsButADuplicatePhoneAndTheListShowsThem) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    // Row 5's phone is reused in the file to force a duplicate.
    const std::string taken = Grid()->DisplayText(5, Column("user_phone")).toStdString();
    // The list shows what the search finds: nothing yet.
    Search(QStringLiteral("1371888"), true);
    // Before the import, the search on the imported numbers' prefix finds nothing.
    ASSERT_EQ(Grid()->RowCount(), 0);
    qv::test::TempDir dir;
    const std::string input = (dir / "商户.csv").string();
    QFile file(QString::fromStdString(input));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A header and three rows, with the middle row carrying the taken phone.
    file.write(QString::fromStdString(
                   "所属行业,手机号码,门店名称,联系人名,主要经营,所属省,所属市,所属区,门店地址\n"
                   "便利店,13718880001,导入一号,张一,日用品,广东省,深圳市,南山区,一路 1 号\n"
                   "便利店," +
                   taken +
                   ",重复,张二,日用品,广东省,深圳市,南山区,二路 2 号\n"
                   "便利店,13718880003,导入三号,张三,日用品,广东省,深圳市,南山区,三路 3 号\n")
                   .toUtf8());
    file.close();
    // The open-file dialog returns the CSV written above.
    app::SetOpenFileHandler(
        [&](const QString&, const QString&) { return QString::fromStdString(input); });

    qv::test::ModalRecorder modals;
    // Drives the import dialog while it is open: load the file, check the preview, run the import,
    // then check each row's outcome.
    modals.Then([&](QDialog& d) {
        auto& dialog = static_cast<bulkui::TfrmBulkImport&>(d);
        qv::test::Child<QPushButton>(d, "btnOpenFile")->click();
        QTableWidget* grid = dialog.grdPreview();
        ASSERT_EQ(grid->rowCount(), 3);
        // The last three preview columns are the check result, the outcome and its reason, so
        // check is columnCount - 3.
        const int check = grid->columnCount() - 3;
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(grid->item(r, check)->text(), QStringLiteral("通过")) << r;
        // Nothing sent by the preview.
        EXPECT_EQ(Grid()->RowCount(), 0);
        qv::test::Child<QPushButton>(d, "btnStart")->click();
        qv::test::WaitIdle();
        EXPECT_EQ(grid->item(0, check + 1)->text(), QStringLiteral("成功"));
        EXPECT_EQ(grid->item(1, check + 1)->text(), QStringLiteral("失败"));
        // The duplicate phone fails with the service's already-registered text.
        EXPECT_EQ(grid->item(1, check + 2)->text(), QStringLiteral("该手机号码已注册"));
        EXPECT_EQ(grid->item(2, check + 1)->text(), QStringLiteral("成功"));
    });
    Find<QPushButton>("btnImport")->click();
    app::SetOpenFileHandler({});
    qv::test::WaitIdle();
    EXPECT_EQ(modals.Opened(), QStringList{QStringLiteral("frmBulkImport")});
    // The summary counts successes, failures, unknown outcomes and rows not run.
    EXPECT_EQ(prompts_.Texts(),
              QStringList{QStringLiteral("成功 2 行，失败 1 行，结果未知 0 行，未执行 0 行")});
    // The list was read again with its search.
    QStringList phones = ColumnTexts("user_phone");
    phones.sort();
    // The list is read again with the fuzzy search and shows the two imported phones, and nothing
    // for the duplicate.
    EXPECT_EQ(phones, (QStringList{QStringLiteral("13718880001"), QStringLiteral("13718880003")}));
    // A home page the file leaves out is the partner's, as the editor shows it.
    cloudsim::Database server(world_->DataDir() / "servers" / app::Session().fwq_ip /
                              "qvUserList.db");
    // Reads the registration straight from the session's server database file in the world.
    cloudsim::Statement s =
        server.Prepare("SELECT main_url FROM reg_info WHERE user_phone = '13718880001'");
    ASSERT_TRUE(s.Step());
    EXPECT_FALSE(app::Session().main_url.empty());
    // The stored home page equals the session's main_url, which is checked to be non-empty.
    EXPECT_EQ(s.Text(0), app::Session().main_url);
}

TEST(BuildColumnListTest, LastColumnFirst) {
    console::TfamMain frame;
    // The 13 columns are listed from the last grid column back to the first: db_name is the last
    // and soft_bb the first.
    EXPECT_EQ(app::BuildColumnList(*frame.cxGrd(), 13).toStdString(),
              "db_name,user_ip,partner_name,partner_phone,bz_memo,last_login_time,creat_time,"
              "nf_money,address,mall_name,user_name,user_phone,soft_bb");
}

}  // namespace
