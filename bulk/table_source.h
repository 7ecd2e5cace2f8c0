#pragma once

// An import's file, whatever its name: a workbook when its bytes are a zip archive holding
// xl/workbook.xml, else a CSV file. A file named .xlsx that is no archive, and an old .xls
// workbook, are refused rather than read as CSV.

#include <string>
#include <string_view>

#include "bulk/csv_table.h"
#include "bulk/sheet_table.h"

namespace bulk {

struct TableRead {
    bool ok = false;
    std::string error;  // one line, without the file's name
    SheetTable sheet;
};

// name: the file's name, for what its extension promises; may be empty.
TableRead ReadTableFile(std::string_view bytes, std::string_view name = {},
                        CsvEncoding encoding = CsvEncoding::kAuto);

// Whether a file named so is written as a workbook (.xlsx, any case) rather than as CSV.
bool IsWorkbookName(std::string_view name);

}  // namespace bulk
