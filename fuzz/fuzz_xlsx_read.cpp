// Reads arbitrary bytes as an Excel workbook (zip archive and XML parts), within small bounds.
// Whatever reads must be a table the import can plan: one kind per cell, a line per row; and
// the same whether the sheet's rows are parsed whole or in pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bulk/import_plan.h"
#include "bulk/xlsx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1 << 20)) return 0;
    bulk::WorkbookLimits limits;
    limits.maxUnpacked = 16 << 20;
    limits.maxRows = 2000;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    limits.apartFrom = std::uint64_t{1} << 62;
    const bulk::WorkbookRead read = bulk::ReadWorkbook(bytes, limits);
    // The rows parsed in pieces (of a size the input picks) give the same table or refusal.
    limits.apartFrom = 0;
    limits.apartPiece = 1 + size % 257;
    const bulk::WorkbookRead apart = bulk::ReadWorkbook(bytes, limits);
    if (apart.ok != read.ok || apart.error != read.error ||
        apart.sheet.table.header != read.sheet.table.header ||
        apart.sheet.table.rows != read.sheet.table.rows ||
        apart.sheet.table.lines != read.sheet.table.lines || apart.sheet.kinds != read.sheet.kinds)
        std::abort();
    if (!read.ok) {
        if (read.error.empty() || read.error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    const bulk::SheetTable& sheet = read.sheet;
    if (sheet.table.rows.size() != sheet.kinds.size() ||
        sheet.table.rows.size() != sheet.table.lines.size() || sheet.table.header.empty())
        std::abort();
    for (std::size_t r = 0; r < sheet.table.rows.size(); ++r)
        if (sheet.table.rows[r].size() != sheet.kinds[r].size()) std::abort();
    (void)bulk::PlanImport(bulk::ImportKind::kStores, sheet);
    return 0;
}
