/*
 * Keeps the program's one write journal in a function-local static, opening it on first need.
 * Every write passes through BeginWrite, which stamps the entry with the signed-in user and the
 * console source before recording it. The write then passes through EndWrite, which completes the
 * entry. While no journal is held, each WriteJournal call tries to open it again, so an earlier
 * failure is retried rather than kept.
 */
#include "app/write_journal.h"

#include <memory>

#include "app/ui_services.h"
#include "service/settings.h"

namespace app {
namespace {

// The program's one journal of writes, used on the GUI thread only.
struct State {
    std::unique_ptr<journal::Journal> journal;
    std::string error;
    bool tried = false;
};

State& Shared() {
    static State state;
    return state;
}

}  // namespace

void OpenWriteJournal() {
    State& s = Shared();
    s.tried = true;
    // Cleared first so that a successful open leaves no stale message from an earlier failure.
    s.error.clear();
    s.journal = journal::Journal::Open(journal::JournalPath(), s.error,
                                       service::Settings().journalRetentionDays);
}

journal::Journal* WriteJournal(std::string& error) {
    State& s = Shared();
    // Null after a failed open as well, so every later call tries once more.
    if (!s.journal) OpenWriteJournal();
    error = s.error;
    return s.journal.get();
}

void CloseWriteJournal() {
    // Assigning a fresh State destroys the held journal and forgets any error.
    Shared() = State{};
}

std::optional<std::int64_t> BeginWrite(journal::Entry entry, std::string& refusal) {
    std::string error;
    journal::Journal* j = WriteJournal(error);
    if (!j) {
        refusal = journal::RefusalText(error);
        return std::nullopt;
    }
    entry.user = Session().user_phone;
    entry.source = journal::kSourceConsole;
    if (!j->Begin(entry)) {
        refusal = journal::RefusalText(j->Error());
        return std::nullopt;
    }
    return entry.id;
}

void EndWrite(std::int64_t id, Outcome outcome, const std::string& text) {
    std::string error;
    // With no journal the outcome is dropped without a report.
    if (journal::Journal* j = WriteJournal(error)) j->Complete(id, JournalOutcome(outcome), text);
}

journal::Outcome JournalOutcome(Outcome outcome) {
    switch (outcome) {
        case Outcome::kOk:
            return journal::Outcome::kOk;
        case Outcome::kFailed:
            return journal::Outcome::kFailed;
        case Outcome::kUnanswered:
            return journal::Outcome::kUnknown;
        case Outcome::kCancelled:
        case Outcome::kRefused:
            // Cancelled and refused writes, and any value outside the switch, are recorded as not
            // sent.
            break;
    }
    return journal::Outcome::kNotSent;
}

}  // namespace app
