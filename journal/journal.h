#pragma once

// The journal of writes on this machine: an SQLite file (WAL) that both programs write to,
// an entry per write. Each entry update is one transaction, so an entry is either there whole or
// not at all. A write that cannot be recorded is not to be sent: callers refuse it with
// RefusalText. Reading goes on whatever the journal's state.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal_entry.h"

struct sqlite3;

namespace journal {

inline constexpr int kDefaultRetentionDays = 400;

// The file both programs use: $QVREG_JOURNAL when set, else
// $XDG_STATE_HOME/qvreg/journal.sqlite3, else ~/.local/state/qvreg/journal.sqlite3.
std::filesystem::path JournalPath();

// Why a write was not sent: the journal could not record it.
std::string RefusalText(const std::string& error);

// Which entries a list shows. Dates are local days (YYYY-MM-DD), both ends included.
struct Filter {
    std::optional<Outcome> outcome;
    std::string since;
    std::string until;
    std::string operation;
    std::string merchant;  // the merchant phone: its own entries and its stores' and accounts'
    std::string importHash;
};

// A YYYY-MM-DD day as the epoch milliseconds of its local midnight; nothing for another text.
std::optional<std::int64_t> LocalDayStart(const std::string& day);

class Journal {
public:
    // Opens the file, creating it (mode 0600) and its folder (0700) when missing; entries left
    // pending by a program that is gone become unknown, and those older than retentionDays are
    // removed (0 keeps all). Nothing, with error set, when it cannot be opened.
    static std::unique_ptr<Journal> Open(const std::filesystem::path& path, std::string& error,
                                         int retentionDays = kDefaultRetentionDays);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Records entry as pending, before its request leaves: sets its id, time and outcome.
    // False, with Error(), when it was not written.
    bool Begin(Entry& entry);
    // The outcome of the entry's request and the service's text.
    bool Complete(std::int64_t id, Outcome outcome, const std::string& message);
    // The outcome found out later, with how (the note goes after the time).
    bool Reconcile(std::int64_t id, Outcome outcome, const std::string& note);

    // Newest first.
    std::vector<Entry> List(const Filter& filter, std::int64_t offset, int limit) const;
    std::int64_t Count(const Filter& filter) const;
    std::optional<Entry> Find(std::int64_t id) const;

    // Removes the entries made before the local day; how many, or -1 with Error().
    std::int64_t PruneBefore(const std::string& day);

    std::string Error() const;
    const std::filesystem::path& Path() const { return path_; }

private:
    Journal(sqlite3* db, std::filesystem::path path);
    bool Exec(const char* sql);
    bool Finish(std::int64_t id, Outcome outcome, const std::string& message,
                const std::string* reconciled);
    std::int64_t PruneBeforeMs(std::int64_t ms);
    void SettleAbandoned();

    sqlite3* db_;
    std::filesystem::path path_;
    mutable std::mutex mutex_;
    mutable std::string error_;
};

}  // namespace journal
