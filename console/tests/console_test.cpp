// The console against a demo cloud: login as each kind of account, the partner summary and the
// merchant list's search, paging and load-all.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QTest>
#include <optional>

#include "app/frame_switcher.h"
#include "app/login_frame.h"
#include "app/main_window.h"
#include "app/tests/gui_test_support.h"
#include "app/waiting.h"
#include "cloudsim/cloudsim_fixture.h"
#include "console/main_frame.h"
#include "service/remote_sql.h"
#include "service/settings.h"

namespace {

using qv::test::PromptRecorder;
using qv::test::ShellFixture;

// The partner sees 72 merchants of its own and 48 of its sub-partner: 120 in all.
constexpr int kMerchants = 144;

class ConsoleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cloudsim::CloudsimWorld::Options options;
        options.merchantCount = kMerchants;
        world_ = new cloudsim::CloudsimWorld(options);
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }

    ConsoleTest() {
        service::ApplySettings(world_->ToolSettings());
        console::InstallConsole();
        shell_.emplace();
    }
    ~ConsoleTest() override {
        shell_.reset();
        app::SetConsoleLauncher({});
        service::ApplySettings({});
    }

    // Logs in through the login frame; the console when it opened.
    console::TfamMain* LoginAs(const std::string& role) {
        const cloudsim::DemoLogin& login = world_->Login(role);
        app::famLogin()->edtLogin()->setText(QString::fromStdString(login.phone));
        app::famLogin()->edtPsw()->setText(QString::fromStdString(login.password));
        app::famLogin()->pnlLoginClick();
        return console::famMain();
    }

    template <class T>
    T* Find(const char* name) {
        T* widget = console::famMain()->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString Text(const char* name) { return Find<QLabel>(name)->text(); }
    app::QvGrid* Grid() { return console::famMain()->cxGrd(); }
    int Column(const char* field) {
        return Grid()->ColumnIndex(QStringLiteral("Grd_Sh_Info_") + QString::fromUtf8(field));
    }
    void Search(const QString& text, bool fuzzy) {
        Find<QCheckBox>("chkMhSearch")->setChecked(fuzzy);
        Find<app::ButtonEdit>("edtSearch")->setText(text);
        Find<app::ButtonEdit>("edtSearch")->Button()->click();
    }
    // Values of one column over all rows.
    QStringList ColumnTexts(const char* field) {
        QStringList texts;
        for (int r = 0; r < Grid()->RowCount(); ++r)
            texts << Grid()->DisplayText(r, Column(field));
        return texts;
    }

    static cloudsim::CloudsimWorld* world_;
    std::optional<ShellFixture> shell_;
    PromptRecorder prompts_;
};

cloudsim::CloudsimWorld* ConsoleTest::world_ = nullptr;

TEST(MerchantListSqlTest, Statements) {
    const std::string head =
        "select a,b from [zaRorudIdodiv].[dbo].[v_user_list]  where ([partner_phone] = "
        "'139' or isnull([p_user_phone],'')='139')";
    struct Case {
        const char* search;
        bool fuzzy;
        std::string tail;
    };
    const Case cases[] = {
        {"", true, ""},
        {"", false, ""},
        {" 135 ", true,
         " and (user_phone like '%135%' or user_name like '%135%' or mall_name like '%135%')"},
        {" 135 ", false, " and (user_phone = '135' or user_name = '135' or mall_name = '135')"},
        {"O'Brien", false,
         " and (user_phone = 'O''Brien' or user_name = 'O''Brien' or mall_name = 'O''Brien')"},
        {"   ", false, " and (user_phone = '' or user_name = '' or mall_name = '')"},
        {"   ", true, " and (user_phone like '%%' or user_name like '%%' or mall_name like '%%')"},
        {"5_%", true,
         " and (user_phone like '%5_%%' or user_name like '%5_%%' or mall_name like '%5_%%')"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console::MerchantListSql("a,b", "139", c.search, c.fuzzy), head + c.tail)
            << c.search;
    }
    EXPECT_EQ(console::MerchantListSql("a", "1'; drop", "", true),
              "select a from [zaRorudIdodiv].[dbo].[v_user_list]  where ([partner_phone] = "
              "'1''; drop' or isnull([p_user_phone],'')='1''; drop')");
}

TEST_F(ConsoleTest, WrongPasswordStaysOnTheLoginFrame) {
    app::famLogin()->edtLogin()->setText(QString::fromStdString(world_->Login("partner").phone));
    app::famLogin()->edtPsw()->setText(QStringLiteral("wrong"));
    app::famLogin()->pnlLoginClick();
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
    EXPECT_TRUE(Find<QPushButton>("btnSh")->isVisible());
    EXPECT_TRUE(Find<QPushButton>("btnXt")->isVisible());
    EXPECT_FALSE(Find<QPushButton>("btnNbGj")->isVisible());
    EXPECT_FALSE(Find<QPushButton>("btnXjDl")->isVisible());
    EXPECT_FALSE(Grid()->ColumnVisible(Column("user_ip")));
    EXPECT_FALSE(Grid()->ColumnVisible(Column("db_name")));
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
    EXPECT_EQ(Grid()->RowCount(), 50);
    const QStringList times = ColumnTexts("creat_time");
    EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));
    // Hidden columns are still filled.
    EXPECT_FALSE(Grid()->DisplayText(0, Column("user_ip")).isEmpty());
    EXPECT_FALSE(Grid()->DisplayText(0, Column("db_name")).isEmpty());
    EXPECT_EQ(Grid()->FocusedRow(), 0);
    EXPECT_FALSE(app::frmWaiting()->isVisible());

    // The footer: rows loaded and the sum of their fees.
    double fees = 0;
    for (const QString& fee : ColumnTexts("nf_money"))
        fees += fee.toDouble();
    EXPECT_EQ(Grid()->SummaryText(0), QStringLiteral("共：50条"));
    EXPECT_EQ(Grid()->SummaryText(1), QString::number(fees, 'f', 2));
    EXPECT_GT(fees, 0);

    // The paging bar carries fixed texts.
    EXPECT_EQ(Text("lblPgHome"), QStringLiteral("首页"));
    EXPECT_TRUE(Find<QLabel>("lblPgHome")->font().underline());
    EXPECT_EQ(Text("lblPagePre"), QStringLiteral("<<"));
    EXPECT_EQ(Text("lblNowPage"), QStringLiteral("1/1"));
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
    EXPECT_EQ(Grid()->RowCount(), 50);

    Find<QPushButton>("btnNbGj")->click();
    EXPECT_EQ(console::famMain()->pgMain()->currentWidget()->objectName(),
              QStringLiteral("tbNbGj"));
    EXPECT_EQ(console::famMain()->cxGrdFwqList()->RowCount(),
              static_cast<int>(world_->ServerAddresses().size()));
    Find<QPushButton>("btnSh")->click();
    EXPECT_EQ(console::famMain()->pgMain()->currentWidget()->objectName(),
              QStringLiteral("tbShGl"));
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
}

TEST_F(ConsoleTest, ExactAndFuzzySearch) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    const QString phone = Grid()->DisplayText(7, Column("user_phone"));
    const QString name = Grid()->DisplayText(7, Column("user_name"));

    Search(QStringLiteral(" ") + phone + QStringLiteral(" "), false);
    ASSERT_EQ(Grid()->RowCount(), 1);
    EXPECT_EQ(Grid()->DisplayText(0, Column("user_phone")), phone);
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：1 条，1 页"));

    // Part of a phone number: nothing exactly, some rows by part.
    const QString digits = phone.mid(3, 4);
    Search(digits, false);
    EXPECT_EQ(Grid()->RowCount(), 0);
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：0 条"));
    Search(digits, true);
    ASSERT_GE(Grid()->RowCount(), 1);
    for (int r = 0; r < Grid()->RowCount(); ++r) {
        const bool contains = Grid()->DisplayText(r, Column("user_phone")).contains(digits) ||
                              Grid()->DisplayText(r, Column("user_name")).contains(digits) ||
                              Grid()->DisplayText(r, Column("mall_name")).contains(digits);
        EXPECT_TRUE(contains) << r;
    }
    Search(name, false);
    EXPECT_GE(Grid()->RowCount(), 1);
    for (const QString& n : ColumnTexts("user_name"))
        EXPECT_EQ(n, name);
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
}

TEST_F(ConsoleTest, BlankAndQuotedSearchTexts) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    Search(QStringLiteral("   "), false);
    EXPECT_EQ(Grid()->RowCount(), 0);
    Search(QStringLiteral("   "), true);
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：120 条，3 页"));

    // A contact name with a quote, written through the registration service.
    Search(QString(), true);
    const std::string phone = Grid()->DisplayText(3, Column("user_phone")).toStdString();
    std::string result;
    service::ExecRemoteSql(app::Session().token, service::RegistrationServiceUrl(),
                           "update [zaRorudIdodiv].[dbo].[user_list] set user_name = 'O''Brien' "
                           "where user_phone = '" +
                               phone + "'",
                           result);
    ASSERT_EQ(result, "sucess");
    // Enter in the search box searches as 查询 does.
    Find<QCheckBox>("chkMhSearch")->setChecked(false);
    Find<app::ButtonEdit>("edtSearch")->setText(QStringLiteral("O'Brien"));
    QTest::keyClick(Find<app::ButtonEdit>("edtSearch"), Qt::Key_Return);
    ASSERT_EQ(Grid()->RowCount(), 1);
    EXPECT_EQ(Grid()->DisplayText(0, Column("user_phone")).toStdString(), phone);
    Search(QStringLiteral("'Bri"), true);
    EXPECT_EQ(Grid()->RowCount(), 1);
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
}

TEST_F(ConsoleTest, LoadAllAnsweredNoKeepsTheFirstPage) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    // A page-size box left empty counts as 50.
    Find<QSpinBox>("edtPageSize")->findChild<QLineEdit*>()->clear();
    Find<QCheckBox>("chkFy")->setChecked(false);
    prompts_.SetNextAnswer(QMessageBox::No);
    Search(QString(), true);
    ASSERT_EQ(prompts_.Shown().size(), 1u);
    EXPECT_EQ(prompts_.Shown()[0].caption, QStringLiteral("温馨提示"));
    EXPECT_EQ(prompts_.Shown()[0].icon, QMessageBox::Information);
    EXPECT_EQ(prompts_.Shown()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(prompts_.Shown()[0].text,
              QStringLiteral("请注意:加载全部数据将需要较长时间等待，是否继续？"));
    EXPECT_TRUE(Find<QCheckBox>("chkFy")->isChecked());
    EXPECT_EQ(Grid()->RowCount(), 50);
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：120 条，3 页"));
}

TEST_F(ConsoleTest, LoadAllAnsweredYesLoadsEveryPage) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    QStringList hints;
    QObject::connect(app::frmWaiting(), &app::TfrmWaiting::hintChanged,
                     [&](const QString& hint) { hints << hint; });
    Find<QCheckBox>("chkFy")->setChecked(false);
    prompts_.SetNextAnswer(QMessageBox::Yes);
    Search(QString(), true);
    EXPECT_EQ(hints,
              (QStringList{QStringLiteral("1/1"), QStringLiteral("2/3"), QStringLiteral("3/3")}));
    EXPECT_EQ(Grid()->RowCount(), 120);
    EXPECT_EQ(console::famMain()->pvNowPage(), 3);
    EXPECT_FALSE(Find<QCheckBox>("chkFy")->isChecked());
    EXPECT_EQ(Grid()->SummaryText(0), QStringLiteral("共：120条"));
    const QStringList phones = ColumnTexts("user_phone");
    EXPECT_EQ(QSet<QString>(phones.begin(), phones.end()).size(), 120);
    EXPECT_FALSE(app::frmWaiting()->isVisible());

    // A larger page holds everything at once: no question beyond the first page is needed.
    Find<QCheckBox>("chkFy")->setChecked(true);
    Find<QSpinBox>("edtPageSize")->setValue(200);
    Search(QString(), true);
    EXPECT_EQ(Grid()->RowCount(), 120);
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：120 条，1 页"));
}

TEST_F(ConsoleTest, FailedFetchIsShownAndLeavesTheGridEmpty) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    service::ServiceSettings unreachable = world_->ToolSettings();
    unreachable.serviceHost = "127.0.0.254";
    service::ApplySettings(unreachable);
    Search(QString(), true);
    ASSERT_EQ(prompts_.Texts().size(), 1);
    EXPECT_TRUE(prompts_.Texts()[0].startsWith(QStringLiteral("查询数据失败：")))
        << prompts_.Texts()[0].toStdString();
    EXPECT_EQ(Grid()->RowCount(), 0);
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：0 条"));
    EXPECT_FALSE(app::frmWaiting()->isVisible());
}

TEST_F(ConsoleTest, SubAgentSearchOnlyResetsTheCounter) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    console::famMain()->btnXjDlClick();
    Find<app::ButtonEdit>("edtXjDlSearch")->Button()->click();
    EXPECT_EQ(Text("lblFyInfo"), QStringLiteral("共：0 条"));
    EXPECT_EQ(Grid()->RowCount(), 50);
}

TEST_F(ConsoleTest, CloseSystemEndsTheProgram) {
    ASSERT_NE(LoginAs("partner"), nullptr);
    Find<QPushButton>("btnXt")->click();
    EXPECT_TRUE(shell_->terminated());
}

TEST(BuildColumnListTest, LastColumnFirst) {
    console::TfamMain frame;
    EXPECT_EQ(console::BuildColumnList(*frame.cxGrd(), 13).toStdString(),
              "db_name,user_ip,partner_name,partner_phone,bz_memo,last_login_time,creat_time,"
              "nf_money,address,mall_name,user_name,user_phone,soft_bb");
}

}  // namespace
