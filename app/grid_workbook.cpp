/*
 * Turns a grid into one sheet and writes it as a workbook. GridSheet takes the shown columns in
 * header order and copies every row's display text. Currency columns become money, bound fields
 * ending in _time become date-time, and the rest stay text. ExportGridXlsx builds the whole
 * workbook first, then writes it through QSaveFile, so the target is only replaced on a full
 * commit.
 */
#include "app/grid_workbook.h"

#include <QDir>
#include <QSaveFile>

#include "app/grid.h"

namespace app {
namespace {

// Bound columns whose field is a time (creat_time, last_login_time, stop_time).
bool IsTimeColumn(const GridColumn& column) {
    // An unbound column's fieldName is empty, so it never matches and stays text.
    return column.fieldName.endsWith(QStringLiteral("_time"));
}

}  // namespace

// Cells are the display texts, not the stored values, so amounts and unreadable cells reach the
// sheet as the grid shows them.
bulk::SheetContent GridSheet(const QvGrid& grid, const QString& sheetName) {
    bulk::SheetContent sheet;
    sheet.name = sheetName.toStdString();
    const std::vector<int> columns = grid.VisibleColumns();
    for (int c : columns) {
        const GridColumn& column = grid.Column(c);
        const bulk::ColumnType type = column.type == ValueType::kCurrency ? bulk::ColumnType::kMoney
                                      : IsTimeColumn(column) ? bulk::ColumnType::kDateTime
                                                             : bulk::ColumnType::kText;
        sheet.columns.push_back({column.caption.toStdString(), type, 0, {}});
    }
    for (int r = 0; r < grid.RowCount(); ++r) {
        std::vector<std::string> cells;
        for (int c : columns)
            cells.push_back(grid.DisplayText(r, c).toStdString());
        sheet.rows.push_back(std::move(cells));
    }
    return sheet;
}

bool ExportGridXlsx(const QvGrid& grid, const QString& path, const QString& sheetName,
                    QString& error) {
    const bulk::WorkbookBytes book = bulk::WriteWorkbook({GridSheet(grid, sheetName)});
    QSaveFile file(path);
    if (!book.ok() || !file.open(QIODevice::WriteOnly) ||
        file.write(book.bytes.data(), static_cast<qint64>(book.bytes.size())) !=
            static_cast<qint64>(book.bytes.size()) ||
        !file.commit()) {
        // When building the workbook failed, the message carries the writer's error; otherwise it
        // carries the file's.
        error = QStringLiteral("无法写入文件 %1：%2")
                    .arg(QDir::toNativeSeparators(path),
                         book.ok() ? file.errorString() : QString::fromStdString(book.error));
        return false;
    }
    error.clear();
    return true;
}

}  // namespace app
