// 操作记录 against a demo cloud: the journal's entries listed, filtered, highlighted, shown whole,
// exported and reconciled.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <optional>

#include "app/login_frame.h"
#include "app/main_window.h"
#include "app/tests/gui_test_support.h"
#include "app/write_journal.h"
#include "cloudsim/cloudsim_fixture.h"
#include "console/main_frame.h"
#include "journal/journal.h"
#include "platform/client_dataset.h"
#include "reconcile/cloud_records.h"
#include "service/data_set_fetch.h"
#include "service/settings.h"
#include "testsupport/temp_dir.h"

namespace {

using journal::Outcome;

// Each test gets its own journal file in a temporary directory and a console logged in as the
// partner; the simulated cloud is built once and shared by the whole suite through the static
// pointer.
class JournalPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = new cloudsim::CloudsimWorld(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    // The old QVREG_JOURNAL value is kept so the destructor can restore it; the variable is set
    // before settings, console install and login, so every write in the test goes to the temporary
    // file.
    JournalPageTest() : previousJournal_(qgetenv("QVREG_JOURNAL")) {
        setenv("QVREG_JOURNAL", (dir_ / "journal.sqlite3").c_str(), 1);
        service::ApplySettings(world_->ToolSettings());
        console::InstallConsole();
        shell_.emplace();
        const cloudsim::DemoLogin& login = world_->Login("partner");
        app::famLogin()->edtLogin()->setText(QString::fromStdString(login.phone));
        app::famLogin()->edtPsw()->setText(QString::fromStdString(login.password));
        app::famLogin()->pnlLoginClick();
        // The login click is followed by WaitIdle so the main frame exists before it is checked.
        qv::test::WaitIdle();
        EXPECT_FALSE(console::famMain().isNull());
        // Prompts raised during login are dropped, so later counts include only prompts the test
        // triggers.
        prompts_.Clear();
    }
    ~JournalPageTest() override {
        // A load still in flight ends before the windows it fills go.
        qv::test::WaitIdle();
        shell_.reset();
        app::SetConsoleLauncher({});
        service::ApplySettings({});
        // The write journal is closed before the variable that named its file is restored.
        app::CloseWriteJournal();
        qputenv("QVREG_JOURNAL", previousJournal_);
    }

    // An entry of the partner's, as a write left it.
    std::int64_t Add(const char* operation, const std::string& target,
                     std::vector<journal::Change> changes, Outcome outcome) {
        // Opens the journal at JournalPath(), which follows QVREG_JOURNAL. Add then calls Begin
        // and Complete on the same entry with the given outcome and a fixed message, and returns
        // the id read from the entry after Begin.
        std::string error;
        auto j = journal::Journal::Open(journal::JournalPath(), error);
        EXPECT_TRUE(j) << error;
        journal::Entry e;
        e.user = world_->Login("partner").phone;
        e.source = journal::kSourceConsole;
        e.operation = operation;
        e.target = target;
        e.changes = std::move(changes);
        EXPECT_TRUE(j->Begin(e));
        EXPECT_TRUE(j->Complete(e.id, outcome, "未收到应答"));
        return e.id;
    }

    console::JournalPage* Page() { return console::famMain()->tbCzJl(); }
    app::QvGrid* Grid() { return Page()->cxGrdJl(); }
    // Column names are prefixed with "Grd_Jl_", so "outcome" reads column "Grd_Jl_outcome".
    QString Cell(int row, const char* column) {
        return Grid()->DisplayText(
            row, Grid()->ColumnIndex(QStringLiteral("Grd_Jl_") + QString::fromUtf8(column)));
    }

    static cloudsim::CloudsimWorld* world_;
    QByteArray previousJournal_;
    qv::test::TempDir dir_;
    std::optional<qv::test::ShellFixture> shell_;
    qv::test::PromptRecorder prompts_;
};

cloudsim::CloudsimWorld* JournalPageTest::world_ = nullptr;

TEST_F(JournalPageTest, ListsFiltersHighlightsShowsAndReconcilesTheEntries) {
    const service::PartnerSession session = app::Session();
    const std::string phone = world_->Login("partner").phone;
    // A merchant of the partner's and one of its stores, as the cloud has them.
    std::string merchantPhone;
    {
        platform::ClientDataSet ds;
        std::string msg;
        // Takes the first merchant listed under the partner's phone; the test stops if the cloud
        // returns none.
        service::FetchDataSet("jwGetCds", service::DataServiceUrl(),
                              "select user_phone from [zaRorudIdodiv].[dbo].[v_user_list] where "
                              "[partner_phone] = '" +
                                  phone + "'",
                              ds, "N", "1", "1", "getdate()", msg);
        ASSERT_GT(ds.RecordCount(), 0) << msg;
        merchantPhone = ds.Fields(0).AsString();
    }
    const auto merchant = reconcile::ReadMerchant(session, merchantPhone).record;
    const auto stores = reconcile::ReadStores(merchant).record;
    ASSERT_FALSE(stores.empty());
    // The first store's code and name are taken as the cloud has them, so the edit entry below
    // matches what reconciling will find.
    const auto& [code, store] = *stores.begin();

    // There are three entries: a completed register, an unknown edit whose new name is the store's
    // current name, and an unknown add of store 00019999, which the cloud lacks.
    Add(journal::kMerchantRegister, "13912345678", {{"门店名称", "", "某店", false}}, Outcome::kOk);
    const auto landed = Add(journal::kStoreEdit, merchantPhone + "/" + code,
                            {{"门店名称", "旧名", store.name, true}}, Outcome::kUnknown);
    const auto lost = Add(journal::kStoreAdd, merchantPhone + "/00019999",
                          {{"门店编码", "", "00019999", false}}, Outcome::kUnknown);

    console::famMain()->btnCzJlClick();
    EXPECT_EQ(console::famMain()->pgMain()->currentWidget(), Page());
    ASSERT_EQ(Grid()->RowCount(), 3);
    // Rows are newest first: row 0 is the add, row 1 is the edit and row 2 is the register. Only
    // the two unknown outcomes are highlighted.
    EXPECT_EQ(Cell(0, "id"), QString::number(lost));  // newest first
    EXPECT_EQ(Cell(0, "outcome"), QStringLiteral("结果未知"));
    EXPECT_EQ(Cell(1, "changes"), QString::fromStdString("门店名称: 旧名 → " + store.name));
    EXPECT_TRUE(Page()->RowHighlighted(0));
    EXPECT_TRUE(Page()->RowHighlighted(1));
    EXPECT_FALSE(Page()->RowHighlighted(2));
    EXPECT_EQ(Grid()->SummaryText(0), QStringLiteral("共：3条"));

    // Filters.
    Page()->cbbJlOutcome()->setCurrentIndex(
        Page()->cbbJlOutcome()->findData(QStringLiteral("unknown")));
    // The unknown filter keeps the add and the edit. Setting index 0 then clears that filter
    // before the merchant and operation filters narrow the list to the edit alone.
    Page()->btnJlQueryClick();
    EXPECT_EQ(Grid()->RowCount(), 2);
    Page()->cbbJlOutcome()->setCurrentIndex(0);
    Page()->edtJlMerchant()->setText(QString::fromStdString(merchantPhone));
    Page()->cbbJlOperation()->setCurrentIndex(
        Page()->cbbJlOperation()->findData(QStringLiteral("store.edit")));
    Page()->btnJlQueryClick();
    ASSERT_EQ(Grid()->RowCount(), 1);
    EXPECT_EQ(Cell(0, "id"), QString::number(landed));
    Page()->cbbJlOperation()->setCurrentIndex(0);
    Page()->edtJlMerchant()->clear();
    // A from-date of tomorrow excludes every entry; yesterday brings all three back.
    Page()->edtJlFrom()->setDate(QDate::currentDate().addDays(1));
    Page()->btnJlQueryClick();
    EXPECT_EQ(Grid()->RowCount(), 0);
    Page()->edtJlFrom()->setDate(QDate::currentDate().addDays(-1));
    Page()->btnJlQueryClick();
    ASSERT_EQ(Grid()->RowCount(), 3);

    // A double click shows the entry whole.
    emit Grid()->cellDoubleClicked(1, 0);
    // Double-clicking row 1, the edit, raises one prompt that holds its change and operation code.
    ASSERT_EQ(prompts_.Texts().size(), 1);
    EXPECT_TRUE(prompts_.Texts()[0].contains(QString::fromStdString("旧名 → " + store.name)));
    EXPECT_TRUE(prompts_.Texts()[0].contains(QStringLiteral("store.edit")));
    prompts_.Clear();

    // 核对: the edit is there, the add is not.
    console::famMain()->findChild<QPushButton*>(QStringLiteral("btnJlReconcile"))->click();
    // WaitIdle lets the reconcile finish before its prompt and the rows are checked.
    qv::test::WaitIdle();
    ASSERT_EQ(prompts_.Texts().size(), 1);
    EXPECT_TRUE(prompts_.Texts()[0].contains(QStringLiteral("已生效 1 条，未生效 1 条")))
        << prompts_.Texts()[0].toStdString();
    // The add, not found in the cloud, becomes failed and loses its highlight. The edit becomes a
    // success and gets a reconciled value.
    EXPECT_EQ(Cell(0, "outcome"), QStringLiteral("失败"));
    EXPECT_EQ(Cell(1, "outcome"), QStringLiteral("成功"));
    EXPECT_FALSE(Cell(1, "reconciled").isEmpty());
    EXPECT_FALSE(Page()->RowHighlighted(0));
    prompts_.Clear();

    // 导出, as the merchant list exports.
    const QString path = QString::fromStdString((dir_ / "操作记录.xlsx").string());
    // The save dialog is replaced by a handler that returns the temporary path. It is cleared
    // right after the click so no later code gets the fixed path.
    app::SetSaveFileHandler(
        [path](const QString&, const QString&, const QString&) { return path; });
    console::famMain()->findChild<QPushButton*>(QStringLiteral("btnJlExport"))->click();
    app::SetSaveFileHandler({});
    EXPECT_TRUE(QFile::exists(path));
    // value(0) yields an empty string when no prompt was raised, so the check fails instead of
    // indexing out of range.
    EXPECT_TRUE(prompts_.Texts().value(0).startsWith(QStringLiteral("已导出 3 条")))
        << prompts_.Texts().value(0).toStdString();
}

TEST_F(JournalPageTest, PagesThroughALongJournal) {
    // 120 entries at 50 per page give 3 pages, and the last page holds 120 - 100 = 20 rows.
    for (int i = 0; i < 120; ++i)
        Add(journal::kStoreAdd, "13800000001/" + std::to_string(10000 + i), {}, Outcome::kOk);
    console::famMain()->btnCzJlClick();
    EXPECT_EQ(Grid()->RowCount(), 50);
    EXPECT_EQ(Page()->Paging()->lblNowPage()->text(), QStringLiteral("1/3"));
    Page()->lblPageEndClick();
    EXPECT_EQ(Grid()->RowCount(), 20);
    EXPECT_EQ(Page()->Paging()->lblNowPage()->text(), QStringLiteral("3/3"));
    Page()->lblPagePreClick();
    EXPECT_EQ(Page()->Paging()->lblNowPage()->text(), QStringLiteral("2/3"));
    // Page 2 starts at the 51st newest entry. The newest is i = 119, so this one is i = 69, with
    // target 10000 + 69 = 10069.
    EXPECT_EQ(Cell(0, "target"), QStringLiteral("13800000001/10069"));
}

}  // namespace
