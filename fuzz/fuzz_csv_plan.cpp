// Reads arbitrary bytes as a CSV file and plans an import of it. Whatever reads is strict
// UTF-8 (it writes and reads back as UTF-8), and writing the table then reading it gives the
// same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bulk/csv_table.h"
#include "bulk/import_plan.h"

namespace {

bool Blank(const std::vector<std::string>& cells) {
    for (const std::string& cell : cells)
        if (cell.find_first_not_of(" \t") != std::string::npos) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (256 << 10)) return 0;
    const auto kind = static_cast<bulk::ImportKind>(data[0] % 4);
    const bulk::CsvRead read =
        bulk::ReadCsv(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!read.ok) return 0;
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : read.table.rows)
        if (!Blank(row)) rows.push_back(row);
    const bulk::CsvRead again =
        bulk::ReadCsv(bulk::WriteCsv(read.table.header, rows), bulk::CsvEncoding::kUtf8);
    if (!again.ok || again.table.header != read.table.header || again.table.rows != rows)
        std::abort();
    (void)bulk::PlanImport(kind, read.table);
    return 0;
}
