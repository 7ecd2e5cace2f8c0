/*
 * Records each row of an import in the journal around that row's request. RowEntry builds the
 * entry a row's write makes: the operation, the target and the row's values as changes. OutcomeOf
 * maps a row's result to a journal outcome. ImportRecorder wraps the caller's RunHooks. Its
 * starting hook arms the next row, its run hook begins that row's entry just before the send and
 * blocks the send if the journal refuses, its finished hook completes the entry, and its stopped
 * hook ends the import after a refusal. The hooks share armed_, ids_ and refusal_, and depend on
 * starting, run and finished coming in that order for each row.
 */
#include "reconcile/import_recorder.h"

#include "bulk/import_columns.h"
#include "service/cancel.h"
#include "store/store_request.h"
#include "store/store_statements.h"

namespace reconcile {

// A partial row counts as failed; a row never run, like any value outside the switch, gives
// kNotSent.
journal::Outcome OutcomeOf(bulk::RowResult result) {
    switch (result) {
        case bulk::RowResult::kSucceeded:
            return journal::Outcome::kOk;
        case bulk::RowResult::kFailed:
        // Its message names the step that landed and the one that failed.
        case bulk::RowResult::kPartial:
            return journal::Outcome::kFailed;
        case bulk::RowResult::kUnknown:
            return journal::Outcome::kUnknown;
        case bulk::RowResult::kNotRun:
            break;
    }
    return journal::Outcome::kNotSent;
}

namespace {

// The row's non-empty cells by their column's label, the AppSecret masked.
std::vector<journal::Change> CellValues(const bulk::ImportPlan& plan, const bulk::PlannedRow& row) {
    // columnOfCell maps each cell to a column index, negative when its header matches no known
    // column; such cells are skipped like empty ones, and cells past the shorter of the row and
    // the mapping are ignored.
    std::vector<journal::Change> values;
    const std::vector<bulk::ImportColumn>& columns = bulk::ColumnsOf(plan.kind);
    const bulk::HeaderMapping mapping = bulk::MapHeader(plan.kind, plan.header);
    for (std::size_t c = 0; c < row.cells.size() && c < mapping.columnOfCell.size(); ++c) {
        const int column = mapping.columnOfCell[c];
        if (column < 0 || row.cells[c].empty()) continue;
        const bulk::ImportColumn& def = columns[static_cast<std::size_t>(column)];
        // The secret column is found by its key rather than its label, so masking does not depend
        // on the file's header wording.
        const bool secret = std::string_view(def.key) == "app_secret";
        values.push_back(
            {def.label, "", secret ? journal::MaskSecret(row.cells[c]) : row.cells[c], false});
    }
    return values;
}

void AddChange(std::vector<journal::Change>& changes, const char* field, const std::string& after,
               const StoreRecord* before, const std::string& old) {
    // With no before record, only a non-empty value is recorded, as an add. With one, an edit is
    // recorded only when the value changed, carrying the old value, so an unchanged field leaves
    // no change for Compare to check.
    if (!before) {
        if (!after.empty()) changes.push_back({field, "", after, false});
    } else if (after != old) {
        changes.push_back({field, old, after, true});
    }
}

}  // namespace

journal::Entry RowEntry(const bulk::ImportPlan& plan, const bulk::PlannedRow& row,
                        const bulk::ImportTarget& target, const StoreRecord* before) {
    journal::Entry e;
    // The user is the target session's partner phone, which ReconcileUnknown later matches to pick
    // its entries.
    e.user = target.session.user_phone;
    if (plan.kind == bulk::ImportKind::kMerchants) {
        e.operation = journal::kMerchantRegister;
        // A merchant row's target is the trimmed phone alone, the form ReadBackEntry reads
        // merchants by.
        e.target = store::TrimText(row.merchant.phone);
        e.changes = CellValues(plan, row);
        return e;
    }
    const std::string phone = store::TrimText(target.merchantPhone);
    if (plan.kind == bulk::ImportKind::kStores) {
        const std::string code = store::TrimText(row.store.mallId);
        // A store already in the list (before set) makes this an edit; otherwise it is an add, and
        // the add also records the store code.
        e.operation = before ? journal::kStoreEdit : journal::kStoreAdd;
        e.target = phone + "/" + code;
        if (!before) e.changes.push_back({"门店编码", "", code, false});
        // On an update, a row without a fee keeps the store's current fee unless that is empty:
        // before 365.00 and no fee given yields 365.00, so no change is recorded.
        const std::string fee =
            before && !row.feeGiven && !before->fee.empty() ? before->fee : row.store.nfMoney;
        // The stop time follows the same rule, except that an empty old stop time is kept as well.
        const std::string stop =
            before && !row.stopTimeGiven ? before->stopTime : row.store.stopTime;
        AddChange(e.changes, "门店名称", store::TrimText(row.store.mallName), before,
                  before ? before->name : "");
        AddChange(e.changes, "门店年费", fee, before, before ? before->fee : "");
        AddChange(e.changes, "到期时间", stop, before, before ? before->stopTime : "");
        return e;
    }
    // Account rows record the provider first; ReadBackAccount reads it back to choose the
    // provider.
    e.operation = journal::kPaymentSave;
    e.target = phone + "/" + store::TrimText(row.mallId);
    e.changes.push_back({"收款方式", "",
                         plan.kind == bulk::ImportKind::kFubei ? store::kFubei : store::kSuixingfu,
                         false});
    for (journal::Change& c : CellValues(plan, row))
        e.changes.push_back(std::move(c));
    return e;
}

// plan and target are held by reference and must outlive the recorder and any hooks it returns.
ImportRecorder::ImportRecorder(journal::Journal& journal, const bulk::ImportPlan& plan,
                               const bulk::ImportTarget& target, journal::ImportRef file,
                               std::string source, std::map<std::string, StoreRecord> stores)
    : journal_(journal),
      plan_(plan),
      target_(target),
      file_(std::move(file)),
      source_(std::move(source)),
      stores_(std::move(stores)) {
    // RunImport sends the valid rows in file order.
    for (std::size_t r = 0; r < plan.rows.size(); ++r)
        if (plan.rows[r].Valid()) sent_.push_back(r);
}

bulk::RunHooks ImportRecorder::Hooks(bulk::RunHooks hooks) {
    // Every returned hook captures this, so the recorder must outlive the run; each one also calls
    // the caller's matching hook when it is set.
    bulk::RunHooks recorded = hooks;
    recorded.starting = [this, inner = hooks.starting](int index, int total) {
        // index is 1-based among the sent rows; an index outside sent_ arms nothing, and that
        // row's request then goes out with no entry.
        if (index >= 1 && static_cast<std::size_t>(index) <= sent_.size())
            armed_ = sent_[static_cast<std::size_t>(index - 1)];
        if (inner) inner(index, total);
    };
    recorded.run = [this, inner = hooks.run](const std::function<void()>& send) {
        if (armed_) {
            // The row's request is about to leave: its entry first, or no request at all.
            const std::size_t r = *armed_;
            // Clearing armed_ on use means a further run call for the same row writes no second
            // entry.
            armed_.reset();
            const bulk::PlannedRow& row = plan_.rows[r];
            const StoreRecord* before = nullptr;
            // Old values are looked up only for a store import in update mode, by the trimmed
            // store code.
            if (plan_.kind == bulk::ImportKind::kStores && target_.update) {
                const auto found = stores_.find(store::TrimText(row.store.mallId));
                if (found != stores_.end()) before = &found->second;
            }
            journal::Entry entry = RowEntry(plan_, row, target_, before);
            entry.source = source_;
            entry.import = file_;
            entry.import.row = row.line;
            // Returning false keeps the request from being sent, and the refusal it sets makes
            // stopped end the import.
            if (!journal_.Begin(entry)) {
                refusal_ = journal::RefusalText(journal_.Error());
                return false;
            }
            // Begin has set the entry's id; it is kept so that finished completes this same entry.
            ids_[r] = entry.id;
        }
        if (inner) return inner(send);
        send();
        return true;
    };
    recorded.finished = [this, inner = hooks.finished](int index, int total,
                                                       const bulk::RowOutcome& outcome) {
        // at() throws for an index outside the sent rows; rows with no entry, because they were
        // unarmed or refused, are not completed.
        const std::size_t r = sent_.at(static_cast<std::size_t>(index - 1));
        if (const auto id = ids_.find(r); id != ids_.end()) {
            // Only the first journal error becomes the refusal, so Refusal reports the earliest
            // cause.
            if (!journal_.Complete(id->second, OutcomeOf(outcome.result), outcome.message) &&
                refusal_.empty())
                refusal_ = journal::RefusalText(journal_.Error());
        }
        if (inner) inner(index, total, outcome);
    };
    recorded.stopped = [this, inner = hooks.stopped] {
        // A refusal stops the import whatever the caller says; otherwise the caller's hook
        // decides, or else a pending cancel request.
        if (!refusal_.empty()) return true;
        return inner ? inner() : service::CancelRequested();
    };
    return recorded;
}

}  // namespace reconcile
