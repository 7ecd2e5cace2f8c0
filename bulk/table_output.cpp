/*
 * Turns sheets into the bytes of the file the user named: the whole workbook for .xlsx, otherwise
 * the first sheet's titles and rows as CSV.
 */
#include "bulk/table_output.h"

#include "bulk/csv_table.h"
#include "bulk/table_source.h"

namespace bulk {

WorkbookBytes TableFileBytes(std::string_view name, const std::vector<SheetContent>& sheets) {
    if (IsWorkbookName(name)) return WriteWorkbook(sheets);
    WorkbookBytes out;
    // No sheets gives empty bytes rather than a header-only file.
    if (sheets.empty()) return out;
    std::vector<std::string> header;
    for (const SheetColumn& column : sheets.front().columns)
        header.push_back(column.title);
    out.bytes = WriteCsv(header, sheets.front().rows);
    return out;
}

}  // namespace bulk
