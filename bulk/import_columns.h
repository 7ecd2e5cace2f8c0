#pragma once

// What each import kind reads from a file: its columns, named by the window's label or by a
// snake_case English name, and the template a user fills in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bulk {

enum class ImportKind { kMerchants, kStores, kFubei, kSuixingfu };

struct ImportColumn {
    const char* key;      // snake_case English name
    const char* label;    // the window's label
    const char* alias;    // another Chinese name accepted, or nullptr
    bool required;        // the file must have the column (its cells may still be blank)
    const char* example;  // the template's example value
};

const std::vector<ImportColumn>& ColumnsOf(ImportKind kind);

// The kind's name in messages: 商户, 门店, 付呗账户, 随行付账户.
const char* KindName(ImportKind kind);

// 结果 or 说明: the columns an import's result adds, which an import reads past.
bool IsOutcomeColumn(std::string_view name);

// Which column of the kind each file column is; the error names every unknown column, a
// column given twice or a required column missing. 结果 and 说明 columns map to nothing.
struct HeaderMapping {
    bool ok = false;
    std::string error;
    std::vector<int> columnOfCell;  // per file column: the index into ColumnsOf(kind)
    std::vector<int> cellOfColumn;  // per kind column: the file column, -1 when absent
};
HeaderMapping MapHeader(ImportKind kind, const std::vector<std::string>& header);

// The template: the header in the window's labels and one example row, as a CSV file.
std::string TemplateCsv(ImportKind kind);

}  // namespace bulk
