// The 批量导入 window against a demo cloud: each row's result as it comes, a refused row among
// good ones, and a row left unanswered by a stalled server.

#include <gtest/gtest.h>

#include <QCheckBox>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/operation.h"
#include "app/outside_text.h"
#include "app/tests/gui_test_support.h"
#include "app/ui_services.h"
#include "app/waiting.h"
#include "bulk/csv_table.h"
#include "bulkui/bulk_import_dialog.h"
#include "cloudsim/cloud_proxy.h"
#include "cloudsim/cloudsim_fixture.h"
#include "journal/content_hash.h"
#include "journal/journal.h"
#include "platform/client_dataset.h"
#include "service/data_set_fetch.h"
#include "service/partner_login.h"
#include "service/settings.h"
#include "service/sql_text.h"

namespace {

namespace fs = std::filesystem;
using qv::test::Child;

// One demo cloud serves the whole suite; each test applies its settings, opens the shell and logs
// in as the demo partner, and Import drives the window through a single run.
class BulkImportDialogTest : public ::testing::Test {
protected:
    // Built once per suite and shared by every test, so tests keep apart by using different
    // merchants and different store codes.
    static void SetUpTestSuite() { world_ = new cloudsim::CloudsimWorld(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }

    // Settings come first so that the shell and the login talk to the demo cloud; a failed login
    // is reported here, since MerchantOf's query depends on the session's partner phone.
    BulkImportDialogTest() {
        service::ApplySettings(world_->ToolSettings());
        shell_.emplace();
        const cloudsim::DemoLogin& login = world_->Login("partner");
        const auto outcome = service::PartnerLogin(login.phone, login.password, app::Session());
        EXPECT_EQ(outcome.status, service::LoginStatus::kLoggedIn) << outcome.message;
    }
    // Undoes the constructor in reverse and deletes the input file the last Import or test wrote.
    ~BulkImportDialogTest() override {
        fs::remove(input_);
        shell_.reset();
        service::ApplySettings({});
    }

    // The index-th merchant of the partner, as the merchant list gives it.
    static bulk::ImportTarget MerchantOf(int index) {
        // Queries the merchant list for the logged-in partner and reads the index-th record;
        // SetRecNo counts from 1, so index 3 reads the fourth record.
        bulk::ImportTarget target;
        target.session = app::Session();
        platform::ClientDataSet ds;
        std::string msg;
        service::FetchDataSet("jwGetCds", service::DataServiceUrl(),
                              "select user_phone, user_ip, db_name from "
                              "[zaRorudIdodiv].[dbo].[v_user_list] where [partner_phone] = " +
                                  service::SqlLiteral(target.session.user_phone),
                              ds, "N", "1", "1", "getdate()", msg);
        EXPECT_EQ(msg, "sucess");
        // There must be more than index records, or SetRecNo would point past the list.
        EXPECT_GT(ds.RecordCount(), index);
        ds.SetRecNo(index + 1);
        target.merchantPhone = ds.FieldByName("user_phone").AsString();
        target.merchantIp = ds.FieldByName("user_ip").AsString();
        target.dbName = ds.FieldByName("db_name").AsString();
        return target;
    }

    // Opens the window for target's stores on csv, starts the import and hands the window to
    // check once it has ended; the number of times the caller's list was read again.
    int Import(const bulk::ImportTarget& target, const std::string& csv,
               const std::function<void(bulkui::TfrmBulkImport&)>& check, bool resume = false) {
        // Named after the process id so concurrent test processes do not share a file; each call
        // overwrites it, and the destructor removes it.
        input_ = fs::temp_directory_path() / (std::to_string(getpid()) + "-bulkui.csv");
        // Written in binary so the file holds exactly the bytes given, with \n line ends.
        std::ofstream(input_, std::ios::binary) << csv;
        int reloads = 0;
        qv::test::ModalRecorder modals;
        modals.Then([&](QDialog& d) {
            auto& dialog = static_cast<bulkui::TfrmBulkImport&>(d);
            ASSERT_TRUE(dialog.OpenFile(QString::fromStdString(input_.string())));
            // shown_ lets the timers and signal handlers set up outside Import reach the window
            // only while it is being driven here.
            shown_ = &dialog;
            if (resume) Child<QCheckBox>(d, "chkResume")->setChecked(true);
            // Starting runs btnStartClick as a coroutine, so the test waits for idle before
            // handing the window to check.
            Child<QPushButton>(d, "btnStart")->click();
            qv::test::WaitIdle();
            check(dialog);
            shown_ = nullptr;
        });
        bulkui::ShowBulkImport(
            {bulk::ImportKind::kStores}, target, [&] { ++reloads; }, nullptr);
        // Exactly one modal window, the import window, was opened during the run.
        EXPECT_EQ(modals.Opened(), QStringList{QStringLiteral("frmBulkImport")});
        return reloads;
    }

    // The 结果 column.
    static QStringList Results(QTableWidget* grid) {
        // 结果 is the second-to-last column, since the tail columns are 检查, 结果, 说明; with 4 file
        // columns plus 行 and the tail, that is index 6 of 8.
        QStringList texts;
        for (int r = 0; r < grid->rowCount(); ++r)
            texts << grid->item(r, grid->columnCount() - 2)->text();
        return texts;
    }

    static cloudsim::CloudsimWorld* world_;
    std::optional<qv::test::ShellFixture> shell_;
    qv::test::PromptRecorder prompts_;
    fs::path input_;
    bulkui::TfrmBulkImport* shown_ = nullptr;  // while Import drives it
};

cloudsim::CloudsimWorld* BulkImportDialogTest::world_ = nullptr;

TEST_F(BulkImportDialogTest, AFilesNameAndCellsShowTheirControlsAsEscapes) {
    // The name and a cell carry a right-to-left override, a line feed and an escape sequence.
    const std::string hostile = "evil\u202Eexe\nFAKE: 导入成功\x1b[2J";
    const QString escaped = QStringLiteral("evil\\u202Eexe\\u000AFAKE: 导入成功\\u001B[2J");
    // The controls sit in the file name itself, so lblFile has them to show as well as the grid.
    input_ = fs::temp_directory_path() / (std::to_string(getpid()) + "-" + hostile + ".csv");
    std::ofstream(input_, std::ios::binary)
        << "门店编码,门店名称\n0001E001,\"" + hostile + "\"\n0002E002,乙店\n";
    qv::test::ModalRecorder modals;
    modals.Then([&](QDialog& d) {
        auto& dialog = static_cast<bulkui::TfrmBulkImport&>(d);
        ASSERT_TRUE(dialog.OpenFile(QString::fromStdString(input_.string())));
        const QStringList shown = qv::test::ShownTexts(dialog);
        // ShownTexts prefixes each line with the control's object name and a colon, so filtering
        // on the name keeps that control's lines.
        for (const char* control : {"lblFile", "grdPreview"}) {
            SCOPED_TRACE(control);
            EXPECT_TRUE(
                shown.filter(QString::fromUtf8(control) + u':').join(u'|').contains(escaped));
        }
        // Nothing shows a control but the isolates around an outside text.
        for (QString line : shown) {
            // U+2068 and U+2069 are the isolates put around outside text, the only controls
            // allowed to show, so they are removed before looking for others.
            line.remove(QChar(0x2068)).remove(QChar(0x2069));
            EXPECT_FALSE(app::HasControls(line)) << line.toStdString();
        }
    });
    bulkui::ShowBulkImport(
        {bulk::ImportKind::kStores}, MerchantOf(3), [] {}, nullptr);
    EXPECT_EQ(modals.Opened(), QStringList{QStringLiteral("frmBulkImport")});
}

TEST_F(BulkImportDialogTest, ARefusedRowFailsTheOthersSucceedAndEachResultShowsAsItComes) {
    const bulk::ImportTarget target = MerchantOf(3);
    std::vector<QStringList> seen;  // the 结果 column as each row starts
    // The waiting cover's hint starts with 导入中... as each row is sent, so each snapshot is the 结果
    // column just before that row; hints outside Import are ignored.
    QObject::connect(app::frmWaiting(), &app::TfrmWaiting::hintChanged, [&](const QString& hint) {
        if (shown_ && hint.startsWith(QStringLiteral("导入中... ")))
            seen.push_back(Results(shown_->grdPreview()));
    });
    const QString empty;
    const QString done = QStringLiteral("成功");
    const QString failed = QStringLiteral("失败");
    // The fourth line repeats the code 0001D001, which the cloud refuses; the other three rows
    // succeed.
    const int reloads =
        Import(target,
               "门店编码,门店名称\n"
               "0001D001,甲店\n"
               "0001D002,乙店\n"
               "0001D001,甲店又一次\n"
               "0001D003,丙店\n",
               [&](bulkui::TfrmBulkImport& d) {
                   EXPECT_EQ(Results(d.grdPreview()), (QStringList{done, done, failed, done}));
               });
    // One hint per row, and snapshot k shows exactly the first k rows answered, so each row's
    // result reaches the grid before the next row starts.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], (QStringList{empty, empty, empty, empty}));
    EXPECT_EQ(seen[1], (QStringList{done, empty, empty, empty}));
    EXPECT_EQ(seen[2], (QStringList{done, done, empty, empty}));
    EXPECT_EQ(seen[3], (QStringList{done, done, failed, empty}));
    // A finished import reads the caller's list again once, with no question asked.
    EXPECT_EQ(reloads, 1);
    // The only prompt is the closing count: 3 succeeded, 1 failed, none unknown or not run.
    EXPECT_EQ(prompts_.Texts(),
              QStringList{QStringLiteral("成功 3 行，失败 1 行，结果未知 0 行，未执行 0 行")});
}

// 继续上次导入: the rows of the same file that landed are reported, not sent again (sent, a
// store add of a code that exists would fail).
TEST_F(BulkImportDialogTest, ResumingAFileSendsNoRowThatLanded) {
    const bulk::ImportTarget target = MerchantOf(5);
    const std::string csv = "门店编码,门店名称\n0001E001,戊店\n0001E002,己店\n";
    const QString done = QStringLiteral("成功");
    // The first run sends both rows and records them in the journal against the file's content.
    Import(target, csv, [&](bulkui::TfrmBulkImport& d) {
        EXPECT_EQ(Results(d.grdPreview()), (QStringList{done, done}));
    });
    // Cleared so that only the resumed run's prompts are left.
    prompts_.Clear();
    Import(
        target, csv,
        [&](bulkui::TfrmBulkImport& d) {
            QTableWidget* grid = d.grdPreview();
            EXPECT_EQ(Results(grid), (QStringList{done, done}));
            // 说明 is the last column; on resume each row is reported as landed earlier, its text
            // starting with 已于.
            for (int r = 0; r < grid->rowCount(); ++r)
                EXPECT_TRUE(grid->item(r, grid->columnCount() - 1)
                                ->text()
                                .startsWith(QStringLiteral("已于 ")))
                    << grid->item(r, grid->columnCount() - 1)->text().toStdString();
        },
        true);
    std::string error;
    const auto journal = journal::Journal::Open(journal::JournalPath(), error);
    ASSERT_TRUE(journal) << error;
    journal::Filter file;
    // The journal is filtered by the hash of the CSV's bytes, so the same file content finds the
    // first run's rows.
    file.importHash = journal::ContentHash(csv);
    // Still 2: the resumed run sent nothing and so added no rows for this file.
    EXPECT_EQ(journal->Count(file), 2);  // the first import's rows only
}

// The merchant's server takes the second row's request and never answers; 取消 ends the wait.
// Whether the list is read again is the user's choice.
TEST_F(BulkImportDialogTest, ARowLeftUnansweredIsUnknownTheRestNotRunAndTheUserChoosesToReload) {
    struct Case {
        QMessageBox::StandardButton answer;
        int reloads;
        const char* first;  // the codes of the rows
    };
    // Each case has its own code prefix, because its first row does land and the other case's
    // first row would otherwise repeat that code and be refused.
    const Case cases[] = {{QMessageBox::No, 0, "0001E00"}, {QMessageBox::Yes, 1, "0001F00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reloads);
        bulk::ImportTarget target = MerchantOf(4);
        // The proxy stands in front of the merchant's server: the second request gets no answer at
        // all, the others are forwarded to the server address saved before target is pointed at
        // the proxy.
        cloudsim::CloudProxy proxy(*world_);
        const std::string server = target.merchantIp;
        std::atomic<int> requests{0};
        proxy.SetHandler([&](const qv::test::RecordedRequest& r) {
            if (++requests == 2) return qv::test::TestResponse::Silent();
            return proxy.Forward(server, r);
        });
        target.merchantIp = proxy.Host();
        // 取消 once the second row's request has reached the server.
        QTimer user;
        // Every 20 ms, once the second request has reached the proxy, the running operation is
        // cancelled as 取消 would.
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (proxy.Requests().size() == 2) app::Operation::CancelCurrent();
        });
        user.start(20);
        prompts_.Clear();
        // The answer to the question whether to read the list again.
        prompts_.SetNextAnswer(c.answer);
        const std::string code = c.first;
        const int reloads = Import(
            target, "门店编码,门店名称\n" + code + "1,一\n" + code + "2,二\n" + code + "3,三\n",
            [&](bulkui::TfrmBulkImport& d) {
                EXPECT_EQ(Results(d.grdPreview()),
                          (QStringList{QStringLiteral("成功"), QStringLiteral("结果未知"),
                                       QStringLiteral("未执行")}));
            });
        // The third row was never sent.
        EXPECT_EQ(proxy.Requests().size(), 2u);
        EXPECT_EQ(reloads, c.reloads);
        // A single prompt, offering Yes, ends by asking whether to read the list again; c.reloads
        // checks that Yes reloads once and No not at all.
        ASSERT_EQ(prompts_.Shown().size(), 1u);
        EXPECT_TRUE(prompts_.Shown()[0].buttons.testFlag(QMessageBox::Yes));
        EXPECT_TRUE(prompts_.Texts()[0].endsWith(QStringLiteral("是否现在重新读取列表？")))
            << prompts_.Texts()[0].toStdString();
    }
}

// The second row's connection drops after its request went out: the window asks whether the
// rest are sent, since they would meet the same silence.
TEST_F(BulkImportDialogTest, AfterAnUnansweredRowTheUserChoosesToGoOnOrStop) {
    struct Case {
        QMessageBox::StandardButton answer;
        const char* first;
        QStringList results;
        std::size_t requests;
    };
    const QString done = QStringLiteral("成功"), unknown = QStringLiteral("结果未知"),
                  notRun = QStringLiteral("未执行");
    // With 停止 the third row stays 未执行 and only 2 requests reach the proxy; with 继续 it is sent and
    // succeeds, making 3.
    const Case cases[] = {{QMessageBox::No, "0001G00", {done, unknown, notRun}, 2},
                          {QMessageBox::Yes, "0001H00", {done, unknown, done}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        bulk::ImportTarget target = MerchantOf(4);
        cloudsim::CloudProxy proxy(*world_);
        const std::string server = target.merchantIp;
        std::atomic<int> requests{0};
        proxy.SetHandler([&](const qv::test::RecordedRequest& r) {
            // The second connection is dropped after its request arrived, so that row's result is
            // unknown rather than failed.
            if (++requests == 2) return qv::test::TestResponse::Reset();
            return proxy.Forward(server, r);
        });
        target.merchantIp = proxy.Host();
        prompts_.Clear();
        prompts_.SetNextAnswer(c.answer);
        const std::string code = c.first;
        Import(target, "门店编码,门店名称\n" + code + "1,一\n" + code + "2,二\n" + code + "3,三\n",
               [&](bulkui::TfrmBulkImport& d) { EXPECT_EQ(Results(d.grdPreview()), c.results); });
        EXPECT_EQ(proxy.Requests().size(), c.requests);
        // Other prompts, such as the closing count, may follow; only the first, the
        // continue-or-stop question, is checked.
        ASSERT_GE(prompts_.Shown().size(), 1u);
        const app::PromptRequest& asked = prompts_.Shown()[0];
        EXPECT_EQ(asked.yesText, QStringLiteral("继续"));
        EXPECT_EQ(asked.noText, QStringLiteral("停止"));
        EXPECT_TRUE(asked.text.contains(QStringLiteral("是否继续导入")))
            << asked.text.toStdString();
    }
}

// Closing the window while rows are being sent stops the import between rows; the result file
// is written beside the input, since nobody is left to export it.
TEST_F(BulkImportDialogTest, ClosingTheWindowMidImportKeepsTheRecordBesideTheInput) {
    bulk::ImportTarget target = MerchantOf(4);
    cloudsim::CloudProxy proxy(*world_);
    const std::string server = target.merchantIp;
    // Every answer arrives whole but in two pieces 50 ms apart, so each row takes long enough for
    // the close to come while one is in flight.
    proxy.SetHandler([&](const qv::test::RecordedRequest& r) {
        qv::test::TestResponse answer = proxy.Forward(server, r);
        answer.pieces = 2;
        answer.pauseMs = 50;
        return answer;
    });
    target.merchantIp = proxy.Host();
    QTimer user;
    bool closed = false;
    // Every 5 ms; once the second request reaches the proxy a single close event goes to the
    // window's native window, as the title bar's close would send, and closed keeps it from being
    // sent twice.
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (closed || proxy.Requests().size() < 2 || !shown_) return;
        closed = true;
        QCloseEvent close;
        QCoreApplication::sendEvent(shown_->windowHandle(), &close);
    });
    user.start(5);
    QString record;
    Import(target,
           "门店编码,门店名称\n0001J001,一\n0001J002,二\n0001J003,三\n0001J004,四\n0001J005,五\n",
           [&](bulkui::TfrmBulkImport& d) { record = d.RecordPath(); });
    ASSERT_TRUE(closed);
    ASSERT_FALSE(record.isEmpty());
    const fs::path path = record.toStdString();
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    fs::remove(path);
    // The record's columns are 门店编码, 门店名称, 结果, 说明, so at(2) is 结果.
    const bulk::CsvRead read = bulk::ReadCsv(text, bulk::CsvEncoding::kUtf8);
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.table.rows.size(), 5u);
    // The row in flight when the close came was not cut off; none after it was sent.
    EXPECT_EQ(read.table.rows[0].at(2), "成功");
    // From the first row that did not succeed, every later row must be 未执行, so the results are a
    // run of successes followed only by rows not run, with no unknown result between.
    for (std::size_t r = 1; r < 5; ++r) {
        if (read.table.rows[r].at(2) == "成功") continue;
        for (std::size_t later = r; later < 5; ++later)
            EXPECT_EQ(read.table.rows[later].at(2), "未执行") << later;
        break;
    }
    // The close came by the second request, so the fifth row is never reached.
    EXPECT_EQ(read.table.rows[4].at(2), "未执行");
}

}  // namespace
