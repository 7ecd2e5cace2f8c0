/*
 * Decides which rows of a re-imported file still need sending. SplitForResume looks up the
 * journal's ok entries for the same file hash and merchant. Plan rows whose file line landed are
 * marked succeeded with LandedText, and the rest are collected into a smaller plan, with sentRows
 * mapping each back to its original row. After that plan runs, MergeResumed puts landed and sent
 * outcomes back in plan order; SendAll builds the same shape with nothing landed.
 */
#include "reconcile/import_resume.h"

#include <map>

namespace reconcile {

std::string LandedText(const std::string& entryTime) {
    // The first 19 characters keep the date and the time to the second, and a T at position 10
    // becomes a space; a shorter time is shown as it stands.
    std::string shown = entryTime.substr(0, 19);
    if (shown.size() > 10 && shown[10] == 'T') shown[10] = ' ';
    return "已于 " + shown + " 导入";
}

ResumeSplit SplitForResume(const journal::Journal& journal, const bulk::ImportPlan& plan,
                           const std::string& hash, const std::string& merchantPhone) {
    journal::Filter filter;
    filter.importHash = hash;
    filter.outcome = journal::Outcome::kOk;
    filter.merchant = merchantPhone;
    std::map<int, std::string> landedAt;  // line -> the time of its first landing
    for (const journal::Entry& e : journal.List(filter, 0, 1 << 30)) {
        const bool merchants = e.operation == journal::kMerchantRegister;
        // A merchants import counts only registrations and any other import only
        // non-registrations, so an entry of the other kind from the same file is ignored.
        if (merchants != (plan.kind == bulk::ImportKind::kMerchants)) continue;
        landedAt[e.import.row] = e.time;  // newest first: the oldest stays
    }
    ResumeSplit split;
    split.toSend.kind = plan.kind;
    split.toSend.header = plan.header;
    split.landed.resize(plan.rows.size());
    for (std::size_t r = 0; r < plan.rows.size(); ++r) {
        const auto at = landedAt.find(plan.rows[r].line);
        // An invalid row is never marked landed, even when its line has a landing, so it goes to
        // toSend and gets its usual outcome there.
        if (at != landedAt.end() && plan.rows[r].Valid()) {
            split.landed[r] = bulk::RowOutcome{bulk::RowResult::kSucceeded, LandedText(at->second)};
            ++split.landedCount;
            continue;
        }
        split.toSend.rows.push_back(plan.rows[r]);
        split.sentRows.push_back(r);
    }
    return split;
}

ResumeSplit SendAll(const bulk::ImportPlan& plan) {
    ResumeSplit split;
    split.toSend = plan;
    split.landed.resize(plan.rows.size());
    for (std::size_t r = 0; r < plan.rows.size(); ++r)
        split.sentRows.push_back(r);
    return split;
}

std::vector<bulk::RowOutcome> MergeResumed(const ResumeSplit& split,
                                           const std::vector<bulk::RowOutcome>& sent) {
    // A row that is neither landed nor covered by sent keeps a default RowOutcome.
    std::vector<bulk::RowOutcome> all(split.landed.size());
    for (std::size_t r = 0; r < split.landed.size(); ++r)
        if (split.landed[r]) all[r] = *split.landed[r];
    for (std::size_t i = 0; i < split.sentRows.size() && i < sent.size(); ++i)
        all[split.sentRows[i]] = sent[i];
    return all;
}

}  // namespace reconcile
