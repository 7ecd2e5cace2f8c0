#pragma once

// A table read from a spreadsheet file with what each cell was in it: a workbook keeps its
// cells' types (a code typed as a number has lost its leading zeros); a CSV file has text only.

#include <vector>

#include "bulk/csv_table.h"

namespace bulk {

enum class CellKind {
    kText,     // text, or an empty cell
    kNumber,   // a number, written as a person typed it (13900001880, 0.5)
    kDate,     // a number formatted as a date or time, written as 2030-12-31 [23:59:59]
    kBoolean,  // TRUE or FALSE
    kError,    // an error value such as #N/A, written as Excel shows it
};

struct SheetTable {
    CsvTable table;
    // Per row of table.rows, per cell: what it was. Empty for a CSV file, where every cell is
    // text. table.lines are the sheet's row numbers for a workbook.
    std::vector<std::vector<CellKind>> kinds;
    bool workbook = false;

    CellKind KindOf(std::size_t row, std::size_t cell) const {
        if (row >= kinds.size() || cell >= kinds[row].size()) return CellKind::kText;
        return kinds[row][cell];
    }
};

// A column's letters as Excel names it: 0 is A, 25 is Z, 26 is AA.
std::string ColumnLetters(std::size_t column);

}  // namespace bulk
