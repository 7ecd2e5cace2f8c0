// qvctl's merchant, store, payment-account and server commands: the console's work for
// scripts, on the bulk engine and the windows' own rules. Each logs in once; the password never
// comes from the command line.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "bulk/csv_table.h"
#include "bulk/import_plan.h"
#include "bulk/import_run.h"
#include "bulk/import_workbooks.h"
#include "bulk/table_output.h"
#include "bulk/table_source.h"
#include "cli/cli_io.h"
#include "cli/cli_journal.h"
#include "cli/commands.h"
#include "cli/import_stop.h"
#include "console/merchant_list_loader.h"
#include "console/server_jobs.h"
#include "journal/content_hash.h"
#include "platform/client_dataset.h"
#include "reconcile/entry_reconcile.h"
#include "reconcile/import_recorder.h"
#include "reconcile/import_resume.h"
#include "service/data_set_fetch.h"
#include "service/file_upload.h"
#include "service/partner_login.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "service/text.h"
#include "store/store_statements.h"

namespace qvctl {
namespace {

// Bad usage: one line on standard error and exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Login help shared by every command: Help prints it after the command's own text and before
// kExitHelp.
constexpr const char* kLoginHelp =
    "Login: --phone P (the partner's phone); the password from --password-file F, else the\n"
    "QVREG_PASSWORD environment variable, else a prompt without echo on a terminal. A password\n"
    "is never taken from the command line. Also --host H (instead of ServiceHost) and\n"
    "--config FILE (another qvreg.ini). Without --config the settings come from the first\n"
    "of: qvreg.ini beside qvctl, $XDG_CONFIG_HOME/qvreg/qvreg.ini\n"
    "(~/.config/qvreg/qvreg.ini), /etc/qvreg/qvreg.ini.\n";
// Import rules, appended only for merchants, stores and payments (Help's imports argument is true
// for them); servers leave it out.
constexpr const char* kImportHelp =
    "FILE is an Excel workbook (.xlsx, known by its content; the first visible sheet is read)\n"
    "or a CSV file (UTF-8 with or without a byte-order mark, or GB18030; comma or tab) whose\n"
    "header names the columns by the window's labels or their English names; an unknown column\n"
    "is refused, columns named 结果 and 说明 are read past. In a workbook a store code typed as\n"
    "a number (its leading zeros lost) or an error cell refuses its row. Every row is checked\n"
    "first, as the window checks it; rows that fail are not sent, the others are sent one at a\n"
    "time in file order. The result (the input with 结果 and 说明 added) goes to standard\n"
    "output or to --out F; --failed F writes only the rows that did not succeed, with 说明, to\n"
    "mend and import again. F ending in .xlsx is written as a workbook, else as CSV (UTF-8 with\n"
    "a byte-order mark). Progress goes to standard error when it is a terminal.\n"
    "template --out F writes the file to fill: a workbook for F.xlsx (the header, text columns,\n"
    "lists where a column takes a fixed set, and a 说明 sheet of each column's rule and an\n"
    "example), else CSV with an example row; to standard output without --out.\n"
    "--dry-run checks the rows and prints the requests it would send, sending nothing (no login\n"
    "either).\n"
    "A row whose answer never came (结果未知) stops the import: the rest are 未执行, since they\n"
    "would meet the same silence; --keep-going sends them anyway.\n"
    "SIGINT (Ctrl+C), SIGTERM or SIGHUP lets the row in flight finish (at most its time-out),\n"
    "marks the rest 未执行, writes the result file and the summary and exits with 128 + the\n"
    "signal (130, 143, 129); a second one ends qvctl at once.\n"
    "Every row sent is recorded in the journal of writes first (see qvctl journal --help); an\n"
    "import is refused when the journal cannot be written. --resume goes on with a file imported\n"
    "before: the rows of the same file (the same bytes) that the journal knows landed are\n"
    "reported 成功 with 说明 \"已于 <time> 导入\" and not sent again, rows whose outcome was\n"
    "unknown are read back from the cloud first, and the rest are sent.\n"
    "An import exits with status 0 only when every row succeeded, and 1 when any failed, is\n"
    "unknown (the request went out, no answer came) or was not run.\n";
// Status 2 comes from Usage (a bare command) and from Guarded (a UsageError); 1 is each command's
// own failure status.
constexpr const char* kExitHelp = "Exit status: 0 on success, 1 on failure, 2 on bad usage.\n";

// The columns merchants list asks MerchantListSql for; the header of its output is taken from the
// fields the data set comes back with.
const char* kMerchantColumns =
    "soft_bb,user_phone,user_name,mall_name,address,nf_money,creat_time,last_login_time,bz_memo,"
    "partner_phone,partner_name,user_ip,db_name";

// Arguments after a command: positionals, "--name value" options and "--flag" switches.
struct Parsed {
    // Arguments in order that do not start with "--", including single-dash ones such as "-x" and
    // a bare "--", which is kept as a positional and does not end the options.
    std::vector<std::string> positional;
    // Option values by name without the dashes; a repeated option keeps its last value, since each
    // one assigns over the map entry.
    std::map<std::string, std::string> values;
    // Switches that were given; giving one twice is the same as once.
    std::set<std::string> flags;

    // True for a valued option or a switch; an option given an empty value still counts, which is
    // why ApplySettings checks --host for emptiness on its own.
    bool Has(const std::string& name) const { return values.count(name) || flags.count(name); }
    // Value("out", "-") yields "-" when --out is absent, which the writers take as standard
    // output.
    std::string Value(const std::string& name, const std::string& fallback = {}) const {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
};

// The valued set is taken by copy so the four login options can be added for every command without
// touching the caller's set. Switches are looked up before valued options, so a name in both is a
// switch. Only "--name value" is understood: "--phone=1" is refused as an unknown option.
Parsed Parse(const Args& args, std::size_t first, std::set<std::string> valued,
             const std::set<std::string>& flags) {
    for (const char* common : {"phone", "password-file", "host", "config"})
        valued.insert(common);
    Parsed parsed;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // rfind(.., 0) is a prefix test: the argument starts with "--".
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            parsed.positional.push_back(arg);
            continue;
        }
        const std::string name = arg.substr(2);
        // Refused before the option lookup so the message says where a password may come from
        // instead of a bare "unknown option".
        if (name == "password" || name.rfind("password=", 0) == 0)
            throw UsageError(
                "a password is not taken from the command line: use --password-file F,"
                " QVREG_PASSWORD or the prompt");
        if (flags.count(name)) {
            parsed.flags.insert(name);
        } else if (valued.count(name)) {
            // The value is the next argument whatever it is: "--out --failed" sets out to
            // "--failed" and consumes it.
            if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value");
            parsed.values[name] = args[++i];
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    return parsed;
}

// On Linux /proc/self/exe links to the running binary, so its parent is qvctl's directory; when
// the link cannot be read the current directory stands in.
std::filesystem::path ProgramDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

// --config replaces the search through the default places with one file. --host overrides
// serviceHost only after the file has loaded, and is accepted only as letters, digits, dots and
// hyphens, so "h:80" or an IPv6 literal is refused. A failed load is a CommandError, not a usage
// error.
void ApplySettings(const Parsed& p) {
    service::SettingsResult loaded = p.Has("config") ? service::LoadSettingsFile(p.Value("config"))
                                                     : service::LoadSettings(ProgramDir());
    if (!loaded.ok) throw CommandError(loaded.error);
    if (p.Has("host")) {
        const std::string host = p.Value("host");
        if (host.empty()) throw UsageError("--host must not be empty");
        // The cast to unsigned char keeps bytes above 127 from reaching isalnum as negative
        // values.
        for (char c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
                throw UsageError("--host must be a host name or IP address");
        loaded.settings.serviceHost = host;
    }
    service::ApplySettings(loaded.settings);
}

// Removes every trailing CR and LF, so "pw\r\n" from a file written on Windows becomes "pw";
// spaces are kept as part of the password.
std::string StripLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Order: --password-file, then QVREG_PASSWORD, then a prompt. A QVREG_PASSWORD that is set but
// empty is returned as the empty password, because only an unset variable makes getenv return
// null.
std::string ReadPassword(const Parsed& p) {
    if (p.Has("password-file")) {
        const Bytes data = ReadInput(p.Value("password-file"));
        return StripLineEnd(std::string(data.begin(), data.end()));
    }
    if (const char* env = std::getenv("QVREG_PASSWORD")) return env;
    // Without a terminal the prompt is not attempted, so a script whose standard input is a pipe
    // is told what to give instead of reading a line from it.
    if (!isatty(STDIN_FILENO))
        throw UsageError(
            "no password: give --password-file F or QVREG_PASSWORD, or run on a "
            "terminal");
    // The prompt goes to standard error so that standard output carries only the command's data.
    std::cerr << "密码: " << std::flush;
    termios saved{};
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Only ECHO is cleared; the line is still read in canonical mode, so it ends at Enter.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::string line;
    std::getline(std::cin, line);
    // The saved settings go back before anything else is printed; the newline stands in for the
    // Enter that was not echoed.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << "\n";
    return StripLineEnd(line);
}

// Order: --phone is checked first, then the password is read, then the settings are loaded, so a
// missing phone or password is reported before any configuration error. Any status other than
// kLoggedIn becomes a CommandError with the service's message, or 登录失败 when it gave none.
service::PartnerSession LogIn(const Parsed& p) {
    if (!p.Has("phone")) throw UsageError("--phone is required");
    const std::string password = ReadPassword(p);
    ApplySettings(p);
    service::PartnerSession session;
    const service::LoginOutcome outcome =
        service::PartnerLogin(p.Value("phone"), password, session);
    if (outcome.status != service::LoginStatus::kLoggedIn)
        throw CommandError(outcome.message.empty() ? "登录失败" : outcome.message);
    return session;
}

// The same N, 1, 1 arguments that merchants list --all passes, where Y, 1, 50 asks for the first
// 50. Success is a message equal to kSuccess ignoring case; any other message, empty included, is
// thrown as the error.
void Fetch(const std::string& phone, const std::string& url, const std::string& sql,
           platform::ClientDataSet& ds) {
    std::string msg;
    service::FetchDataSet(phone, url, sql, ds, "N", "1", "1", "getdate()", msg);
    if (!service::SameTextIgnoreCase(msg, service::kSuccess)) throw CommandError(msg);
}

// An absent field and a null both give an empty string; a present value is trimmed.
std::string FieldText(platform::ClientDataSet& ds, const char* name) {
    platform::Field* f = ds.FindField(name);
    return f && !f->IsNull() ? service::Trim(f->AsString()) : std::string();
}

// The rows of a data set: CSV with a header line, or a JSON array of objects by field name;
// on standard output (escaped on a terminal, cli_io.h), or as they are into *file.
void PrintRows(platform::ClientDataSet& ds, bool json, std::string* file = nullptr) {
    std::vector<std::string> header;
    for (int f = 0; f < ds.FieldCount(); ++f)
        header.push_back(ds.Fields(f).FieldName());
    nlohmann::json array = nlohmann::json::array();
    // The header is the first row, so CSV output of an empty data set is still the header line,
    // while JSON is then an empty array.
    std::vector<std::vector<std::string>> rows{header};
    // IsEmpty is tested before First so that an empty set is never walked.
    if (!ds.IsEmpty()) {
        for (ds.First(); !ds.Eof(); ds.Next()) {
            std::vector<std::string> cells;
            nlohmann::json object = nlohmann::json::object();
            for (int f = 0; f < ds.FieldCount(); ++f) {
                platform::Field& field = ds.Fields(f);
                // A null and an empty text both come out as "", in CSV and JSON alike.
                const std::string text = field.IsNull() ? "" : field.AsString();
                cells.push_back(text);
                // Keys are field names, so two fields with the same name leave only the later
                // one's value in the object.
                object[header[static_cast<std::size_t>(f)]] = text;
            }
            rows.push_back(std::move(cells));
            array.push_back(std::move(object));
        }
    }
    if (json) {
        const std::string text =
            array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        if (file) {
            *file = text;
        } else {
            // Standard output goes through cli_io's writers (escaped on a terminal); a file gets
            // the text as it is.
            WriteJsonText(text);
        }
        return;
    }
    if (!file) {
        WriteCsvTable(rows, bulk::CsvLine, "\n");
        return;
    }
    // Into a file each row is a CsvLine ended by "\n", without the terminal handling WriteCsvTable
    // gives standard output.
    for (const std::vector<std::string>& row : rows)
        *file += bulk::CsvLine(row) + "\n";
}

// How a list column goes into a workbook: money as numbers, dates as dates, the rest (phones
// and codes among them) as text. The cloud keeps some amounts as text (nf_money): the name
// says they are money.
bulk::ColumnType ExportType(const std::string& name, platform::FieldType type) {
    // The name is tested before the type, so "nf_money" (8 characters, ending in "_money") is
    // money even when its field type is text; size() > 6 keeps a column named just "_money" out.
    if (name.size() > 6 && name.compare(name.size() - 6, 6, "_money") == 0)
        return bulk::ColumnType::kMoney;
    switch (type) {
        case platform::FieldType::kCurrency:
        case platform::FieldType::kBcd:
        case platform::FieldType::kFmtBcd:
        case platform::FieldType::kFloat:
        case platform::FieldType::kExtended:
        case platform::FieldType::kSingle:
            return bulk::ColumnType::kMoney;
        case platform::FieldType::kDate:
            return bulk::ColumnType::kDate;
        case platform::FieldType::kDateTime:
        case platform::FieldType::kTimeStamp:
            return bulk::ColumnType::kDateTime;
        default:
            return bulk::ColumnType::kText;
    }
}

// The rows of a data set as one worksheet.
bulk::SheetContent RowsSheet(platform::ClientDataSet& ds, const std::string& name) {
    // One column per field in data-set order, typed by ExportType; the cells stay strings, with a
    // null as "".
    bulk::SheetContent sheet;
    sheet.name = name;
    for (int f = 0; f < ds.FieldCount(); ++f)
        sheet.columns.push_back({ds.Fields(f).FieldName(),
                                 ExportType(ds.Fields(f).FieldName(), ds.Fields(f).DataType()),
                                 0,
                                 {}});
    if (!ds.IsEmpty()) {
        for (ds.First(); !ds.Eof(); ds.Next()) {
            std::vector<std::string> cells;
            for (int f = 0; f < ds.FieldCount(); ++f) {
                platform::Field& field = ds.Fields(f);
                cells.push_back(field.IsNull() ? "" : field.AsString());
            }
            sheet.rows.push_back(std::move(cells));
        }
    }
    return sheet;
}

// Byte-for-byte copy of the text, for WriteOutput.
Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A list as --format asks: CSV or JSON to --out or standard output, a workbook to --out.
void WriteList(platform::ClientDataSet& ds, const std::string& format, const std::string& out,
               const std::string& sheetName) {
    // ListFormat has already refused xlsx without --out, so out here is a real path, never "-".
    if (format == "xlsx") {
        const bulk::WorkbookBytes book = bulk::WriteWorkbook({RowsSheet(ds, sheetName)});
        if (!book.ok()) throw CommandError(book.error);
        WriteOutput(out, ToBytes(book.bytes));
        return;
    }
    // "-" means standard output and uses PrintRows's terminal path; a path gets the whole text
    // built in memory and written at once.
    if (out == "-") {
        PrintRows(ds, format == "json");
        return;
    }
    std::string text;
    PrintRows(ds, format == "json", &text);
    WriteOutput(out, ToBytes(text));
}

// Called before LogIn by the list commands, so a bad --format or an xlsx without --out is refused
// before any password is asked for.
std::string ListFormat(const Parsed& p) {
    const std::string format = p.Value("format", "csv");
    if (format != "csv" && format != "json" && format != "xlsx")
        throw UsageError("--format is csv, json or xlsx");
    if (format == "xlsx" && p.Value("out", "-") == "-")
        throw UsageError("--format xlsx needs --out F (a workbook is no text for a terminal)");
    return format;
}

// A template: a workbook when F ends in .xlsx, else CSV with an example row.
int WriteTemplate(bulk::ImportKind kind, const Parsed& p) {
    // "-" is no workbook name, so the template without --out goes to standard output as CSV.
    // Returns 0 or throws.
    const std::string out = p.Value("out", "-");
    if (!bulk::IsWorkbookName(out)) {
        WriteOutput(out, ToBytes(bulk::TemplateCsv(kind)));
        return 0;
    }
    const bulk::WorkbookBytes book = bulk::TableFileBytes(out, bulk::TemplateSheets(kind));
    if (!book.ok()) throw CommandError(book.error);
    WriteOutput(out, ToBytes(book.bytes));
    return 0;
}

// An import's result or failed rows to the file named, as its extension says.
void WriteImportFile(const std::string& path, const bulk::SheetContent& sheet) {
    // TableFileBytes picks workbook or CSV from the path; an error is prefixed with the path and a
    // full-width colon.
    const bulk::WorkbookBytes file = bulk::TableFileBytes(path, {sheet});
    if (!file.ok()) throw CommandError(path + "：" + file.error);
    WriteOutput(path, ToBytes(file.bytes));
}

// Only one position is tested; the callers try 0 and 1, so "stores --help" and "stores list
// --help" show help, while --help further along reaches Parse and is refused as an unknown option.
bool WantsHelp(const Args& args, std::size_t at) {
    return args.size() > at && (args[at] == "--help" || args[at] == "-h");
}

// The merchant as the merchant list shows it to the partner.
void FindMerchant(const service::PartnerSession& session, const std::string& phone,
                  bulk::ImportTarget& target) {
    // An exact search by the given phone (fuzzy false), asking only for user_phone, user_ip and
    // db_name.
    platform::ClientDataSet ds;
    Fetch(
        "jwGetCds", service::DataServiceUrl(),
        console::MerchantListSql("user_phone, user_ip, db_name", session.user_phone, phone, false),
        ds);
    if (!ds.IsEmpty()) {
        for (ds.First(); !ds.Eof(); ds.Next()) {
            // The search may return more than one row, so the first whose trimmed user_phone
            // equals the trimmed phone is taken; none matching, or an empty set, throws 商户不存在.
            if (FieldText(ds, "user_phone") != service::Trim(phone)) continue;
            target.merchantPhone = FieldText(ds, "user_phone");
            target.merchantIp = FieldText(ds, "user_ip");
            target.dbName = FieldText(ds, "db_name");
            return;
        }
    }
    throw CommandError("商户不存在：" + phone);
}

// Runs the import with every row recorded in the journal; with resume, the rows of the same
// file that landed before are reported and not sent (the file's unknown rows read back first).
std::vector<bulk::RowOutcome> JournaledImport(const bulk::ImportPlan& plan,
                                              const bulk::ImportTarget& target,
                                              const std::string& file, const std::string& bytes,
                                              bool resume, const bulk::RunHooks& hooks) {
    // The journal is opened before anything is sent. The hash of the file's bytes is what ties
    // journal entries to this file, so --resume finds only entries of a byte-identical file.
    const std::unique_ptr<journal::Journal> journal = OpenWriteJournal();
    const std::string hash = journal::ContentHash(bytes);
    const reconcile::MerchantRecord merchant{
        target.merchantPhone, {}, {}, target.merchantIp, target.dbName};
    std::map<std::string, reconcile::StoreRecord> stores;
    // Only a stores import with --update reads the merchant's current stores, handed to the
    // recorder for the old values; a read error stops the import before any row is sent.
    if (plan.kind == bulk::ImportKind::kStores && target.update) {
        // What an update changes, for the journal's old values.
        auto read = reconcile::ReadStores(merchant);
        if (!read.error.empty()) throw CommandError(read.error);
        stores = std::move(read.record);
    }
    // Without --resume every valid row is sent.
    reconcile::ResumeSplit split = reconcile::SendAll(plan);
    // Unknown outcomes of this file are read back from the cloud before the split, so a row found
    // to have landed is counted as landed and not sent again; each reconcile line is printed
    // escaped for the terminal.
    if (resume) {
        journal::Filter ofFile;
        ofFile.importHash = hash;
        for (const std::string& line :
             reconcile::ReconcileUnknown(*journal, target.session, ofFile).lines)
            std::cerr << "核对 " << TerminalSafe(line, false) << "\n";
        split = reconcile::SplitForResume(*journal, plan, hash, target.merchantPhone);
        std::cerr << "继续上次导入：" << split.landedCount << " 行已导入，不再发送\n";
    }
    // The journal's source is the file's name without its directory, with the same hash the resume
    // filter used.
    reconcile::ImportRecorder recorder(*journal, split.toSend, target,
                                       {std::filesystem::path(file).filename().string(), hash, 0},
                                       journal::kSourceCli, stores);
    // The recorder's hooks wrap the caller's, so progress and ImportStop still see every row while
    // the recorder journals it.
    const std::vector<bulk::RowOutcome> sent =
        bulk::RunImport(split.toSend, target, true, recorder.Hooks(hooks));
    // The outcomes of the rows sent are merged with those reported as already landed.
    std::vector<bulk::RowOutcome> outcomes = reconcile::MergeResumed(split, sent);
    // A refusal from the recorder is printed once and becomes the message of every not-run row
    // that has none, so the result file says why those rows were not run.
    if (!recorder.Refusal().empty()) {
        std::cerr << recorder.Refusal() << "\n";
        for (bulk::RowOutcome& o : outcomes)
            if (o.result == bulk::RowResult::kNotRun && o.message.empty())
                o.message = recorder.Refusal();
    }
    return outcomes;
}

// The file is read whole; the same text is planned and hashed for the journal. A plan that cannot
// be read at all (as opposed to rows that fail their checks) is a CommandError prefixed with the
// file name.
int Import(bulk::ImportKind kind, const std::string& merchantPhone, const std::string& file,
           const Parsed& p) {
    const Bytes bytes = ReadInput(file);
    const std::string text(bytes.begin(), bytes.end());
    bulk::PlanRead read = bulk::PlanImportFile(kind, text, file);
    if (!read.ok) throw CommandError(file + "：" + read.error);
    const bulk::ImportPlan& plan = read.plan;

    bulk::ImportTarget target;
    target.update = p.Has("update");
    // A dry run neither logs in nor loads settings: --phone is optional and every value only the
    // cloud knows is a bracketed placeholder, so the printed requests show their shape. Each row
    // gets a "# 第 N 行：" line saying 通过 (with its note) or 失败 with its error, then the requests
    // DescribeRequests gives for it. The status is 1 when any row is invalid.
    if (p.Has("dry-run")) {
        // Nothing goes out: what only the cloud knows stands in angle brackets.
        target.session.user_phone = p.Value("phone", "<合作伙伴手机号>");
        target.session.token = "<合作伙伴令牌>";
        target.session.fwq_ip = "<合作伙伴服务器>";
        target.session.oem_yn = "<OEM>";
        target.session.user_name = "<合作伙伴姓名>";
        target.merchantPhone = merchantPhone;
        target.merchantIp = "<商户服务器>";
        target.dbName = "DBNAME";
        std::ostringstream out;
        for (const bulk::PlannedRow& row : plan.rows) {
            out << "# 第 " << row.line << " 行："
                << (row.Valid() ? (row.note.empty() ? "通过" : "通过，" + row.note)
                                : "失败，" + row.error)
                << "\n";
            for (const std::string& line : bulk::DescribeRequests(plan, row, target))
                out << line << "\n";
        }
        WriteServerText(out.str());
        return plan.InvalidCount() == 0 ? 0 : 1;
    }

    // plan is a reference to read.plan, so replanning merchants with the partner's main_url as the
    // default home page changes what plan names as well. The other kinds keep the first plan and
    // fill the target's merchant from the list.
    target.session = LogIn(p);
    if (kind == bulk::ImportKind::kMerchants)
        // A home page left out of the file is the partner's, as the editor shows it.
        read = bulk::PlanImportFile(kind, text, file, bulk::PlanDefaults{target.session.main_url});
    else
        FindMerchant(target.session, merchantPhone, target);
    // "\r" rewrites one progress line in place; it is shown only when standard error is a
    // terminal, and the closing newline after the run is printed only then too.
    const bool showProgress = isatty(STDERR_FILENO);
    bulk::RunHooks hooks;
    hooks.starting = [&](int index, int total) {
        if (showProgress) std::cerr << "\r导入 " << index << "/" << total << std::flush;
    };
    // Installed before the journal's: it watches the outcomes the hooks above report.
    ImportStop stop(p.Has("keep-going"));
    stop.Install(hooks);
    const std::vector<bulk::RowOutcome> outcomes =
        JournaledImport(read.plan, target, file, text, p.Has("resume"), hooks);
    if (showProgress) std::cerr << "\n";
    if (!stop.Reason().empty()) std::cerr << "qvctl: " << stop.Reason() << "\n";
    // The result goes to --out, or to standard output when --out is absent; --failed is written in
    // addition.
    WriteImportFile(p.Value("out", "-"), bulk::ResultSheet(plan, outcomes));
    if (p.Has("failed")) WriteImportFile(p.Value("failed"), bulk::FailedSheet(plan, outcomes));
    // Indexed by RowResult's integer value; by the labels below, 0 is 未执行, 1 成功, 2 失败, 3 结果未知 and
    // 4 部分成功, the last printed only when nonzero.
    int counts[5] = {0, 0, 0, 0, 0};
    for (const bulk::RowOutcome& o : outcomes)
        ++counts[static_cast<int>(o.result)];
    std::cerr << "成功 " << counts[1] << "，失败 " << counts[2] << "，结果未知 " << counts[3]
              << "，未执行 " << counts[0];
    if (counts[4] > 0) std::cerr << "，部分成功 " << counts[4];
    std::cerr << "\n";
    // 0 only when every row succeeded, else 1; ImportStop may replace it with 128 plus the signal,
    // as kImportHelp states.
    return stop.ExitStatus(bulk::AllSucceeded(outcomes) ? 0 : 1);
}

// A command given with no subcommand prints its help to standard error and exits 2.
int Usage(const char* text) {
    std::cerr << text;
    return 2;
}

// Text for qvctl merchants, printed with kImportHelp and the login and exit text by Help.
constexpr const char* kMerchantsHelp =
    "usage: qvctl merchants list [--search T] [--fuzzy] [--all] [--format csv|json|xlsx]\n"
    "                            [--out F] LOGIN\n"
    "       qvctl merchants import FILE [--dry-run] [--keep-going] [--resume] [--out F]\n"
    "                              [--failed F] LOGIN\n"
    "       qvctl merchants template [--out F]\n"
    "list: the merchants of the merchant page (the first 50, newest first; --all: every one),\n"
    "searched by phone, contact or name (exactly, or containing T with --fuzzy). --format xlsx\n"
    "writes a workbook to --out F (phones as text, money as numbers, times as dates).\n"
    "import: registers each row's merchant as 新增 in the merchant editor does. Columns: 软件版本\n"
    "(software_version, 零售 when absent), 所属行业 (industry), 手机号码 (phone), 门店名称\n"
    "(store_name), 联系人名 (contact), 主要经营 (main_business), 所属省 (province), 所属市 "
    "(city),\n"
    "所属区 (district), 门店地址 (address), and optionally 主页网址 (home_url), 广告网址 "
    "(ad_url),\n"
    "副屏广告统一管理 (ads_managed, 是/否), 硬件商城 (shop_url), 硬件采购打开独立浏览器\n"
    "(shop_in_browser, 是/否), 全部费用 (fee).\n";

// Text for qvctl stores; the fee and date rules here are the ones its import checks.
constexpr const char* kStoresHelp =
    "usage: qvctl stores list MERCHANT_PHONE [--format csv|json|xlsx] [--out F] LOGIN\n"
    "       qvctl stores import MERCHANT_PHONE FILE [--update] [--dry-run] [--keep-going]\n"
    "                           [--resume] [--out F] [--failed F] LOGIN\n"
    "       qvctl stores template [--out F]\n"
    "list: the merchant's stores as the store window lists them; --format xlsx writes a\n"
    "workbook to --out F (codes as text, fees as numbers, times as dates).\n"
    "import: adds each row's store as 新增门店 does; with --update a row whose code exists\n"
    "changes that store as 修改门店 does, keeping the fee and expiry the row leaves blank.\n"
    "Columns: 门店编码 (mall_id; 门店编号 too), 门店名称 (mall_name), and optionally 门店年费\n"
    "(fee, at least 36.5, at most two decimals) and 到期时间 (stop_time, e.g. 2030-12-31 or\n"
    "2030-12-31 23:59:59).\n";

// Text for qvctl payments, which has import and template but no list.
constexpr const char* kPaymentsHelp =
    "usage: qvctl payments import MERCHANT_PHONE fubei|suixingfu FILE [--dry-run] [--keep-going]\n"
    "                             [--resume] [--out F] [--failed F] LOGIN\n"
    "       qvctl payments template fubei|suixingfu [--out F]\n"
    "Saves each row's account as the store window's 付呗支付 or 随行付 tab saves it (the last\n"
    "saved becomes the store's default). Columns: 门店编码 (mall_id), 老板姓名 (owner_name),\n"
    "老板电话 (owner_phone); fubei: 门店 ID (fubei_mall_id), 付呗AppID (app_id), AppSecret\n"
    "(app_secret); suixingfu: 商户编码 (merchant_no), 代理商orgId (org_id); both: 备注信息 "
    "(memo).\n";

// Text for qvctl servers; Help prints it without kImportHelp.
constexpr const char* kServersHelp =
    "usage: qvctl servers list [--format csv|json] LOGIN\n"
    "       qvctl servers reset-flag (--all | ADDRESS...) LOGIN\n"
    "       qvctl servers upload sql|plugins DIR (--all | ADDRESS...) LOGIN\n"
    "The internal tools, for the operator's account: the cloud servers; the reset of their\n"
    "update flag; the upload of every file directly in DIR to each server's SQL or plug-in\n"
    "folder. Each server's line is printed as the tools page logs it; any server that failed\n"
    "makes the exit status 1.\n";

// Help goes to standard output with status 0, unlike Usage.
int Help(const char* text, bool imports) {
    std::cout << text << (imports ? kImportHelp : "") << kLoginHelp << kExitHelp;
    return 0;
}

int MerchantsCommand(const Args& args) {
    if (args.empty()) return Usage(kMerchantsHelp);
    if (WantsHelp(args, 0) || WantsHelp(args, 1)) return Help(kMerchantsHelp, true);
    if (args[0] == "list") {
        // Format and positionals are checked before LogIn so usage mistakes never prompt for a
        // password.
        const Parsed p = Parse(args, 1, {"search", "format", "out"}, {"fuzzy", "all"});
        const std::string format = ListFormat(p);
        if (!p.positional.empty()) throw UsageError("unexpected argument " + p.positional[0]);
        const service::PartnerSession session = LogIn(p);
        const std::string sql = console::MerchantListSql(kMerchantColumns, session.user_phone,
                                                         p.Value("search"), p.Has("fuzzy"));
        platform::ClientDataSet ds;
        std::string msg;
        // Both calls sort by creat_time desc; --all passes N, 1, 1 while the default passes Y, 1,
        // 50 for the first 50.
        if (p.Has("all"))
            service::FetchDataSet("jwGetCds", service::DataServiceUrl(), sql, ds, "N", "1", "1",
                                  "creat_time desc", msg);
        else
            service::FetchDataSet("jwGetCds", service::DataServiceUrl(), sql, ds, "Y", "1", "50",
                                  "creat_time desc", msg);
        if (!service::SameTextIgnoreCase(msg, service::kSuccess)) throw CommandError(msg);
        WriteList(ds, format, p.Value("out", "-"), "商户");
        return 0;
    }
    if (args[0] == "import") {
        // A merchants import names no merchant: Import gets an empty phone and the target's
        // merchant stays unset.
        const Parsed p = Parse(args, 1, {"out", "failed"}, {"dry-run", "keep-going", "resume"});
        if (p.positional.size() != 1) throw UsageError("merchants import takes one FILE");
        return Import(bulk::ImportKind::kMerchants, {}, p.positional[0], p);
    }
    if (args[0] == "template") {
        const Parsed p = Parse(args, 1, {"out"}, {});
        if (!p.positional.empty()) throw UsageError("unexpected argument " + p.positional[0]);
        return WriteTemplate(bulk::ImportKind::kMerchants, p);
    }
    throw UsageError("unknown command merchants " + args[0]);
}

int StoresCommand(const Args& args) {
    if (args.empty()) return Usage(kStoresHelp);
    if (WantsHelp(args, 0) || WantsHelp(args, 1)) return Help(kStoresHelp, true);
    if (args[0] == "list") {
        const Parsed p = Parse(args, 1, {"format", "out"}, {});
        const std::string format = ListFormat(p);
        // The merchant is looked up in the partner's list first, because the store list is read
        // from the merchant's own server and database.
        if (p.positional.size() != 1) throw UsageError("stores list takes MERCHANT_PHONE");
        bulk::ImportTarget target;
        target.session = LogIn(p);
        FindMerchant(target.session, p.positional[0], target);
        const std::string sql = store::MallListSql(target.dbName);
        // MallListSql gives an empty text for a database name it will not use, which is refused
        // here.
        if (sql.empty()) throw CommandError("数据库名不正确：" + target.dbName);
        platform::ClientDataSet ds;
        Fetch(target.merchantPhone, service::CloudDataUrl(target.merchantIp), sql, ds);
        WriteList(ds, format, p.Value("out", "-"), "门店");
        return 0;
    }
    if (args[0] == "import") {
        const Parsed p =
            Parse(args, 1, {"out", "failed"}, {"dry-run", "update", "keep-going", "resume"});
        if (p.positional.size() != 2) throw UsageError("stores import takes MERCHANT_PHONE FILE");
        return Import(bulk::ImportKind::kStores, p.positional[0], p.positional[1], p);
    }
    if (args[0] == "template") {
        const Parsed p = Parse(args, 1, {"out"}, {});
        if (!p.positional.empty()) throw UsageError("unexpected argument " + p.positional[0]);
        return WriteTemplate(bulk::ImportKind::kStores, p);
    }
    throw UsageError("unknown command stores " + args[0]);
}

int PaymentsCommand(const Args& args) {
    if (args.empty()) return Usage(kPaymentsHelp);
    if (WantsHelp(args, 0) || WantsHelp(args, 1)) return Help(kPaymentsHelp, true);
    if (args[0] == "template") {
        // The provider is the only positional and must be one of the two names.
        const Parsed p = Parse(args, 1, {"out"}, {});
        if (p.positional.size() != 1 ||
            (p.positional[0] != "fubei" && p.positional[0] != "suixingfu"))
            throw UsageError("payments template takes fubei|suixingfu");
        return WriteTemplate(
            p.positional[0] == "fubei" ? bulk::ImportKind::kFubei : bulk::ImportKind::kSuixingfu,
            p);
    }
    // Only template and import exist; anything else is a usage error.
    if (args[0] != "import") throw UsageError("unknown command payments " + args[0]);
    const Parsed p = Parse(args, 1, {"out", "failed"}, {"dry-run", "keep-going", "resume"});
    if (p.positional.size() != 3)
        throw UsageError("payments import takes MERCHANT_PHONE fubei|suixingfu FILE");
    const std::string& provider = p.positional[1];
    if (provider != "fubei" && provider != "suixingfu")
        throw UsageError("the provider is fubei or suixingfu");
    return Import(provider == "fubei" ? bulk::ImportKind::kFubei : bulk::ImportKind::kSuixingfu,
                  p.positional[0], p.positional[2], p);
}

// The servers a job acts on: every one with --all, else those named, in list order.
std::vector<int> ServerRows(platform::ClientDataSet& ds, const Parsed& p,
                            const std::vector<std::string>& addresses) {
    // Exactly one of --all and addresses; ServersCommand has already checked the same rule.
    if (p.Has("all") == !addresses.empty())
        throw UsageError("give --all or the servers' addresses, not both");
    std::vector<int> rows;
    std::set<std::string> found;
    // record counts from 0 in list order; a server is kept when --all is given or its fwq_ip
    // equals a named address, and duplicates in the list are all kept.
    int record = 0;
    if (!ds.IsEmpty()) {
        for (ds.First(); !ds.Eof(); ds.Next(), ++record) {
            const std::string address = FieldText(ds, "fwq_ip");
            bool named = p.Has("all");
            for (const std::string& a : addresses)
                named = named || a == address;
            if (!named) continue;
            rows.push_back(record);
            found.insert(address);
        }
    }
    // An address that matched no server aborts before any write, so a typo never leaves a job half
    // done.
    for (const std::string& a : addresses)
        if (!found.count(a)) throw CommandError("没有这台服务器：" + a);
    return rows;
}

int ServersCommand(const Args& args) {
    if (args.empty()) return Usage(kServersHelp);
    if (WantsHelp(args, 0) || WantsHelp(args, 1)) return Help(kServersHelp, false);
    // The subcommand is validated before Parse, so an unknown one is named as such rather than as
    // a bad argument.
    const std::string& command = args[0];
    if (command != "list" && command != "reset-flag" && command != "upload")
        throw UsageError("unknown command servers " + command);
    // Every subcommand accepts --format and --all; only list reads the format, and only the jobs
    // read --all.
    const Parsed p = Parse(args, 1, {"format"}, {"all"});
    std::vector<std::string> rest = p.positional;
    std::string kind, folder;
    // For upload the first two positionals are the kind and DIR, and only what follows them is an
    // address.
    if (command == "upload") {
        if (rest.size() < 2 || (rest[0] != "sql" && rest[0] != "plugins"))
            throw UsageError("servers upload takes sql|plugins DIR");
        kind = rest[0];
        folder = rest[1];
        rest.erase(rest.begin(), rest.begin() + 2);
    }
    if (command == "list" && !rest.empty()) throw UsageError("unexpected argument " + rest[0]);
    if (command != "list" && p.Has("all") == !rest.empty())
        throw UsageError("give --all or the servers' addresses, not both");
    const std::string format = p.Value("format", "csv");
    if (format != "csv" && format != "json") throw UsageError("--format is csv or json");
    const service::PartnerSession session = LogIn(p);
    // Only the account whose trimmed phone equals the settings' servicePhoneNo may go on.
    if (service::Trim(session.user_phone) != service::Trim(service::Settings().servicePhoneNo))
        throw CommandError("只有运营账号可以管理服务器");
    platform::ClientDataSet ds;
    Fetch(session.user_phone, service::DataServiceUrl(),
          "SELECT * FROM [zaRorudIdodiv].[dbo].[cloud_fwq_list]", ds);
    if (command == "list") {
        PrintRows(ds, format == "json");
        return 0;
    }
    const std::vector<int> rows = ServerRows(ds, p, rest);
    const std::unique_ptr<journal::Journal> journal = OpenWriteJournal();
    bool failed = false;
    for (int record : rows) {
        // rows holds positions counted from 0 and SetRecNo counts from 1, hence the + 1.
        ds.SetRecNo(record + 1);
        const std::string address = FieldText(ds, "fwq_ip");
        if (command == "reset-flag") {
            const std::string phone = FieldText(ds, "ys_phone_no");
            // A server without an address or ys_phone_no cannot be posted to; its line is printed
            // and the run ends with status 1.
            if (address.empty() || phone.empty()) {
                // Nothing to post with: said, not skipped in silence.
                WriteServerText((address.empty()
                                     ? std::string(console::kMissingValueText)
                                     : console::FlagResetLine(address, "没有演示手机号，未重置")) +
                                "\n");
                failed = true;
                continue;
            }
            // Journaled with 更新标志 going to "0". The write counts as done only when the post went
            // out and ReplyMessage found a message in the reply; the line printed carries that
            // message, or the raw reply when there was none.
            const bool done = JournaledWrite(
                *journal, session, journal::kServerResetFlag, address,
                {{"更新标志", "", "0", false}}, [&](std::string& message) {
                    std::string reply;
                    const bool posted = service::PostServiceRequest(
                        phone, "1001", console::FlagResetJson(), "UPDATE_DB_VER_TO_ZERO",
                        service::CloudRegistrationUrl(address), service::kClientFrom, reply);
                    const std::optional<std::string> msg =
                        posted ? console::ReplyMessage(reply) : std::nullopt;
                    message = msg.value_or(reply);
                    WriteServerText(console::FlagResetLine(address, message) + "\n");
                    return posted && msg;
                });
            failed = failed || !done;
            continue;
        }
        // The server-side folder field depends on the kind: sell_sql_update_fiel_path for sql,
        // plugins_file_path for plugins.
        const std::string serverFolder =
            FieldText(ds, kind == "sql" ? "sell_sql_update_fiel_path" : "plugins_file_path");
        if (address.empty() || serverFolder.empty()) {
            std::cout << console::kMissingValueText << "\n";
            failed = true;
            continue;
        }
        // The local folder is listed anew for each server; an empty folder marks the run failed
        // and that server gets no upload, but the loop goes on to the next server.
        const std::vector<std::string> names = console::FolderFileNames(folder);
        if (names.empty()) {
            WriteServerText(address + " 上传：文件夹“" + folder + "”中没有文件，未上传\n");
            failed = true;
        }
        for (const std::string& name : names) {
            const std::string localFile = console::LocalFilePath(folder, name);
            const std::string serverFile = console::ServerFilePath(serverFolder, name);
            // One journal entry per file, recording the server path; the reply is both the journal
            // message and the printed line.
            const bool sent = JournaledWrite(
                *journal, session, journal::kServerUpload, address,
                {{"文件", "", serverFile, false}}, [&](std::string& message) {
                    std::string reply;
                    const bool uploaded = service::UploadFile(service::UploadServiceUrl(address),
                                                              localFile, serverFile, reply);
                    message = reply;
                    WriteServerText(console::UploadLine(address, localFile, reply) + "\n");
                    return uploaded;
                });
            failed = failed || !sent;
        }
    }
    return failed ? 1 : 0;
}

// Only UsageError becomes status 2 here; a CommandError or any other exception passes to the
// caller.
template <int (*Command)(const Args&)>
int Guarded(const Args& args) {
    try {
        return Command(args);
    } catch (const UsageError& e) {
        std::cerr << "qvctl: " << e.what() << "\n";
        return 2;
    }
}

}  // namespace

// For commands that take only the login options; a usage mistake is rethrown as a CommandError, so
// it is handled as a failure rather than with status 2.
service::PartnerSession LogInWith(const Args& args) {
    try {
        const Parsed p = Parse(args, 0, {}, {});
        if (!p.positional.empty()) throw UsageError("unexpected argument " + p.positional[0]);
        return LogIn(p);
    } catch (const UsageError& e) {
        throw CommandError(e.what());
    }
}

// Each Run entry point wraps its command in Guarded so usage errors print one line and exit 2.
int RunMerchants(const Args& args) {
    return Guarded<MerchantsCommand>(args);
}
int RunStores(const Args& args) {
    return Guarded<StoresCommand>(args);
}
int RunPayments(const Args& args) {
    return Guarded<PaymentsCommand>(args);
}
int RunServers(const Args& args) {
    return Guarded<ServersCommand>(args);
}

}  // namespace qvctl
