#pragma once

// The journal the windows' writes are recorded in: each write's entry is written pending before
// its request leaves and completed with its reply (Operation::Write). Opened at the
// program's start, which prunes it; a journal that cannot be opened or written refuses the
// write, which is then not sent. Reads never need it.

#include <cstdint>
#include <optional>
#include <string>

#include "app/reply.h"
#include "journal/journal.h"

namespace app {

// Opens the journal now (the program's start); a failure is kept and said by each write.
void OpenWriteJournal();
// The journal, opened on first use; null when it cannot be (error says why).
journal::Journal* WriteJournal(std::string& error);
// Closes it (tests give each their own file).
void CloseWriteJournal();

// Records entry pending for the signed-in partner (user and source filled in); its id, or
// nothing with refusal set to what to tell the user.
std::optional<std::int64_t> BeginWrite(journal::Entry entry, std::string& refusal);
// Completes the entry with the reply's outcome and the service's text.
void EndWrite(std::int64_t id, Outcome outcome, const std::string& text);

journal::Outcome JournalOutcome(Outcome outcome);

}  // namespace app
