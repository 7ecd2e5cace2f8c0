#pragma once

// Finding out what became of a write that got no answer: the record it changed is read back
// from the cloud and compared with what the write asked for. A registration landed when the
// merchant is there with its name and contact; a store or account add when the record is
// there with its values; an edit when the record holds the new values (and, if it still holds
// the old ones, it did not); a server's flag reset when its flag is 0. A password reset or an
// upload cannot be read back: it stays unknown, noted as harmless to do again.

#include <string>
#include <vector>

#include "journal/journal.h"
#include "service/partner_login.h"

namespace reconcile {

inline constexpr char kNotReadableNote[] = "无法从云端读回此操作的结果；再做一次无妨";

enum class Finding {
    kLanded,      // ok
    kNotLanded,   // failed
    kUnreadable,  // cannot be read back: stays unknown, noted
    kUndecided,   // the read failed or was not clear: stays unknown, to try again
};

struct Verdict {
    Finding finding = Finding::kUndecided;
    std::string note;  // how it was found out, or why not
};

// What the cloud says about entry's write, read with session (the partner who made it).
Verdict ReadBackEntry(const journal::Entry& entry, const service::PartnerSession& session);

// Records what verdict found about entry (unless undecided, or unreadable and noted before);
// the entry's outcome now.
journal::Outcome RecordVerdict(journal::Journal& journal, const journal::Entry& entry,
                               const Verdict& verdict);

struct ReconcileSummary {
    int landed = 0;
    int notLanded = 0;
    int unreadable = 0;
    int undecided = 0;               // could be read back, and still unknown
    std::vector<std::string> lines;  // one per entry: "#ID operation target: outcome note"
};

// Reads back every unknown entry of filter made by session's partner and records what was
// found (unreadable ones get their note once).
ReconcileSummary ReconcileUnknown(journal::Journal& journal, const service::PartnerSession& session,
                                  journal::Filter filter = {});

}  // namespace reconcile
