// qvctl journal: the journal of writes listed, shown, reconciled with the cloud and pruned;
// and the seam through which qvctl's own writes are recorded.
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "bulk/csv_table.h"
#include "bulk/xlsx_writer.h"
#include "cli/cli_io.h"
#include "cli/cli_journal.h"
#include "cli/commands.h"
#include "reconcile/entry_reconcile.h"
#include "service/settings.h"
#include "service/unanswered.h"

namespace qvctl {
namespace {

// A separate type so that RunJournal can turn bad usage into status 2 while every other error
// passes out of it.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Printed to standard output for --help. With no arguments it goes to standard error and the
// status is 2.
constexpr const char* kJournalHelp =
    "usage: qvctl journal list [--format csv|json|xlsx] [--outcome O] [--since DATE]\n"
    "                          [--merchant PHONE] [--out F]\n"
    "       qvctl journal show ID\n"
    "       qvctl journal reconcile LOGIN\n"
    "       qvctl journal prune --before DATE\n"
    "The journal of writes (操作记录) that qvReg and qvctl keep on this machine, in\n"
    "$XDG_STATE_HOME/qvreg/journal.sqlite3 (~/.local/state/qvreg/journal.sqlite3), or the\n"
    "file QVREG_JOURNAL names. An entry per write, made before the request leaves: id, time,\n"
    "user, source, operation, target, changes, outcome (ok, failed, unknown, not-sent),\n"
    "message, reconciled, and for an import row its file, hash and row. It never holds a\n"
    "password, a token or an AppSecret (••••, then its last two characters).\n"
    "list: newest first; O is ok, failed, unknown, not-sent or pending; DATE is YYYY-MM-DD;\n"
    "PHONE picks a merchant's entries, its stores' and accounts' among them. --format xlsx\n"
    "needs --out F.\n"
    "show: one entry whole, as JSON.\n"
    "reconcile: reads back from the cloud what became of each unknown entry of the partner\n"
    "who logs in, and records it (a registration, an add or an edit by its record, a flag\n"
    "reset by the server's flag); a password reset or an upload cannot be read back and stays\n"
    "unknown (doing it again is harmless). Exit status 0 when no entry that could be read back\n"
    "stays unknown.\n"
    "prune: removes the entries made before DATE. Entries older than JournalRetentionDays (400\n"
    "by default) are removed whenever a program starts.\n"
    "LOGIN: --phone P and the password from --password-file F or QVREG_PASSWORD, as for the\n"
    "other commands; also --host H and --config FILE.\n"
    "Exit status: 0 on success, 1 on failure, 2 on bad usage.\n";

// Options given as "--name value" among args; the rest positional.
struct Options {
    // Arguments not starting with "--", in order. A lone "-" counts as positional.
    std::vector<std::string> positional;
    // Valued options keyed by name without the leading dashes. A repeated option keeps its last
    // value.
    std::map<std::string, std::string> values;
    // Kept as flag and value pairs in their given order, ready to hand to LogInWith.
    Args login;  // the login options, for LogInWith
};

// Scanning starts at index 1 because args[0] is the subcommand. For example, ["list", "--format",
// "json", "--phone", "138"] gives values {format: json} and login ["--phone", "138"]. Every "--"
// option takes a value; an unknown one is a UsageError.
Options Split(const Args& args, const std::set<std::string>& valued) {
    static const std::set<std::string> loginOptions = {"--phone", "--password-file", "--host",
                                                       "--config"};
    Options o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0) {
            o.positional.push_back(arg);
            continue;
        }
        // Checked before consuming the next argument, so an option given last, such as "list
        // --out", is bad usage rather than an out-of-range read.
        if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
        if (loginOptions.count(arg)) {
            o.login.push_back(arg);
            o.login.push_back(args[++i]);
        } else if (valued.count(arg.substr(2))) {
            o.values[arg.substr(2)] = args[++i];
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    return o;
}

// Returns the fallback only when the option is absent. An option given as an empty string yields
// "".
std::string Value(const Options& o, const std::string& name, const std::string& fallback = {}) {
    const auto it = o.values.find(name);
    return it == o.values.end() ? fallback : it->second;
}

// The journal for reading: the settings' retention applies, but a journal that is not there
// is not made by a read.
std::unique_ptr<journal::Journal> OpenForReading(const Options& o) {
    // List, show and prune refuse login options because they only read the local journal.
    if (!o.login.empty()) throw UsageError("list, show and prune need no login");
    // If the settings fail to load, the default retention is used instead, so a broken
    // configuration does not stop reading the journal.
    const service::SettingsResult loaded = service::LoadSettings({});
    std::string error;
    auto j = journal::Journal::Open(
        journal::JournalPath(), error,
        loaded.ok ? loaded.settings.journalRetentionDays : journal::kDefaultRetentionDays);
    if (!j) throw CommandError("无法打开操作记录：" + error);
    return j;
}

// Column order must match Cells. The same names serve as the CSV header and the xlsx column
// titles.
const std::vector<std::string>& Keys() {
    static const std::vector<std::string> keys = {
        "id",      "time",    "user",       "source", "operation", "target", "changes",
        "outcome", "message", "reconciled", "file",   "hash",      "row"};
    return keys;
}

// A row of 0 means the entry is not an import row, so it becomes an empty cell rather than "0".
std::vector<std::string> Cells(const journal::Entry& e) {
    return {std::to_string(e.id),
            e.time,
            e.user,
            e.source,
            e.operation,
            e.target,
            journal::ChangesText(e.changes),
            journal::OutcomeName(e.outcome),
            e.message,
            e.reconciled,
            e.import.file,
            e.import.hash,
            e.import.row ? std::to_string(e.import.row) : ""};
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// All options are checked before the journal is opened, so bad usage never touches the journal
// file.
int List(const Args& args) {
    const Options o = Split(args, {"format", "outcome", "since", "merchant", "out"});
    if (!o.positional.empty()) throw UsageError("unexpected argument " + o.positional[0]);
    const std::string format = Value(o, "format", "csv");
    const std::string out = Value(o, "out", "-");
    if (format != "csv" && format != "json" && format != "xlsx")
        throw UsageError("--format is csv, json or xlsx");
    if (format == "xlsx" && out == "-") throw UsageError("--format xlsx needs --out F");
    journal::Filter filter;
    // The outcome is validated only when given. A name that OutcomeFromName rejects is bad usage.
    if (o.values.count("outcome")) {
        filter.outcome = journal::OutcomeFromName(Value(o, "outcome"));
        if (!filter.outcome)
            throw UsageError("--outcome is ok, failed, unknown, not-sent or pending");
    }
    // An empty value means no day filter. Otherwise it must parse as a local day.
    filter.since = Value(o, "since");
    if (!filter.since.empty() && !journal::LocalDayStart(filter.since))
        throw UsageError("--since takes a day as YYYY-MM-DD");
    filter.merchant = Value(o, "merchant");
    const auto j = OpenForReading(o);
    const std::vector<journal::Entry> entries = j->List(filter, 0, 1 << 30);
    // JSON is an array pretty-printed with two-space indentation. It goes to standard output
    // through WriteJsonText, or to the --out file as bytes.
    if (format == "json") {
        nlohmann::json array = nlohmann::json::array();
        for (const journal::Entry& e : entries)
            array.push_back(journal::EntryJson(e));
        const std::string text = array.dump(2) + "\n";
        if (out == "-")
            WriteJsonText(text);
        else
            WriteOutput(out, ToBytes(text));
        return 0;
    }
    // Every column is text. The highlighted flags run parallel to the rows, marking each entry
    // whose outcome is unknown.
    if (format == "xlsx") {
        bulk::SheetContent sheet;
        sheet.name = "操作记录";
        for (const std::string& key : Keys())
            sheet.columns.push_back({key, bulk::ColumnType::kText, 0, {}});
        for (const journal::Entry& e : entries) {
            sheet.rows.push_back(Cells(e));
            sheet.highlighted.push_back(e.outcome == journal::Outcome::kUnknown);
        }
        const bulk::WorkbookBytes book = bulk::WriteWorkbook({sheet});
        if (!book.ok()) throw CommandError(book.error);
        WriteOutput(out, ToBytes(book.bytes));
        return 0;
    }
    // The header row comes first. Standard output goes through WriteCsvTable; a file gets the same
    // lines joined with "\n".
    std::vector<std::vector<std::string>> rows = {Keys()};
    for (const journal::Entry& e : entries)
        rows.push_back(Cells(e));
    if (out == "-") {
        WriteCsvTable(rows, bulk::CsvLine, "\n");
        return 0;
    }
    std::string csv;
    for (const auto& row : rows)
        csv += bulk::CsvLine(row) + "\n";
    WriteOutput(out, ToBytes(csv));
    return 0;
}

// The ID must be 1 to 18 digits. Any 18-digit number is below the int64 maximum, so stoll cannot
// overflow.
int Show(const Args& args) {
    const Options o = Split(args, {});
    if (o.positional.size() != 1) throw UsageError("journal show takes ID");
    const std::string& id = o.positional[0];
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("ID is an entry's number");
    const auto j = OpenForReading(o);
    const std::optional<journal::Entry> entry = j->Find(std::stoll(id));
    if (!entry) throw CommandError("没有第 " + id + " 条记录");
    WriteJsonText(journal::EntryJson(*entry).dump(2) + "\n");
    return 0;
}

// Logs in before opening the journal, so bad credentials fail before the file is touched. Unlike
// the read path, the retention here comes straight from Settings().
int Reconcile(const Args& args) {
    const Options o = Split(args, {});
    if (!o.positional.empty()) throw UsageError("unexpected argument " + o.positional[0]);
    const service::PartnerSession session = LogInWith(o.login);
    std::string error;
    auto j = journal::Journal::Open(journal::JournalPath(), error,
                                    service::Settings().journalRetentionDays);
    if (!j) throw CommandError("无法打开操作记录：" + error);
    const reconcile::ReconcileSummary summary = reconcile::ReconcileUnknown(*j, session);
    // The lines go to standard output and the counts to standard error, so the output can be piped
    // apart from the summary.
    for (const std::string& line : summary.lines)
        WriteServerText(line + "\n");
    std::cerr << "成功 " << summary.landed << "，失败 " << summary.notLanded << "，无法读回 "
              << summary.unreadable << "，仍未知 " << summary.undecided << "\n";
    // Only undecided entries make the status 1. Entries that cannot be read back are counted but
    // do not affect the status.
    return summary.undecided == 0 ? 0 : 1;
}

// The --before value must parse as a local day.
int Prune(const Args& args) {
    const Options o = Split(args, {"before"});
    if (!o.positional.empty()) throw UsageError("unexpected argument " + o.positional[0]);
    const std::string before = Value(o, "before");
    if (!journal::LocalDayStart(before)) throw UsageError("--before takes a day as YYYY-MM-DD");
    const auto j = OpenForReading(o);
    const std::int64_t removed = j->PruneBefore(before);
    // A negative count is how PruneBefore reports failure. The journal's own error text becomes
    // the message.
    if (removed < 0) throw CommandError(j->Error());
    std::cerr << "已删除 " << removed << " 条记录\n";
    return 0;
}

// --help or -h is honoured as the first or second argument. For example, "journal list --help"
// prints the help with status 0 instead of parsing list's options.
int JournalCommand(const Args& args) {
    if (args.empty()) {
        std::cerr << kJournalHelp;
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" ||
        (args.size() > 1 && (args[1] == "--help" || args[1] == "-h"))) {
        std::cout << kJournalHelp;
        return 0;
    }
    if (args[0] == "list") return List(args);
    if (args[0] == "show") return Show(args);
    if (args[0] == "reconcile") return Reconcile(args);
    if (args[0] == "prune") return Prune(args);
    throw UsageError("unknown command journal " + args[0]);
}

}  // namespace

// Opens the journal for qvctl's own writes. If it cannot be opened, the CommandError raised stops
// the write command before anything is sent.
std::unique_ptr<journal::Journal> OpenWriteJournal() {
    std::string error;
    auto j = journal::Journal::Open(journal::JournalPath(), error,
                                    service::Settings().journalRetentionDays);
    if (!j) throw CommandError(journal::RefusalText(error));
    return j;
}

// The entry is begun before send runs, so a record exists even if the process ends during the
// request. Complete then uses entry.id as it stands after Begin. The return value is send's own
// result.
bool JournaledWrite(journal::Journal& journal, const service::PartnerSession& session,
                    const char* operation, const std::string& target,
                    std::vector<journal::Change> changes,
                    const std::function<bool(std::string& message)>& send) {
    journal::Entry entry;
    entry.user = session.user_phone;
    entry.source = journal::kSourceCli;
    entry.operation = operation;
    entry.target = target;
    entry.changes = std::move(changes);
    if (!journal.Begin(entry)) throw CommandError(journal::RefusalText(journal.Error()));
    // Created after Begin and just before send, so only requests left unanswered during this send
    // count.
    service::UnansweredWatch watch;
    std::string message;
    const bool done = send(message);
    // If send succeeded the outcome is ok. If it failed but a request went unanswered, the server
    // may still have acted, so the outcome is unknown. Otherwise it is failed.
    const journal::Outcome outcome = done           ? journal::Outcome::kOk
                                     : watch.Seen() ? journal::Outcome::kUnknown
                                                    : journal::Outcome::kFailed;
    if (!journal.Complete(entry.id, outcome, message))
        throw CommandError(journal::RefusalText(journal.Error()));
    return done;
}

// A UsageError becomes a "qvctl:" line with status 2. Other exceptions go on to main, which
// reports them with status 1.
int RunJournal(const Args& args) {
    try {
        return JournalCommand(args);
    } catch (const UsageError& e) {
        std::cerr << "qvctl: " << e.what() << "\n";
        return 2;
    }
}

}  // namespace qvctl
