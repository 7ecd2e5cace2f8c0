#pragma once

// The files of an import a person opens in Excel: the template to fill (sheet 1 the header,
// sheet 2 说明 each column's rule and an example), the result (the input plus 结果 and 说明)
// and the failed rows (the rows that did not succeed, plus 说明), which import again as they
// are once mended. table_output.h writes
// each as a workbook or as CSV.

#include <string>
#include <vector>

#include "bulk/import_columns.h"
#include "bulk/import_plan.h"
#include "bulk/import_run.h"
#include "bulk/xlsx_writer.h"

namespace bulk {

// How the template formats the column: text, except money and dates.
ColumnType TypeOf(const ImportColumn& column);

// The fixed set a column takes (是/否, 软件版本, 所属行业); empty for free text.
std::vector<std::string> ChoicesOf(const ImportColumn& column);

// What a cell of the column must hold, in a sentence.
std::string RuleOf(ImportKind kind, const ImportColumn& column);

std::vector<SheetContent> TemplateSheets(ImportKind kind);

SheetContent ResultSheet(const ImportPlan& plan, const std::vector<RowOutcome>& outcomes);
SheetContent FailedSheet(const ImportPlan& plan, const std::vector<RowOutcome>& outcomes);

}  // namespace bulk
