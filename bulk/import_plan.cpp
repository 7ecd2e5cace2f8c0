/*
 * Turns a read table into an ImportPlan without sending anything. PlanImport maps the header once.
 * For each row it then sets the file line, fits the cells to the header's width and refuses cells
 * whose sheet type is wrong, and passes the rest to the kind's planner, which fills the PlannedRow
 * fields and sets the row's first error. A header problem ends the plan with no rows, while a row
 * problem only marks that row. PlanImportFile reads bytes through ReadTableFile and passes a read
 * failure on as the plan's error.
 */
#include "bulk/import_plan.h"

#include "bulk/row_checks.h"
#include "bulk/table_source.h"
#include "service/text.h"

namespace bulk {
namespace {

// The cells of a row by column key.
class RowCells {
public:
    // Holds references only, so the kind's static column list, the mapping and the row's cells
    // must all outlive it, as they do within one PlanImport call.
    RowCells(ImportKind kind, const HeaderMapping& map, const std::vector<std::string>& cells)
        : columns_(ColumnsOf(kind)), map_(map), cells_(cells) {}

    bool Has(const char* key) const { return Cell(key) >= 0; }
    // absent is used only when the file has no such column; a present column with a blank cell
    // gives "", not absent.
    std::string Get(const char* key, const std::string& absent = {}) const {
        const int cell = Cell(key);
        return cell < 0 ? absent : cells_[static_cast<std::size_t>(cell)];
    }

private:
    // Linear search by key; a key the kind lacks gives -1, just as a column the file lacks does.
    int Cell(const char* key) const {
        for (std::size_t c = 0; c < columns_.size(); ++c)
            if (std::string(columns_[c].key) == key) return map_.cellOfColumn[c];
        return -1;
    }
    const std::vector<ImportColumn>& columns_;
    const HeaderMapping& map_;
    const std::vector<std::string>& cells_;
};

// Checks run in a fixed order and the first failure ends the row. The 是/否 flags, the fee text and
// the version check are reached only after ValidateMerchant passes, and t.nf is replaced by the
// fee text only once it parses.
void PlanMerchant(const RowCells& in, const PlanDefaults& defaults, PlannedRow& row) {
    merchant::MerchantTexts& t = row.merchant;
    // The editor's version box is fixed at 零售.
    t.rjBb = in.Get("software_version", "零售");
    t.ssHy = in.Get("industry");
    t.phone = in.Get("phone");
    t.gsMc = in.Get("store_name");
    t.lxr = in.Get("contact");
    t.zyJy = in.Get("main_business");
    t.shen = in.Get("province");
    t.shi = in.Get("city");
    t.qu = in.Get("district");
    t.mdDz = in.Get("address");
    // The session's home page is used only when the file has no home_url column.
    t.mainUrl = in.Get("home_url", defaults.mainUrl);
    t.ggUrl = in.Get("ad_url");
    t.shopUrl = in.Get("shop_url");
    t.nf = in.Get("fee", "0.00");

    // The editor's ten checks with the new phone's format right after its presence.
    if (std::optional<merchant::ValidationFailure> failure = merchant::ValidateMerchant(t)) {
        row.error = failure->message;
        return;
    }
    // Both flags are read before either is checked. An empty optional means the cell is refused,
    // and the ads message wins when both are bad.
    const std::optional<bool> ads = TickedCell(in.Get("ads_managed"));
    const std::optional<bool> browser = TickedCell(in.Get("shop_in_browser"));
    if (!ads) {
        row.error = "副屏广告统一管理只能填写 是 或 否";
        return;
    }
    if (!browser) {
        row.error = "硬件采购打开独立浏览器只能填写 是 或 否";
        return;
    }
    const std::optional<std::string> fee = MerchantFeeText(t.nf);
    if (!fee) {
        row.error = "全部费用格式不正确";
        return;
    }
    t.nf = *fee;
    t.fpGgTyGl = *ads;
    t.openUrl = *browser;
    // What the add path refuses before sending.
    if (!merchant::RegistrationMethod(t.rjBb)) row.error = "软件版本不正确";
}

// The store code and name are checked first; fee and expiry are read only for rows that pass.
void PlanStore(const RowCells& in, PlannedRow& row) {
    row.store.mallId = in.Get("mall_id");
    row.store.mallName = in.Get("mall_name");
    if (const std::optional<store::StoreFormFailure> failure =
            store::CheckStoreForm(row.store.mallId, row.store.mallName)) {
        row.error = failure->message;
        return;
    }
    const std::string feeCell = in.Get("fee");
    // A fee that is blank after trimming counts as not given.
    row.feeGiven = !service::Trim(feeCell).empty();
    if (row.feeGiven) {
        const store::StoreFee fee = store::ParseStoreFee(feeCell);
        if (!fee.error.empty()) {
            row.error = fee.error;
            return;
        }
        row.store.nfMoney = fee.value;
        row.feeRaised = fee.raisedToFloor;
        // The flag and the note both record the raise: feeRaised feeds the saved message after
        // sending.
        if (fee.raisedToFloor) row.note = "门店年费低于 36.5，按 36.5 提交";
    } else {
        // No fee in the file: a new store gets the floor, an updated one keeps its fee.
        row.store.nfMoney = "36.5";
    }
    // An empty optional means a bad value, and an empty string means no value. Only the empty
    // string leaves stopTimeGiven false, so that an update keeps the store's current expiry.
    const std::optional<std::string> stop = StopTimeText(in.Get("stop_time"));
    if (!stop) {
        row.error = "到期时间格式不正确";
        return;
    }
    row.stopTimeGiven = !stop->empty();
    row.store.stopTime = *stop;
}

// Only the store code is trimmed, and only its emptiness is checked. The other cells are copied as
// read into the struct of the given kind, and the other kind's struct stays default.
void PlanAccount(ImportKind kind, const RowCells& in, PlannedRow& row) {
    row.mallId = service::Trim(in.Get("mall_id"));
    if (kind == ImportKind::kFubei) {
        store::FbAccount& a = row.fubei;
        a.userName = in.Get("owner_name");
        a.userPhone = in.Get("owner_phone");
        a.mallId = in.Get("fubei_mall_id");
        a.appId = in.Get("app_id");
        a.appSecret = in.Get("app_secret");
        a.memo = in.Get("memo");
    } else {
        store::SxfAccount& a = row.suixingfu;
        a.userName = in.Get("owner_name");
        a.userPhone = in.Get("owner_phone");
        a.shId = in.Get("merchant_no");
        a.orgId = in.Get("org_id");
        a.memo = in.Get("memo");
    }
    if (row.mallId.empty()) row.error = "门店编码不能为空";
}

}  // namespace

int ImportPlan::InvalidCount() const {
    int count = 0;
    for (const PlannedRow& row : rows)
        count += row.Valid() ? 0 : 1;
    return count;
}

// Copies the table into an otherwise default SheetTable so both overloads share one path.
PlanRead PlanImport(ImportKind kind, const CsvTable& table, const PlanDefaults& defaults) {
    SheetTable sheet;
    sheet.table = table;
    return PlanImport(kind, sheet, defaults);
}

PlanRead PlanImport(ImportKind kind, const SheetTable& sheet, const PlanDefaults& defaults) {
    const CsvTable& table = sheet.table;
    PlanRead read;
    read.plan.kind = kind;
    read.plan.header = table.header;
    const HeaderMapping map = MapHeader(kind, table.header);
    if (!map.ok) {
        read.error = map.error;
        return read;
    }
    const std::vector<ImportColumn>& columns = ColumnsOf(kind);
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        PlannedRow row;
        row.line = r < table.lines.size() ? table.lines[r] : static_cast<int>(r) + 2;
        row.cells = table.rows[r];
        // Cells past the header count only when one holds text. Blank extras, as trailing
        // separators leave, are dropped by the resize, and short rows are padded with empty cells.
        bool overflow = false;
        for (std::size_t c = table.header.size(); c < row.cells.size(); ++c)
            overflow = overflow || !service::Trim(row.cells[c]).empty();
        row.cells.resize(table.header.size());
        std::string cellError;
        // The loop stops at the first bad cell. A cell in an unmapped column gets an empty key, so
        // only the error-value check applies to it.
        for (std::size_t c = 0; c < row.cells.size() && cellError.empty(); ++c) {
            const CellKind cellKind = sheet.KindOf(r, c);
            const int column = map.columnOfCell[c];
            const std::string key = column < 0 ? "" : columns[static_cast<std::size_t>(column)].key;
            if (cellKind == CellKind::kError) {
                cellError = "单元格 " + ColumnLetters(c) + std::to_string(row.line) + " 是错误值 " +
                            row.cells[c] + "，请改正后再导入";
            } else if (cellKind == CellKind::kNumber && key == "mall_id") {
                cellError =
                    "门店编码是数字单元格，Excel 已去掉它开头的 0：请把该列设为文本格式，"
                    "重新填写编码后再导入";
            } else if (cellKind == CellKind::kBoolean &&
                       (key == "ads_managed" || key == "shop_in_browser")) {
                // The cell's text is compared with TRUE and anything else becomes 否, before
                // PlanMerchant reads the column.
                row.cells[c] = row.cells[c] == "TRUE" ? "是" : "否";
            }
        }
        // Overflow is reported ahead of a cell error. Either one skips the kind's planner, so the
        // row's typed fields stay default.
        if (overflow) {
            row.error = "单元格多于表头的列";
        } else if (!cellError.empty()) {
            row.error = cellError;
        } else {
            const RowCells in(kind, map, row.cells);
            if (kind == ImportKind::kMerchants)
                PlanMerchant(in, defaults, row);
            else if (kind == ImportKind::kStores)
                PlanStore(in, row);
            else
                PlanAccount(kind, in, row);
        }
        read.plan.rows.push_back(std::move(row));
    }
    // ok is true once the header maps, even when every row failed; row problems are read through
    // PlannedRow::Valid.
    read.ok = true;
    return read;
}

namespace {

// A failed read yields ok false, with the kind set and no header or rows.
PlanRead PlanTable(ImportKind kind, const TableRead& table, const PlanDefaults& defaults) {
    if (table.ok) return PlanImport(kind, table.sheet, defaults);
    PlanRead read;
    read.plan.kind = kind;
    read.error = table.error;
    return read;
}

}  // namespace

PlanRead PlanImportFile(ImportKind kind, const std::string& bytes, CsvEncoding encoding,
                        const PlanDefaults& defaults) {
    // No file name is passed, so ReadTableFile goes by content and the given encoding.
    return PlanTable(kind, ReadTableFile(bytes, {}, encoding), defaults);
}

PlanRead PlanImportFile(ImportKind kind, const std::string& bytes, std::string_view name,
                        const PlanDefaults& defaults) {
    // The name is passed and the encoding is left to ReadTableFile's default.
    return PlanTable(kind, ReadTableFile(bytes, name), defaults);
}

}  // namespace bulk
