// The grid's rows as CSV: quoting, order, shown columns, and a file spreadsheet readers accept.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <tuple>

#include "app/grid.h"
#include "app/grid_export.h"

namespace {

// Three merchants with Chinese text, a comma, quotes and a line break; a hidden database column;
// sorted by fee, highest first.
std::unique_ptr<app::QvGrid> MakeGrid() {
    // Column indexes follow insertion order, so name is 0, db 1, fee 2 and memo 3; the calls below
    // use these numbers.
    auto grid = std::make_unique<app::QvGrid>(QStringLiteral("Grd_Export"));
    for (auto [name, caption, type] : {std::tuple{"name", "商户名称", app::ValueType::kText},
                                       std::tuple{"db", "数据库", app::ValueType::kText},
                                       std::tuple{"fee", "年费", app::ValueType::kCurrency},
                                       std::tuple{"memo", "备注, 说明", app::ValueType::kText}}) {
        app::GridColumn column;
        column.name = QString::fromUtf8(name);
        column.caption = QString::fromUtf8(caption);
        column.type = type;
        grid->AddColumn(column);
    }
    // Hiding column 1 drops the db values from every export below. The values are still set on
    // each row, so the test shows that a hidden column holds data but is not written.
    grid->SetColumnVisible(1, false);
    const struct {
        const char* name;
        double fee;
        const char* memo;
    } rows[] = {
        {"张三, 李四", 12.5, ""},
        {"北京商户", 980, "备注"},
        {"他说\"好\"", -1, "第一行\r\n第二行"},
    };
    for (const auto& row : rows) {
        const int r = grid->AppendRow();
        grid->SetValue(r, 0, QString::fromUtf8(row.name));
        grid->SetValue(r, 1, QStringLiteral("db_%1").arg(r));
        // A negative fee marks a missing value. The cell is never set, so it exports as an empty
        // field, as the ",," in the third expected record shows.
        if (row.fee >= 0) grid->SetValue(r, 2, row.fee);
        grid->SetValue(r, 3, QString::fromUtf8(row.memo));
    }
    // Sorting by fee, highest first, gives the order 980, then 12.5, then the unset fee. The
    // expected CSV lists its rows in this order.
    grid->SortByColumn(2, Qt::DescendingOrder);
    return grid;
}

// Expected text: a field with a comma or a line break is quoted, and inner quotes are doubled.
// Currency shows two decimals and each record ends in CRLF. A CRLF inside a quoted field is kept
// as it is.
TEST(GridExportTest, CsvQuotesWhatNeedsItInShownOrder) {
    const auto grid = MakeGrid();
    EXPECT_EQ(app::GridCsvText(*grid),
              QStringLiteral("商户名称,年费,\"备注, 说明\"\r\n"
                             "北京商户,980.00,备注\r\n"
                             "\"张三, 李四\",12.50,\r\n"
                             "\"他说\"\"好\"\"\",,\"第一行\r\n第二行\"\r\n"));
}

TEST(GridExportTest, PythonsCsvReaderReadsTheFileBack) {
    const auto grid = MakeGrid();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("商户.csv"));
    QString error;
    ASSERT_TRUE(app::ExportGridCsv(*grid, path, error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must begin with the UTF-8 byte order mark. Python opens it with utf-8-sig, which
    // strips that mark, so the first caption reads back clean.
    EXPECT_TRUE(file.read(3) == QByteArrayLiteral("\xEF\xBB\xBF"));

    QProcess python;
    // csv.reader with strict=True raises on malformed quoting, which ends the script with a
    // nonzero exit code. Otherwise the parsed rows are printed as JSON.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                 "    print(json.dumps(list(csv.reader(f, strict=True))))\n"),
                  path});
    // The wait is capped at 30 seconds. If python3 cannot be started or does not finish in time,
    // the test fails with the process error text.
    ASSERT_TRUE(python.waitForFinished(30000)) << python.errorString().toStdString();
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonArray read = QJsonDocument::fromJson(python.readAllStandardOutput()).array();

    // The expected rows come from the grid itself: the captions of the visible columns, then each
    // row's display text in the grid's current sorted order. The file therefore has to match what
    // the grid shows.
    QJsonArray expected;
    QJsonArray header;
    for (int c : grid->VisibleColumns())
        header << grid->Column(c).caption;
    expected << header;
    for (int r = 0; r < grid->RowCount(); ++r) {
        QJsonArray row;
        for (int c : grid->VisibleColumns())
            row << grid->DisplayText(r, c);
        expected << row;
    }
    EXPECT_EQ(read, expected) << QJsonDocument(read).toJson().toStdString();
}

TEST(GridExportTest, UnwritablePathFailsInChineseAndLeavesNoFile) {
    const auto grid = MakeGrid();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // A path under a plain file cannot be written, not even by root.
    const QString path = dir.filePath(QStringLiteral("plain/out.csv"));
    QString error;
    EXPECT_FALSE(app::ExportGridCsv(*grid, path, error));
    // Only the start of the message is checked: the Chinese prefix, the path with native
    // separators and a full-width colon. The reason that follows is not checked.
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入文件 ") + QDir::toNativeSeparators(path) +
                                 QStringLiteral("：")))
        << error.toStdString();
    // Afterwards the directory holds nothing but plain, so the failed export left no partial or
    // temporary file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("plain")});
}

}  // namespace
