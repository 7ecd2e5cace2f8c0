/*
 * Builds the sheets a person opens in Excel for an import: the template to fill with its rules
 * sheet, the result sheet and the failed-rows sheet. The template walks ColumnsOf(kind) once,
 * taking each column's format from TypeOf, its drop-down choices from ChoicesOf and its rule
 * sentence from RuleOf, then adds a sample row under the rules. The result and failed sheets both
 * copy the input's columns through InputColumns and Pick, which drop any 结果 or 说明 column left by
 * an earlier run. They pair each plan row with the outcome at the same index, and a row with no
 * outcome there counts as 未执行.
 */
#include "bulk/import_workbooks.h"

#include <algorithm>

#include "merchant/merchant_rules.h"

namespace bulk {
namespace {

// Columns are matched on their key, never on their label.
bool Is(const ImportColumn& column, std::string_view key) {
    return key == column.key;
}

// The two tick-box columns; they share the 是/否 choices and the same rule sentence.
bool IsTick(const ImportColumn& column) {
    return Is(column, "ads_managed") || Is(column, "shop_in_browser");
}

// Only failed and unknown rows are highlighted; 部分成功 and 未执行 rows are not, although the failed
// sheet still lists them.
bool NeedsAttention(RowResult result) {
    return result == RowResult::kFailed || result == RowResult::kUnknown;
}

// The input's own columns, less the 结果 and 说明 of an earlier run, which are written anew.
std::vector<std::size_t> InputColumns(const ImportPlan& plan) {
    std::vector<std::size_t> kept;
    // Keeps indices rather than cells, so Pick can take the same columns from every row: a header
    // of A, 结果, B gives {0, 2}.
    for (std::size_t c = 0; c < plan.header.size(); ++c)
        if (!IsOutcomeColumn(plan.header[c])) kept.push_back(c);
    return kept;
}

// Every kept column is written as text, whatever format the template gave it, so cells go back out
// as they were read.
std::vector<SheetColumn> TextColumns(const ImportPlan& plan, const std::vector<std::size_t>& kept) {
    std::vector<SheetColumn> columns;
    for (std::size_t c : kept)
        columns.push_back({plan.header[c], ColumnType::kText, 0, {}});
    return columns;
}

// A row shorter than the header is padded with empty cells, so each output row has one cell per
// kept column: cells {x} with kept {0, 2} give {x, ""}.
std::vector<std::string> Pick(const std::vector<std::string>& cells,
                              const std::vector<std::size_t>& kept) {
    std::vector<std::string> out;
    for (std::size_t c : kept)
        out.push_back(c < cells.size() ? cells[c] : std::string());
    return out;
}

}  // namespace

// Only fee and stop_time get a number or date format; every other column, phones and codes
// included, stays text so leading zeros survive.
ColumnType TypeOf(const ImportColumn& column) {
    if (Is(column, "fee")) return ColumnType::kMoney;
    if (Is(column, "stop_time")) return ColumnType::kDateTime;
    return ColumnType::kText;
}

// Industry choices come from merchant::IndustryItems with empty entries dropped, so the drop-down
// has no blank item.
std::vector<std::string> ChoicesOf(const ImportColumn& column) {
    if (IsTick(column)) return {"是", "否"};
    if (Is(column, "software_version")) return {"零售", "餐饮"};
    if (Is(column, "industry")) {
        std::vector<std::string> items;
        for (const std::string& item : merchant::IndustryItems())
            if (!item.empty()) items.push_back(item);
        return items;
    }
    return {};
}

// Checks run in order and the first match wins, so the merchants' fee rule must stay above the
// general fee rule; a column with no rule of its own falls back to 必填 or 可不填.
std::string RuleOf(ImportKind kind, const ImportColumn& column) {
    const std::string required = column.required ? "必填" : "可不填";
    if (Is(column, "software_version")) return "从列表中选择 零售 或 餐饮；不填为 零售";
    if (Is(column, "industry")) return "必填，从列表中选择";
    if (Is(column, "phone")) return "必填，以 1 开头的 11 位手机号码";
    if (IsTick(column)) return "从列表中选择 是 或 否；不填为 否";
    if (Is(column, "fee") && kind == ImportKind::kMerchants)
        return "金额，最多两位小数；不填为 0.00";
    if (Is(column, "fee"))
        return "金额，不低于 36.5，最多两位小数；不填：新门店为 36.5，修改时保留原值";
    if (Is(column, "stop_time"))
        return "日期或日期时间，如 2030-12-31 或 2030-12-31 23:59:59；不填：修改时保留原值";
    if (Is(column, "mall_id"))
        return "必填，门店的编码；本列为文本格式，开头的 0 会保留，请勿改为数字格式";
    if (Is(column, "owner_phone")) return "可不填，按文本填写";
    return required;
}

// Returns two sheets: the form, named after the kind and validated over 10000 rows, and 说明, with
// one rule row per column followed by a blank row, a caption, and the labels and example values as
// a sample row.
std::vector<SheetContent> TemplateSheets(ImportKind kind) {
    SheetContent form;
    form.name = KindName(kind);
    form.validatedRows = 10000;
    SheetContent notes;
    notes.name = "说明";
    notes.columns = {{"列名", ColumnType::kText, 0, {}},
                     {"英文名", ColumnType::kText, 0, {}},
                     {"是否必需", ColumnType::kText, 0, {}},
                     {"填写规则", ColumnType::kText, 0, {}},
                     {"示例", ColumnType::kText, 0, {}}};
    std::vector<std::string> labels, example;
    for (const ImportColumn& column : ColumnsOf(kind)) {
        SheetColumn sheetColumn{column.label, TypeOf(column), 0, ChoicesOf(column)};
        // Room for what is typed in, not only for the title.
        sheetColumn.width = std::max(FittingWidth(sheetColumn, {}, 0),
                                     TypeOf(column) == ColumnType::kText ? 14.0 : 0.0);
        form.columns.push_back(std::move(sheetColumn));
        // One 说明 row per column in form order: label, key, 是 or 否 for required, the rule and the
        // example.
        notes.rows.push_back({column.label, column.key, column.required ? "是" : "否",
                              RuleOf(kind, column), column.example});
        labels.push_back(column.label);
        example.push_back(column.example);
    }
    // The example as a row of sheet 1 would hold it; this sheet is never imported.
    notes.rows.push_back({});
    notes.rows.push_back({"示例行（第 1 张表按此填写，从第 2 行起每行一条）"});
    // Labels and example values line up with sheet 1's columns, as a filled row there would.
    notes.rows.push_back(labels);
    notes.rows.push_back(example);
    // The example row's cells sit under the rule columns: no column is narrower than them.
    for (SheetColumn& column : notes.columns)
        column.width = 0;
    // Keeps the five headings in view while scrolling down to the sample row.
    notes.freezeHeader = true;
    return {form, notes};
}

// One output row per plan row, in plan order; when outcomes is shorter than the plan, the
// remaining rows read 未执行 with an empty message.
SheetContent ResultSheet(const ImportPlan& plan, const std::vector<RowOutcome>& outcomes) {
    const std::vector<std::size_t> kept = InputColumns(plan);
    SheetContent sheet;
    sheet.name = "结果";
    sheet.columns = TextColumns(plan, kept);
    sheet.columns.push_back({"结果", ColumnType::kText, 0, {}});
    sheet.columns.push_back({"说明", ColumnType::kText, 0, {}});
    for (std::size_t r = 0; r < plan.rows.size(); ++r) {
        // A copy rather than a reference, since the fallback is a temporary.
        const RowOutcome outcome = r < outcomes.size() ? outcomes[r] : RowOutcome{};
        std::vector<std::string> cells = Pick(plan.rows[r].cells, kept);
        cells.push_back(ResultText(outcome.result));
        cells.push_back(outcome.message);
        sheet.rows.push_back(std::move(cells));
        // highlighted runs parallel to rows, one flag per row written.
        sheet.highlighted.push_back(NeedsAttention(outcome.result));
    }
    return sheet;
}

// Lists every row except the succeeded ones, with a single 说明 that begins with the result, so no
// 结果 column is added.
SheetContent FailedSheet(const ImportPlan& plan, const std::vector<RowOutcome>& outcomes) {
    const std::vector<std::size_t> kept = InputColumns(plan);
    SheetContent sheet;
    sheet.name = "失败行";
    sheet.columns = TextColumns(plan, kept);
    sheet.columns.push_back({"说明", ColumnType::kText, 0, {}});
    for (std::size_t r = 0; r < plan.rows.size(); ++r) {
        const RowOutcome outcome = r < outcomes.size() ? outcomes[r] : RowOutcome{};
        if (outcome.result == RowResult::kSucceeded) continue;
        std::vector<std::string> cells = Pick(plan.rows[r].cells, kept);
        const std::string result = ResultText(outcome.result);
        // A failed row with message 门店编码已存在 gets 失败：门店编码已存在; a 未执行 row with no message gets 未执行
        // alone.
        cells.push_back(outcome.message.empty() ? result : result + "：" + outcome.message);
        sheet.rows.push_back(std::move(cells));
        sheet.highlighted.push_back(NeedsAttention(outcome.result));
    }
    return sheet;
}

}  // namespace bulk
