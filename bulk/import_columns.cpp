/*
 * Defines, for each import kind, the columns a file may carry, and matches a file's header against
 * them. A header cell names a column by its snake_case key, its window label or its alias, all
 * compared after Normalized. MapHeader records the match in both directions and gathers unknown,
 * repeated and missing columns into one message. TemplateCsv writes the same column list back out
 * as a file to fill in.
 */
#include "bulk/import_columns.h"

#include <algorithm>
#include <cctype>

#include "bulk/csv_table.h"

namespace bulk {
namespace {

// Blanks anywhere and the letter case do not count: "门店 ID" and "门店ID", "Phone" and "phone".
std::string Normalized(std::string_view name) {
    std::string out;
    for (char c : name) {
        // Only the ASCII space and tab count as blanks; other whitespace stays in the name.
        if (c == ' ' || c == '\t') continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // A byte-order mark left by an editor in front of the first name.
    if (out.rfind("\xEF\xBB\xBF", 0) == 0) out.erase(0, 3);
    return out;
}

}  // namespace

// The name is normalized first, so " 结果 " or a 结果 behind a byte-order mark also counts.
bool IsOutcomeColumn(std::string_view name) {
    const std::string n = Normalized(name);
    return n == "结果" || n == "说明";
}

// Each list is a function-local static built once, so the returned reference stays valid for the
// program's life and RowCells can hold it. A list's order is the template's column order, and its
// indices are what MapHeader reports.
const std::vector<ImportColumn>& ColumnsOf(ImportKind kind) {
    static const std::vector<ImportColumn> merchants = {
        {"software_version", "软件版本", nullptr, false, "零售"},
        {"industry", "所属行业", nullptr, true, "便利店"},
        {"phone", "手机号码", nullptr, true, "13800001234"},
        {"store_name", "门店名称", "公司名称", true, "示例便利店"},
        {"contact", "联系人名", "联系人", true, "张三"},
        {"main_business", "主要经营", nullptr, true, "日用百货"},
        {"province", "所属省", "省", true, "广东省"},
        {"city", "所属市", "市", true, "深圳市"},
        {"district", "所属区", "区", true, "南山区"},
        {"address", "门店地址", nullptr, true, "科技园路 1 号"},
        {"home_url", "主页网址", nullptr, false, ""},
        {"ad_url", "广告网址", nullptr, false, ""},
        {"ads_managed", "副屏广告统一管理", nullptr, false, "否"},
        {"shop_url", "硬件商城", nullptr, false, ""},
        {"shop_in_browser", "硬件采购打开独立浏览器", nullptr, false, "否"},
        {"fee", "全部费用", nullptr, false, "0.00"},
    };
    static const std::vector<ImportColumn> stores = {
        {"mall_id", "门店编码", "门店编号", true, "00010001"},
        {"mall_name", "门店名称", nullptr, true, "一号店"},
        {"fee", "门店年费", nullptr, false, "365"},
        {"stop_time", "到期时间", nullptr, false, "2030-12-31 23:59:59"},
    };
    static const std::vector<ImportColumn> fubei = {
        {"mall_id", "门店编码", "门店编号", true, "00010001"},
        {"owner_name", "老板姓名", nullptr, false, "张三"},
        {"owner_phone", "老板电话", nullptr, false, "13800001234"},
        {"fubei_mall_id", "门店 ID", nullptr, false, "FB0001"},
        {"app_id", "付呗AppID", nullptr, false, "app0001"},
        {"app_secret", "AppSecret", nullptr, false, "secret0001"},
        {"memo", "备注信息", nullptr, false, ""},
    };
    static const std::vector<ImportColumn> suixingfu = {
        {"mall_id", "门店编码", "门店编号", true, "00010001"},
        {"owner_name", "老板姓名", nullptr, false, "张三"},
        {"owner_phone", "老板电话", nullptr, false, "13800001234"},
        {"merchant_no", "商户编码", nullptr, false, "SXF0001"},
        {"org_id", "代理商orgId", nullptr, false, "ORG0001"},
        {"memo", "备注信息", nullptr, false, ""},
    };
    switch (kind) {
        case ImportKind::kMerchants:
            return merchants;
        case ImportKind::kStores:
            return stores;
        case ImportKind::kFubei:
            return fubei;
        case ImportKind::kSuixingfu:
            // kSuixingfu falls to the final return, which also catches any value outside the enum.
            break;
    }
    return suixingfu;
}

const char* KindName(ImportKind kind) {
    switch (kind) {
        case ImportKind::kMerchants:
            return "商户";
        case ImportKind::kStores:
            return "门店";
        case ImportKind::kFubei:
            return "付呗账户";
        case ImportKind::kSuixingfu:
            break;
    }
    return "随行付账户";
}

// Each header cell is tried against the columns in list order and takes the first match. For
// kFubei, the header 门店编号, 门店 ID, 结果 gives columnOfCell {0, 3, -1}, with cellOfColumn[0] = 0,
// cellOfColumn[3] = 1 and the other entries -1.
HeaderMapping MapHeader(ImportKind kind, const std::vector<std::string>& header) {
    const std::vector<ImportColumn>& columns = ColumnsOf(kind);
    HeaderMapping map;
    map.cellOfColumn.assign(columns.size(), -1);
    std::vector<std::string> unknown, twice, missing;
    for (std::size_t cell = 0; cell < header.size(); ++cell) {
        const std::string name = Normalized(header[cell]);
        int found = -1;
        for (std::size_t c = 0; c < columns.size() && found < 0; ++c) {
            const ImportColumn& column = columns[c];
            if (name == Normalized(column.key) || name == Normalized(column.label) ||
                (column.alias && name == Normalized(column.alias)))
                found = static_cast<int>(c);
        }
        map.columnOfCell.push_back(found);
        if (found < 0) {
            // A trailing empty header cell is what spreadsheets leave after the last column;
            // 结果 and 说明 are what a result or failed-rows file adds, so that it imports again.
            if (!name.empty() && !IsOutcomeColumn(header[cell])) unknown.push_back(header[cell]);
            continue;
        }
        // When a second cell names a column already taken, it is listed as repeated and the first
        // cell keeps the column; columnOfCell still records the match for the repeated cell.
        int& slot = map.cellOfColumn[static_cast<std::size_t>(found)];
        if (slot >= 0)
            twice.push_back(header[cell]);
        else
            slot = static_cast<int>(cell);
    }
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (columns[c].required && map.cellOfColumn[c] < 0) missing.push_back(columns[c].label);
    auto join = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names)
            text += (text.empty() ? "" : "、") + n;
        return text;
    };
    std::string error;
    // Each problem kind becomes one clause, joined with ；, and ok only says whether any clause was
    // written. For kStores with the header 门店名称, 电话 the result is "未知的列：电话；缺少必需的列：门店编码".
    if (!unknown.empty()) error = "未知的列：" + join(unknown);
    if (!twice.empty())
        error += (error.empty() ? "" : "；") + std::string("重复的列：") + join(twice);
    if (!missing.empty())
        error += (error.empty() ? "" : "；") + std::string("缺少必需的列：") + join(missing);
    map.ok = error.empty();
    map.error = error;
    return map;
}

// The header uses labels, not keys or aliases. The single example row follows column order, and
// blank examples become empty cells.
std::string TemplateCsv(ImportKind kind) {
    std::vector<std::string> header, example;
    for (const ImportColumn& column : ColumnsOf(kind)) {
        header.push_back(column.label);
        example.push_back(column.example);
    }
    return WriteCsv(header, {example});
}

}  // namespace bulk
