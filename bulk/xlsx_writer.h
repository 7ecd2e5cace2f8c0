#pragma once

// Workbooks written with libxlsxwriter in its constant-memory mode: rows go out in order, so
// that a list of any length takes little memory. Cells are given as text and written by their
// column's type: text columns formatted as text (a phone or code keeps every digit), money as
// a number with two decimals, dates as dates.

#include <optional>
#include <string>
#include <vector>

namespace bulk {

enum class ColumnType { kText, kMoney, kDate, kDateTime };

struct SheetColumn {
    std::string title;
    ColumnType type = ColumnType::kText;
    double width = 0;                  // in characters; 0 fits the title and the cells
    std::vector<std::string> choices;  // a fixed set: a list validation on the column
};

struct SheetContent {
    std::string name;
    std::vector<SheetColumn> columns;
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> highlighted;  // per row: filled in colour (失败, 结果未知)
    bool freezeHeader = true;
    bool boldHeader = true;
    int validatedRows = 1000;  // rows below the header a list validation covers
};

// The workbook's bytes, or the reason it could not be written.
struct WorkbookBytes {
    std::string bytes;
    std::string error;
    bool ok() const { return error.empty(); }
};

WorkbookBytes WriteWorkbook(const std::vector<SheetContent>& sheets);

// The width a column needs for its title and cells, in Excel's characters (CJK count two).
double FittingWidth(const SheetColumn& column, const std::vector<std::vector<std::string>>& rows,
                    std::size_t index);

}  // namespace bulk
