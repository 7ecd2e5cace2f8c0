#pragma once

// A file read for an import: every row checked as the window checks its controls, in the
// window's order and with its messages, and turned into the values the window would send.
// Nothing is sent here.

#include <string>
#include <string_view>
#include <vector>

#include "bulk/csv_table.h"
#include "bulk/import_columns.h"
#include "bulk/sheet_table.h"
#include "merchant/merchant_rules.h"
#include "store/store_request.h"
#include "store/store_statements.h"

namespace bulk {

struct PlannedRow {
    int line = 0;                    // where the row starts in the file
    std::vector<std::string> cells;  // as read, one per header column
    std::string error;               // the first check the row fails; empty when it passes
    std::string note;                // what was changed on the way (the fee floor)

    merchant::MerchantTexts merchant;  // merchants
    store::StoreForm store;            // stores: the form as the tab would hold it
    bool feeGiven = false;             // stores: a fee in the file, else kept on an update
    bool feeRaised = false;            // stores: the file's fee was below the floor
    bool stopTimeGiven = false;        // stores: an expiry time in the file, else kept
    std::string mallId;                // accounts: the store's code, trimmed
    store::FbAccount fubei;
    store::SxfAccount suixingfu;

    bool Valid() const { return error.empty(); }
};

struct ImportPlan {
    ImportKind kind = ImportKind::kStores;
    std::vector<std::string> header;
    std::vector<PlannedRow> rows;

    int InvalidCount() const;
};

// What the window shows before the user types: the editor's home page from the session.
struct PlanDefaults {
    std::string mainUrl;
};

struct PlanRead {
    bool ok = false;
    std::string error;  // the header's problem; no row is checked then
    ImportPlan plan;
};

PlanRead PlanImport(ImportKind kind, const CsvTable& table, const PlanDefaults& defaults = {});

// As above, for a table that knows its cells' types: a row with an error cell, or whose store
// code was a number cell (its leading zeros lost), is refused; a TRUE/FALSE cell in a 是/否
// column reads as 是/否.
PlanRead PlanImport(ImportKind kind, const SheetTable& sheet, const PlanDefaults& defaults = {});

// Reads and plans a file's bytes in one go: a workbook or CSV by its content (table_source.h).
PlanRead PlanImportFile(ImportKind kind, const std::string& bytes,
                        CsvEncoding encoding = CsvEncoding::kAuto,
                        const PlanDefaults& defaults = {});
// The same, with the file's name for what its extension promises.
PlanRead PlanImportFile(ImportKind kind, const std::string& bytes, std::string_view name,
                        const PlanDefaults& defaults = {});

}  // namespace bulk
