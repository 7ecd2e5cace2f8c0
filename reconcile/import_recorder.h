#pragma once

// An import's rows in the journal: each row's entry is written pending just before its
// request leaves and completed with its outcome. A row whose entry cannot be written is not
// sent, and the import ends there (its rows 未执行, Refusal() saying why).
//
//     reconcile::ImportRecorder recorder(journal, plan, target, {"stores.csv", hash, 0}, "qvctl");
//     auto outcomes = bulk::RunImport(plan, target, true, recorder.Hooks(hooks));

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bulk/import_plan.h"
#include "bulk/import_run.h"
#include "journal/journal.h"
#include "reconcile/cloud_records.h"

namespace reconcile {

journal::Outcome OutcomeOf(bulk::RowResult result);

// The entry a row's write makes (its id and time not yet set): the operation, the target and
// the row's values by the file's column labels, the AppSecret masked; for a store the list
// already has (an update), its values before.
journal::Entry RowEntry(const bulk::ImportPlan& plan, const bulk::PlannedRow& row,
                        const bulk::ImportTarget& target, const StoreRecord* before);

class ImportRecorder {
public:
    // file: the import's file name and content hash. stores: the merchant's stores before the
    // import, for an update's old values.
    ImportRecorder(journal::Journal& journal, const bulk::ImportPlan& plan,
                   const bulk::ImportTarget& target, journal::ImportRef file, std::string source,
                   std::map<std::string, StoreRecord> stores = {});

    // hooks with the recording added around them.
    bulk::RunHooks Hooks(bulk::RunHooks hooks);

    // Why a row was not sent; empty when every row was recorded.
    const std::string& Refusal() const { return refusal_; }

private:
    journal::Journal& journal_;
    const bulk::ImportPlan& plan_;
    const bulk::ImportTarget& target_;
    journal::ImportRef file_;
    std::string source_;
    std::map<std::string, StoreRecord> stores_;
    std::vector<std::size_t> sent_;            // the rows RunImport sends, in its order
    std::optional<std::size_t> armed_;         // the row whose request goes out next
    std::map<std::size_t, std::int64_t> ids_;  // row -> its entry
    std::string refusal_;
};

}  // namespace reconcile
