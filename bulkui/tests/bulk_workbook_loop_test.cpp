// The 批量导入 window's Excel loop against a demo cloud, pressed as a reseller would: a workbook
// typed in openpyxl with a refused row and a row that fails its check, 导出失败行 to a workbook,
// the rows mended there and imported again; 导出结果 as CSV and as a workbook; 下载模板 for
// every kind. Saved files are read back by our reader and by openpyxl, which no one here wrote.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/tests/gui_test_support.h"
#include "app/ui_services.h"
#include "bulk/import_columns.h"
#include "bulk/table_source.h"
#include "bulkui/bulk_import_dialog.h"
#include "cloudsim/cloudsim_fixture.h"
#include "platform/client_dataset.h"
#include "service/data_set_fetch.h"
#include "service/partner_login.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv::test::Child;

class BulkWorkbookLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = new cloudsim::CloudsimWorld(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }

    BulkWorkbookLoopTest() {
        service::ApplySettings(world_->ToolSettings());
        shell_.emplace();
        const cloudsim::DemoLogin& login = world_->Login("partner");
        const auto outcome = service::PartnerLogin(login.phone, login.password, app::Session());
        EXPECT_EQ(outcome.status, service::LoginStatus::kLoggedIn) << outcome.message;
        // Every file dialog answers with the next path the test names.
        app::SetSaveFileHandler([this](const QString&, const QString& suggested, const QString&) {
            suggested_ = suggested;
            return QString::fromStdString(saveTo_.string());
        });
    }
    ~BulkWorkbookLoopTest() override {
        app::SetSaveFileHandler({});
        shell_.reset();
        service::ApplySettings({});
    }

    // The first merchant of the partner, as the merchant list gives it.
    static bulk::ImportTarget FirstMerchant() {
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
        EXPECT_GT(ds.RecordCount(), 0);
        ds.SetRecNo(1);
        target.merchantPhone = ds.FieldByName("user_phone").AsString();
        target.merchantIp = ds.FieldByName("user_ip").AsString();
        target.dbName = ds.FieldByName("db_name").AsString();
        return target;
    }

    std::string At(const std::string& name) const { return (dir_ / name).string(); }

    // A Python program with openpyxl, given the folder as sys.argv[1]; its output, or FAILED
    // and why.
    std::string Python(const std::string& code) const {
        std::ofstream(dir_ / "check.py") << "import sys, os, datetime, openpyxl\n"
                                         << "os.chdir(sys.argv[1])\n"
                                         << code;
        const std::string command = "/usr/bin/python3 " + At("check.py") + " " +
                                    dir_.path().string() + " > " + At("py.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return (status == 0 ? "" : "FAILED ") + qv::test::ReadFile(dir_ / "py.txt");
    }

    // Presses name with the file dialog answering path.
    void Press(QDialog& d, const char* name, const std::string& path) {
        saveTo_ = dir_ / path;
        Child<QPushButton>(d, name)->click();
    }

    // Our reader's rows of a saved file, header first, each row's cells joined by |.
    std::vector<std::string> Rows(const std::string& name) const {
        const bulk::TableRead read = bulk::ReadTableFile(qv::test::ReadFile(dir_ / name), name);
        EXPECT_TRUE(read.ok) << name << ": " << read.error;
        std::vector<std::string> rows;
        auto join = [](const std::vector<std::string>& cells) {
            std::string line;
            for (const std::string& cell : cells)
                line += (line.empty() ? "" : "|") + cell;
            return line;
        };
        rows.push_back(join(read.sheet.table.header));
        for (const auto& row : read.sheet.table.rows)
            rows.push_back(join(row));
        return rows;
    }

    static QStringList Captions(QTableWidget* grid) {
        QStringList texts;
        for (int c = 0; c < grid->columnCount(); ++c)
            texts << grid->horizontalHeaderItem(c)->text();
        return texts;
    }

    // The 结果 column.
    static QStringList Results(QTableWidget* grid) {
        QStringList texts;
        for (int r = 0; r < grid->rowCount(); ++r)
            texts << grid->item(r, grid->columnCount() - 2)->text();
        return texts;
    }

    static cloudsim::CloudsimWorld* world_;
    std::optional<qv::test::ShellFixture> shell_;
    qv::test::PromptRecorder prompts_;
    qv::test::TempDir dir_;
    fs::path saveTo_;
    QString suggested_;
};

cloudsim::CloudsimWorld* BulkWorkbookLoopTest::world_ = nullptr;

TEST_F(BulkWorkbookLoopTest, FailedRowsExportedMendedInTheWorkbookAndImportedAgainAllSucceed) {
    // Typed as a reseller would: codes as text, fees as numbers, a real date cell. The third
    // row repeats the first code (the cloud refuses it); the fourth has a date no one can read.
    ASSERT_EQ(Python("wb = openpyxl.Workbook()\n"
                     "ws = wb.active\n"
                     "ws.append(['门店编码', '门店名称', '门店年费', '到期时间'])\n"
                     "ws.append(['0001W001', '甲店', 365, datetime.date(2030, 12, 31)])\n"
                     "ws.append(['0001W002', '乙店', 36.5, None])\n"
                     "ws.append(['0001W001', '甲店又一次', 100, None])\n"
                     "ws.append(['0001W003', '丙店', 50, '明年'])\n"
                     "wb.save('in.xlsx')\n"),
              "");
    const bulk::ImportTarget target = FirstMerchant();
    const QString done = QStringLiteral("成功");
    const QString failed = QStringLiteral("失败");
    qv::test::ModalRecorder modals;
    modals.Then([&](QDialog& d) {
        auto& window = static_cast<bulkui::TfrmBulkImport&>(d);
        ASSERT_TRUE(window.OpenFile(QString::fromStdString(At("in.xlsx"))));
        EXPECT_FALSE(Child<QPushButton>(d, "btnStart")->isEnabled());
        Child<QCheckBox>(d, "chkSkipInvalid")->setChecked(true);
        Child<QPushButton>(d, "btnStart")->click();
        EXPECT_EQ(Results(window.grdPreview()), (QStringList{done, done, failed, failed}));
        ASSERT_TRUE(Child<QPushButton>(d, "btnExportFailed")->isEnabled());

        Press(d, "btnExportFailed", "failed.xlsx");
        EXPECT_TRUE(suggested_.endsWith(QStringLiteral("in-失败行.xlsx")))
            << suggested_.toStdString();
        Press(d, "btnExportResult", "result.csv");
        Press(d, "btnExportResult", "result.xlsx");

        // Mended where the reseller would, in the failed-rows workbook itself, 说明 left in.
        ASSERT_EQ(Python("wb = openpyxl.load_workbook('failed.xlsx')\n"
                         "ws = wb.worksheets[0]\n"
                         "ws['A2'] = '0001W004'\n"
                         "ws['D3'] = datetime.datetime(2031, 6, 30, 18, 0, 0)\n"
                         "wb.save('mended.xlsx')\n"),
                  "");
        prompts_.Clear();
        ASSERT_TRUE(window.OpenFile(QString::fromStdString(At("mended.xlsx"))));
        // The file's 说明, which the import reads past, is no column of the preview: the
        // window's own 检查, 结果 and 说明 are.
        EXPECT_EQ(Captions(window.grdPreview()),
                  (QStringList{QStringLiteral("行"), QStringLiteral("门店编码"),
                               QStringLiteral("门店名称"), QStringLiteral("门店年费"),
                               QStringLiteral("到期时间"), QStringLiteral("检查"),
                               QStringLiteral("结果"), QStringLiteral("说明")}));
        ASSERT_TRUE(Child<QPushButton>(d, "btnStart")->isEnabled());
        Child<QPushButton>(d, "btnStart")->click();
        EXPECT_EQ(Results(window.grdPreview()), (QStringList{done, done}));
        EXPECT_FALSE(Child<QPushButton>(d, "btnExportFailed")->isEnabled());
        d.reject();
    });
    bulkui::ShowBulkImport({bulk::ImportKind::kStores}, target, {}, nullptr);
    EXPECT_EQ(prompts_.Texts(),
              QStringList{QStringLiteral("成功 2 行，失败 0 行，结果未知 0 行，未执行 0 行")});

    // Only the failed rows, each with what went wrong, as our reader and openpyxl see them.
    const std::vector<std::string> failedRows = Rows("failed.xlsx");
    ASSERT_EQ(failedRows.size(), 3u);
    EXPECT_EQ(failedRows[0], "门店编码|门店名称|门店年费|到期时间|说明");
    EXPECT_TRUE(failedRows[1].starts_with("0001W001|甲店又一次|100||失败：")) << failedRows[1];
    EXPECT_EQ(failedRows[2], "0001W003|丙店|50|明年|失败：到期时间格式不正确");
    EXPECT_EQ(Python("ws = openpyxl.load_workbook('failed.xlsx').worksheets[0]\n"
                     "for row in ws.iter_rows(values_only=True):\n"
                     "    print([v for v in row[:4]], bool(row[4]))\n"),
              "['门店编码', '门店名称', '门店年费', '到期时间'] True\n"
              "['0001W001', '甲店又一次', '100', None] True\n"
              "['0001W003', '丙店', '50', '明年'] True\n");

    // The result, every row with 结果 and 说明, the same in both forms.
    const std::vector<std::string> result = Rows("result.xlsx");
    EXPECT_EQ(Rows("result.csv"), result);
    ASSERT_EQ(result.size(), 5u);
    EXPECT_EQ(result[0], "门店编码|门店名称|门店年费|到期时间|结果|说明");
    EXPECT_TRUE(result[1].starts_with("0001W001|甲店|365|2030-12-31|成功|")) << result[1];
    EXPECT_TRUE(result[3].starts_with("0001W001|甲店又一次|100||失败|")) << result[3];
    EXPECT_EQ(result[4], "0001W003|丙店|50|明年|失败|到期时间格式不正确");
    EXPECT_EQ(Python("ws = openpyxl.load_workbook('result.xlsx').worksheets[0]\n"
                     "print([r[4] for r in ws.iter_rows(values_only=True)])\n"),
              "['结果', '成功', '成功', '失败', '失败']\n");
}

// Each kind the window imports, chosen in it: the template's first sheet is the header in the
// window's labels and nothing under it.
TEST_F(BulkWorkbookLoopTest, TheTemplateOfEveryKindIsHeadedByTheWindowsLabels) {
    const std::vector<std::vector<bulk::ImportKind>> windows = {
        {bulk::ImportKind::kMerchants},
        {bulk::ImportKind::kStores, bulk::ImportKind::kFubei, bulk::ImportKind::kSuixingfu}};
    std::string wanted;
    for (const auto& kinds : windows) {
        qv::test::ModalRecorder modals;
        modals.Then([&](QDialog& d) {
            for (int i = 0; i < static_cast<int>(kinds.size()); ++i) {
                Child<QComboBox>(d, "cbKind")->setCurrentIndex(i);
                Press(d, "btnTemplate", "t" + std::to_string(static_cast<int>(kinds[i])) + ".xlsx");
                EXPECT_TRUE(suggested_.endsWith(QString::fromUtf8(bulk::KindName(kinds[i])) +
                                                QStringLiteral("导入模板.xlsx")));
            }
            d.reject();
        });
        bulkui::ShowBulkImport(kinds, {}, {}, nullptr);
        for (bulk::ImportKind kind : kinds) {
            wanted += "t" + std::to_string(static_cast<int>(kind)) + " 1";
            for (const bulk::ImportColumn& column : bulk::ColumnsOf(kind))
                wanted += std::string(" ") + column.label;
            wanted += "\n";
        }
    }
    EXPECT_EQ(Python("for i in range(4):\n"
                     "    ws = openpyxl.load_workbook('t%d.xlsx' % i).worksheets[0]\n"
                     "    print('t%d' % i, ws.max_row, ' '.join(c.value for c in ws[1]))\n"),
              wanted);
}

}  // namespace
