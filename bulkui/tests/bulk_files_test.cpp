// The 批量导入 window and Excel: the file dialog offers the workbook first, a workbook shows the
// same preview as its CSV twin, and 下载模板 saves a workbook that reads back as the header.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>
#include <filesystem>

#include "app/tests/gui_test_support.h"
#include "app/ui_services.h"
#include "bulk/table_source.h"
#include "bulkui/bulk_import_dialog.h"
#include "testsupport/files.h"
#include "testsupport/fixtures.h"
#include "testsupport/temp_dir.h"

namespace {

using qv::test::Child;

// Flattens the preview row by row, each row's cells left to right, so two previews compare cell
// for cell and the flat index divided by the column count gives the row; every cell must hold an
// item or the text read fails.
QStringList Grid(QTableWidget* grid) {
    QStringList cells;
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c)
            cells << grid->item(r, c)->text();
    return cells;
}

TEST(BulkFilesTest, WorkbookAndCsvShowTheSamePreviewAndTheTemplateIsAWorkbook) {
    qv::test::ShellFixture shell;
    qv::test::PromptRecorder prompts;
    qv::test::TempDir dir;
    QString openFilter;
    // The open dialog only records the filter it was offered and answers with an empty path; the
    // fixtures are then loaded through OpenFile directly.
    app::SetOpenFileHandler([&](const QString&, const QString& filter) {
        openFilter = filter;
        return QString();
    });
    QString suggested;
    const QString saveTo = QString::fromStdString((dir / "模板.xlsx").string());
    // The save dialog records the suggested name and answers with a fixed path in the temporary
    // folder, which is where 下载模板 writes the template read back at the end.
    app::SetSaveFileHandler([&](const QString&, const QString& name, const QString&) {
        suggested = name;
        return saveTo;
    });
    const auto fixture = [](const char* name) {
        return QString::fromStdString(
            qv::test::FixturePath(std::string("workbooks/") + name).string());
    };
    qv::test::ModalRecorder modals;
    // Runs while the window is shown modally; the reject at its end closes the window so that
    // ShowBulkImport returns and the checks after it run.
    modals.Then([&](QDialog& d) {
        auto& window = static_cast<bulkui::TfrmBulkImport&>(d);
        Child<QPushButton>(d, "btnOpenFile")->click();
        ASSERT_TRUE(window.OpenFile(fixture("stores-openpyxl.csv")));
        const QStringList csv = Grid(window.grdPreview());
        ASSERT_TRUE(window.OpenFile(fixture("stores-openpyxl.xlsx")));
        const QStringList workbook = Grid(window.grdPreview());
        // Only the 行 column differs: the workbook's rows keep their sheet numbers.
        ASSERT_EQ(csv.size(), workbook.size());
        const int columns = window.grdPreview()->columnCount();
        // Index i sits in column i % columns, and column 0 is 行; with 8 columns, cells 0, 8, 16
        // and so on are skipped and every other cell must match.
        for (int i = 0; i < csv.size(); ++i)
            if (i % columns != 0) {
                EXPECT_EQ(csv[i], workbook[i]) << i;
            }
        // No import has run, so there are no failed rows to export.
        EXPECT_FALSE(Child<QPushButton>(d, "btnExportFailed")->isEnabled());
        Child<QPushButton>(d, "btnTemplate")->click();
        d.reject();
    });
    // An empty target and reload are enough here: the test only opens files and saves a template,
    // and sends nothing.
    bulkui::ShowBulkImport({bulk::ImportKind::kStores}, {}, {}, nullptr);
    // Both handlers are cleared so that later tests in the process do not reach this test's
    // captured locals.
    app::SetOpenFileHandler({});
    app::SetSaveFileHandler({});
    EXPECT_TRUE(openFilter.startsWith(QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件")))
        << openFilter.toStdString();
    EXPECT_TRUE(suggested.endsWith(QStringLiteral("门店导入模板.xlsx")));
    const bulk::TableRead read =
        bulk::ReadTableFile(qv::test::ReadFile(saveTo.toStdString()), saveTo.toStdString());
    ASSERT_TRUE(read.ok) << read.error;
    // The template has exactly the four store columns as its header and nothing under it.
    EXPECT_EQ(read.sheet.table.header,
              (std::vector<std::string>{"门店编码", "门店名称", "门店年费", "到期时间"}));
    EXPECT_TRUE(read.sheet.table.rows.empty());
}

}  // namespace
