#pragma once

// A table saved under a name the user chose: a workbook when the name ends in .xlsx, else CSV
// (UTF-8 with a byte-order mark), so that --out F.xlsx and --out F.csv both do what they say.

#include <string_view>
#include <vector>

#include "bulk/xlsx_writer.h"

namespace bulk {

// Every sheet in a workbook; only the first in CSV.
WorkbookBytes TableFileBytes(std::string_view name, const std::vector<SheetContent>& sheets);

}  // namespace bulk
