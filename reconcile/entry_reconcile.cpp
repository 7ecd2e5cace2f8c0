/*
 * Reads back the cloud record that a journal entry's write touched, judges from it whether the
 * write took effect, and records that judgement in the journal. ReadBackEntry chooses the check by
 * the entry's operation. Merchant writes are compared with the merchant record, and store writes
 * go through ReadBackStore. Account saves go through ReadBackAccount, and server flag resets are
 * checked against the update flag; any other operation is unreadable. Compare and Holds decide
 * whether the record carries the entry's new or old values. ReconcileUnknown walks the session
 * partner's unknown entries oldest first, passes each verdict to RecordVerdict, and gathers counts
 * and one summary line per entry.
 */
#include "reconcile/entry_reconcile.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "reconcile/cloud_records.h"
#include "service/text.h"
#include "store/store_statements.h"

namespace reconcile {
namespace {

using journal::ChangedValue;
using journal::Entry;

// A failed read teaches nothing about the write, so the entry stays unknown rather than failed;
// the read's error text is appended to the note.
Verdict Undecided(const std::string& why) {
    return {Finding::kUndecided, "无法读取云端：" + why};
}

// The field's new value matches what the cloud holds: yes, no, or not recorded.
std::optional<bool> Holds(const Entry& entry, const char* field, const std::string& now) {
    // A field the entry did not record, or recorded as empty, gives nullopt, so Compare ignores it
    // instead of counting it as a mismatch.
    const std::optional<std::string> wanted = ChangedValue(entry.changes, field);
    if (!wanted || wanted->empty()) return std::nullopt;
    // Only the recorded value is trimmed; now is compared exactly as the cloud returned it.
    const std::string want = service::Trim(*wanted);
    if (want == now) return true;
    if (std::string_view(field) == "门店年费") {
        // 365 as typed, 365.00 as the list shows it.
        char* end = nullptr;
        // The fee matches when the wanted value parses fully as a number within half a cent of the
        // cloud's: 365 against 365.00 differs by 0 and matches, while 365 against 365.01 differs
        // by 0.01 and does not.
        const double a = std::strtod(want.c_str(), &end);
        // end points past the last parsed character, so leftover text after the digits makes the
        // wanted value not a number and the field a mismatch.
        const bool number = end && *end == '\0';
        return number && !now.empty() && std::abs(a - std::strtod(now.c_str(), nullptr)) < 0.005;
    }
    // A day given without its time is midnight.
    if (std::string_view(field) == "到期时间" && want.size() == 10)
        return now == want + " 00:00:00";
    return false;
}

// Whether the record holds every recorded new value; edits also say whether it still holds
// every old one.
Verdict Compare(const Entry& entry, const std::vector<std::pair<const char*, std::string>>& now,
                const char* what) {
    // all starts true, so an entry with no recorded fields counts as landed; edit notes whether
    // any compared field was an edit, and old whether every edited field still holds its before
    // value.
    bool all = true, old = true, edit = false;
    for (const auto& [field, value] : now) {
        const std::optional<bool> holds = Holds(entry, field, value);
        // A nullopt from Holds leaves all as it was.
        if (holds) all = all && *holds;
        for (const journal::Change& c : entry.changes)
            if (c.field == field && c.edit) {
                edit = true;
                // Old values are checked trimmed for every edited field, whether or not Holds
                // found a recorded new value for it.
                old = old && service::Trim(c.before) == value;
            }
    }
    // New values decide first: if every recorded new value is there, the write landed, even when
    // some old value equals it.
    if (all) return {Finding::kLanded, std::string("已在云端找到") + what + "，与所写一致"};
    // An add, or an edit whose record still holds every old value, did not land. Otherwise
    // something else is there: before A, after B, cloud C gives all false, edit true, old false,
    // and so undecided.
    if (!edit || old) return {Finding::kNotLanded, std::string("云端的") + what + "不是所写的值"};
    return {Finding::kUndecided, std::string("云端的") + what + "既非原值也非所写的值"};
}

// MERCHANT/CODE
std::pair<std::string, std::string> Split(const std::string& target) {
    // Only the first slash splits; a target with no slash is all phone with an empty code.
    const std::size_t slash = target.find('/');
    if (slash == std::string::npos) return {target, {}};
    return {target.substr(0, slash), target.substr(slash + 1)};
}

// The merchant is read first, and its store list comes from the merchant record, keyed by store
// code.
Verdict ReadBackStore(const Entry& entry, const service::PartnerSession& session) {
    const auto [phone, code] = Split(entry.target);
    const auto merchant = ReadMerchant(session, phone);
    if (!merchant.error.empty()) return Undecided(merchant.error);
    if (!merchant.found) return {Finding::kUndecided, "找不到商户 " + phone};
    const auto stores = ReadStores(merchant.record);
    if (!stores.error.empty()) return Undecided(stores.error);
    const auto found = stores.record.find(code);
    // A missing store means an add did not land, but an edited store that is gone says nothing
    // about the edit, so that case stays undecided.
    if (found == stores.record.end())
        return {entry.operation == journal::kStoreAdd ? Finding::kNotLanded : Finding::kUndecided,
                "云端没有门店 " + code};
    // The code itself is not compared, since the lookup by code already matched it.
    return Compare(entry,
                   {{"门店名称", found->second.name},
                    {"门店年费", found->second.fee},
                    {"到期时间", found->second.stopTime}},
                   "门店");
}

Verdict ReadBackAccount(const Entry& entry, const service::PartnerSession& session) {
    const auto [phone, code] = Split(entry.target);
    // The provider comes from the entry's recorded 收款方式 change, falling back to store::kFubei, so
    // the store's account is looked up under that provider.
    const std::string provider = ChangedValue(entry.changes, "收款方式").value_or(store::kFubei);
    const auto merchant = ReadMerchant(session, phone);
    if (!merchant.error.empty()) return Undecided(merchant.error);
    if (!merchant.found) return {Finding::kUndecided, "找不到商户 " + phone};
    const auto owner = ReadAccountOwner(merchant.record, provider, code);
    if (!owner.error.empty()) return Undecided(owner.error);
    // Unlike a missing merchant, which stays undecided, a merchant without this account means the
    // save did not land.
    if (!owner.found)
        return {Finding::kNotLanded, "云端没有门店 " + code + " 的" + provider + "账户"};
    // Only the owner name is read back; the save's other recorded values are not among the listed
    // fields, so Compare never looks at them.
    return Compare(entry, {{"老板姓名", owner.record}}, "收款账户");
}

}  // namespace

Verdict ReadBackEntry(const Entry& entry, const service::PartnerSession& session) {
    const std::string& op = entry.operation;
    // For merchant writes the target is the merchant's phone itself; store and account writes use
    // MERCHANT/CODE.
    if (op == journal::kMerchantRegister || op == journal::kMerchantEdit) {
        const auto merchant = ReadMerchant(session, entry.target);
        if (!merchant.error.empty()) return Undecided(merchant.error);
        // A missing merchant means a registration did not land; an edit of a merchant that is gone
        // cannot be judged.
        if (!merchant.found)
            return {op == journal::kMerchantRegister ? Finding::kNotLanded : Finding::kUndecided,
                    "云端没有商户 " + entry.target};
        // Registrations and edits both compare 门店名称 and 联系人名 against the entry's recorded changes.
        return Compare(entry,
                       {{"门店名称", merchant.record.name}, {"联系人名", merchant.record.contact}},
                       "商户");
    }
    if (op == journal::kStoreAdd || op == journal::kStoreEdit) return ReadBackStore(entry, session);
    if (op == journal::kPaymentSave) return ReadBackAccount(entry, session);
    if (op == journal::kServerResetFlag) {
        // The flag is read from the server named by the target, with the session's user phone;
        // only a value of exactly 0 counts as landed.
        const auto flag = ReadUpdateFlag(entry.target, session.user_phone);
        if (!flag.error.empty()) return Undecided(flag.error);
        if (!flag.found) return {Finding::kUndecided, "服务器没有更新标志"};
        if (flag.record == 0) return {Finding::kLanded, "服务器的更新标志已为 0"};
        return {Finding::kNotLanded, "服务器的更新标志仍为 " + std::to_string(flag.record)};
    }
    // Operations with no read-back, such as password resets and uploads, get the fixed note.
    return {Finding::kUnreadable, kNotReadableNote};
}

journal::Outcome RecordVerdict(journal::Journal& journal, const Entry& entry,
                               const Verdict& verdict) {
    // Landed maps to ok and not landed to failed; unreadable and undecided both leave the outcome
    // unknown.
    journal::Outcome outcome = journal::Outcome::kUnknown;
    if (verdict.finding == Finding::kLanded) outcome = journal::Outcome::kOk;
    if (verdict.finding == Finding::kNotLanded) outcome = journal::Outcome::kFailed;
    // Undecided verdicts are never written, so the entry can be tried again. Unreadable ones are
    // written, still unknown, with their note only when the entry has no reconcile note yet, so
    // repeated runs do not write it again.
    if (verdict.finding != Finding::kUndecided &&
        (verdict.finding != Finding::kUnreadable || entry.reconciled.empty()))
        journal.Reconcile(entry.id, outcome, verdict.note);
    // The returned outcome feeds the summary line even when nothing was written.
    return outcome;
}

ReconcileSummary ReconcileUnknown(journal::Journal& journal, const service::PartnerSession& session,
                                  journal::Filter filter) {
    ReconcileSummary summary;
    // Whatever outcome the caller's filter asked for, only unknown entries are read back.
    filter.outcome = journal::Outcome::kUnknown;
    // Oldest first, so that a later write to the same record is judged after an earlier one.
    std::vector<Entry> entries = journal.List(filter, 0, 1 << 30);
    // List gives newest first, so walking it in reverse yields oldest first; the 1 << 30 limit
    // takes every entry.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const Entry& entry = *it;
        // Entries of other users are skipped and counted nowhere; the comparison trims both
        // phones.
        if (service::Trim(entry.user) != service::Trim(session.user_phone)) continue;
        const Verdict verdict = ReadBackEntry(entry, session);
        const journal::Outcome outcome = RecordVerdict(journal, entry, verdict);
        // Each finding raises exactly one counter.
        switch (verdict.finding) {
            case Finding::kLanded:
                ++summary.landed;
                break;
            case Finding::kNotLanded:
                ++summary.notLanded;
                break;
            case Finding::kUnreadable:
                ++summary.unreadable;
                break;
            case Finding::kUndecided:
                ++summary.undecided;
                break;
        }
        // Appended piece by piece: GCC 12 at -O3 warns falsely on "literal" + std::string&&.
        std::string line = "#";
        // The line reads "#ID operation target：outcome，note", for example "#7 <operation>
        // <phone>/<code>：<outcome name>，<note>".
        line += std::to_string(entry.id);
        line += ' ';
        line += entry.operation;
        line += ' ';
        line += entry.target;
        line += "：";
        line += journal::OutcomeName(outcome);
        line += "，";
        line += verdict.note;
        summary.lines.push_back(std::move(line));
    }
    return summary;
}

}  // namespace reconcile
