#pragma once

// Going on with an import that was cut: the rows of the same file (by its content hash) that
// the journal knows landed are reported 成功, "已于 <time> 导入", and not sent again; the rest
// are sent. The caller reconciles the file's unknown entries first (ReconcileUnknown with the
// hash), so that a row that did land is not sent twice.

#include <optional>
#include <string>
#include <vector>

#include "bulk/import_plan.h"
#include "bulk/import_run.h"
#include "journal/journal.h"

namespace reconcile {

struct ResumeSplit {
    bulk::ImportPlan toSend;            // the rows the journal does not know landed
    std::vector<std::size_t> sentRows;  // toSend.rows[i] is the plan's row sentRows[i]
    std::vector<std::optional<bulk::RowOutcome>> landed;  // per row of the plan
    int landedCount = 0;
};

// merchantPhone: the merchant a store or account import acts for (empty for merchants): the
// same file imported for another merchant landed nothing here.
ResumeSplit SplitForResume(const journal::Journal& journal, const bulk::ImportPlan& plan,
                           const std::string& hash, const std::string& merchantPhone);

// Every row to send, none landed (an import that does not resume).
ResumeSplit SendAll(const bulk::ImportPlan& plan);

// The outcomes of every row of the plan: the landed ones, then those of the rows sent.
std::vector<bulk::RowOutcome> MergeResumed(const ResumeSplit& split,
                                           const std::vector<bulk::RowOutcome>& sent);

// "已于 2026-12-18 10:20:30 导入" for an entry's time.
std::string LandedText(const std::string& entryTime);

}  // namespace reconcile
