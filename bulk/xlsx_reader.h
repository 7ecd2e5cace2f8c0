#pragma once

// Excel workbooks (.xlsx) read as the import reads a CSV file: the first visible worksheet in
// workbook order, its first non-empty row as the header. Cells read as a person typed them:
// whole numbers without a decimal point or exponent, other numbers as their shortest exact
// decimal, dates by the cell's number format in the workbook's date system, formulas as their
// cached value. The sheet is streamed from the archive; what the archive unpacks, the rows and
// the columns are bounded, and XML with a DOCTYPE is refused (no entity is ever expanded).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bulk/sheet_table.h"

namespace bulk {

struct WorkbookLimits {
    std::uint64_t maxUnpacked = std::uint64_t{256} << 20;  // every part read, unpacked
    std::size_t maxRows = 100000;                          // rows after the header
    std::size_t maxColumns = 200;
    // A sheet the archive says unpacks to more than apartFrom has its rows parsed in pieces of
    // about apartPiece bytes on other threads while it unpacks; the table is the same.
    std::uint64_t apartFrom = std::uint64_t{8} << 20;
    std::size_t apartPiece = std::size_t{1} << 20;
};

struct WorkbookRead {
    bool ok = false;
    std::string error;  // one line, in the user's words
    SheetTable sheet;
    bool apart = false;  // the rows were parsed in pieces on other threads
};

// A zip archive by its first bytes; whether it is a workbook shows when it is read.
bool IsZipArchive(std::string_view bytes);

WorkbookRead ReadWorkbook(std::string_view bytes, const WorkbookLimits& limits = {});

}  // namespace bulk
