// qvctl's service commands: the tool's own routines against real services.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/cds_dump.h"
#include "cli/cli_io.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "service/data_set_fetch.h"
#include "service/file_upload.h"
#include "service/http_post.h"
#include "service/json_text.h"
#include "service/partner_login.h"
#include "service/remote_sql.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/text.h"

namespace qvctl {
namespace {

// Appended after each command's own usage text, so every service command's --help ends with the
// settings search order and the exit status rule.
constexpr const char* kCommonHelp =
    "Every service command also takes --host H (instead of ServiceHost) and --config FILE\n"
    "(another qvreg.ini). Without --config the settings come from the first of: qvreg.ini\n"
    "beside qvctl, $XDG_CONFIG_HOME/qvreg/qvreg.ini (~/.config/qvreg/qvreg.ini),\n"
    "/etc/qvreg/qvreg.ini.\n"
    "Exit status 0 only when the routine reports success.\n";

// The directory of the running executable is read from the /proc/self/exe link, which exists on
// Linux; when the link cannot be read, the current directory is used instead, so settings are then
// looked for from there.
std::filesystem::path ProgramDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

// Loads and installs the settings the command runs with; operatorPhone, when given, stands
// for ServicePhoneNo.
void ApplyCommonOptions(const Options& options, const std::string& operatorPhone = {}) {
    // --config loads exactly the named file; without it LoadSettings is given the program's
    // directory. A load that fails ends the command with the loader's own error text.
    service::SettingsResult loaded = options.Has("config")
                                         ? service::LoadSettingsFile(options.Required("config"))
                                         : service::LoadSettings(ProgramDir());
    if (!loaded.ok) throw CommandError(loaded.error);
    if (options.Has("host")) {
        const std::string& host = options.Required("host");
        for (char c : host) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') {
                throw CommandError("--host must be a host name or IP address");
            }
        }
        if (host.empty()) throw CommandError("--host must not be empty");
        loaded.settings.serviceHost = host;
    }
    // The default empty operatorPhone keeps whatever ServicePhoneNo the settings file gave.
    if (!operatorPhone.empty()) loaded.settings.servicePhoneNo = operatorPhone;
    // Installs the settings for the service routines called afterwards; each command calls this
    // before its first request.
    service::ApplySettings(loaded.settings);
}

// A secret read from standard input: one trailing newline dropped.
std::string ReadSecret() {
    Bytes data = ReadInput("-");
    std::string text(data.begin(), data.end());
    // The line feed is removed first and then one carriage return, so "pw\r\n" gives "pw";
    // "pw\n\n" keeps one "\n", because only the last character is looked at each time.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// Only the first argument is looked at, so a --help placed after other options is not a help
// request here.
bool WantsHelp(const Args& args) {
    return !args.empty() && (args[0] == "--help" || args[0] == "-h");
}

// Adds host and config, the two valued options ApplyCommonOptions reads, to a command's own set of
// valued options.
std::set<std::string> WithCommon(std::set<std::string> names) {
    names.insert("host");
    names.insert("config");
    return names;
}

}  // namespace

int RunCall(const Args& args) {
    if (WantsHelp(args)) {
        std::cout << "usage: qvctl call --url URL --phone P --user U --method M\n"
                     "                  (--json-file F | --json - | --json TEXT)\n"
                     "Posts the JSON in the service envelope and prints the reply. The JSON comes\n"
                     "from the file F, or from standard input with '--json -': use one of these\n"
                     "whenever it holds a token or a password. '--json TEXT' is for harmless\n"
                     "input only: a command line is visible to every user of the machine (ps).\n"
                     "The reply's body goes to standard output whatever its HTTP status; a status\n"
                     "other than 2xx (a redirect too, which is not followed) is named on standard\n"
                     "error and gives exit status 1.\n"
                  << kCommonHelp;
        return 0;
    }
    Options options(args, 0, WithCommon({"url", "phone", "user", "method", "json", "json-file"}),
                    {});
    // Equal answers mean both or neither was given, and either case is an error; this check runs
    // before any settings are loaded.
    if (options.Has("json") == options.Has("json-file")) {
        throw CommandError("give exactly one of --json and --json-file");
    }
    ApplyCommonOptions(options);
    std::string json;
    // Both a --json-file path and "--json -" go through ReadInput, which reads the file or
    // standard input whole; any other --json value is used exactly as typed.
    if (options.Has("json-file") || options.Value("json") == "-") {
        const Bytes data =
            ReadInput(options.Has("json-file") ? options.Required("json-file") : "-");
        json.assign(data.begin(), data.end());
    } else {
        json = options.Value("json");
    }
    // The checks PostServiceRequest makes, then the same envelope posted here so that the
    // status is known.
    const std::string phone = service::Trim(options.Value("phone"));
    // Every field is trimmed before the checks, so a value of only spaces counts as empty.
    const std::string user = service::Trim(options.Value("user"));
    const std::string method = service::Trim(options.Value("method"));
    const std::string url = service::Trim(options.Value("url"));
    json = service::Trim(json);
    // Checked in a fixed order, phone, user, JSON, method, URL, then JSON syntax, so only the
    // first problem is reported, with the text shown here.
    const char* problem = phone.empty()                ? "参数phoneNo不能为空"
                          : user.empty()               ? "参数userId不能为空"
                          : json.empty()               ? "参数jsonStr不能为空"
                          : method.empty()             ? "参数methodName不能为空"
                          : url.empty()                ? "参数sUrl不能为空"
                          : !service::IsJsonText(json) ? "参数jsonStr不是正确的JSON格式"
                                                       : nullptr;
    if (problem) throw CommandError(problem);
    // Fixed limits of 10 s to connect, 10 s for the response and 30 s in all; the stall limit is
    // set to 0.
    service::HttpPostOptions post;
    post.connectTimeoutMs = 10000;
    post.responseTimeoutMs = 10000;
    post.stallTimeoutSec = 0;
    post.totalTimeoutMs = 30000;
    const service::HttpPostResult r = service::HttpPost(
        url,
        service::BuildEnvelope(phone, user, json, method, service::kClientFrom, service::NowText()),
        post);
    // A post that fails throws its error text; a reply with any HTTP status carries on to be
    // printed.
    if (!r.ok) throw CommandError(r.error);
    // ResponseText turns the body into text according to its content type; the result is trimmed
    // and printed with one newline, even for error statuses.
    WriteServerText(service::Trim(service::ResponseText(r.body, r.contentType)) + "\n");
    // For example, status 302 prints the body, then "qvctl call: HTTP status 302 (a redirect, not
    // followed)" on standard error, and returns 1; a status of 404 gets no redirect note.
    if (r.status >= 200 && r.status <= 299) return 0;
    std::cerr << "qvctl call: HTTP status " << r.status
              << (r.status >= 300 && r.status <= 399 ? " (a redirect, not followed)" : "") << "\n";
    return 1;
}

int RunExecSql(const Args& args) {
    if (WantsHelp(args)) {
        std::cout << "usage: qvctl exec-sql --url URL --sql SQL [--phone P] < TOKEN\n"
                     "Has the registration service at URL execute SQL; the token is read from\n"
                     "standard input. The request goes out as the operator phone P, else as the\n"
                     "ServicePhoneNo setting. Prints sucess, or the failure text.\n"
                  << kCommonHelp;
        return 0;
    }
    Options options(args, 0, WithCommon({"url", "sql", "phone"}), {});
    // A --phone that is given but blank is refused, because ApplyCommonOptions treats an empty
    // phone as absent and would quietly fall back to ServicePhoneNo.
    if (options.Has("phone") && service::Trim(options.Value("phone")).empty())
        throw CommandError("--phone must not be empty");
    ApplyCommonOptions(options, service::Trim(options.Value("phone")));
    // The token is read only from standard input, after the settings are installed, so it never
    // appears on the command line.
    const std::string token = ReadSecret();
    std::string result;
    service::ExecRemoteSql(token, options.Required("url"), options.Required("sql"), result);
    // Success means a result equal to kSuccess, ignoring case; any other result text becomes the
    // error message.
    if (!service::SameTextIgnoreCase(result, service::kSuccess)) throw CommandError(result);
    std::cout << result << "\n";
    return 0;
}

int RunFetch(const Args& args) {
    if (WantsHelp(args)) {
        std::cout << "usage: qvctl fetch --url URL --phone P --sql SQL [--page N --page-size S\n"
                     "                   --order-by X] [--csv]\n"
                     "Fetches the result of SQL from the data service at URL (one page with\n"
                     "--page, else the whole result) and prints it as qvctl cds dump does.\n"
                  << kCommonHelp;
        return 0;
    }
    Options options(args, 0, WithCommon({"url", "phone", "sql", "page", "page-size", "order-by"}),
                    {"csv"});
    ApplyCommonOptions(options);
    // Without --page the whole result is asked for: flag "N", page "1", page size "1", and order
    // "getdate()" unless --order-by is given. With --page the size defaults to "50" and the order
    // to empty.
    const bool paged = options.Has("page");
    platform::ClientDataSet ds;
    std::string msg;
    service::FetchDataSet(options.Required("phone"), options.Value("url"), options.Value("sql"), ds,
                          paged ? "Y" : "N", paged ? options.Value("page") : "1",
                          paged ? options.Value("page-size", "50") : "1",
                          options.Value("order-by", paged ? "" : "getdate()"), msg);
    // The routine reports through msg; anything but kSuccess, compared ignoring case, becomes the
    // error and nothing is printed.
    if (!service::SameTextIgnoreCase(msg, service::kSuccess)) throw CommandError(msg);
    // --csv is a flag without a value; it picks PrintDataSet's CSV form instead of its default.
    PrintDataSet(ds, options.Has("csv"));
    return 0;
}

int RunUpload(const Args& args) {
    if (WantsHelp(args)) {
        std::cout << "usage: qvctl upload --url URL --local FILE --server-name NAME\n"
                     "Uploads FILE to the upload service at URL, to be stored as NAME (a server\n"
                     "folder, a backslash, the file name), and prints the service's reply.\n"
                  << kCommonHelp;
        return 0;
    }
    Options options(args, 0, WithCommon({"url", "local", "server-name"}), {});
    ApplyCommonOptions(options);
    std::string reply;
    // A false return leaves the reason in reply, which becomes the error; on success the service's
    // reply is printed with one newline.
    if (!service::UploadFile(options.Required("url"), options.Required("local"),
                             options.Required("server-name"), reply)) {
        throw CommandError(reply);
    }
    WriteServerText(reply + "\n");
    return 0;
}

int RunLogin(const Args& args) {
    if (WantsHelp(args)) {
        std::cout << "usage: qvctl login --phone P [--show-token] [--url URL] < PASSWORD\n"
                     "Logs in at the central registration service (or URL) with the password\n"
                     "read from standard input and prints the partner session as JSON; the\n"
                     "token only with --show-token.\n"
                  << kCommonHelp;
        return 0;
    }
    Options options(args, 0, WithCommon({"phone", "url"}), {"show-token"});
    ApplyCommonOptions(options);
    const std::string password = ReadSecret();
    service::PartnerSession s;
    // RegistrationServiceUrl runs after ApplyCommonOptions, and its value is computed even when
    // --url is given.
    const std::string url = options.Value("url", service::RegistrationServiceUrl());
    service::LoginOutcome outcome =
        service::PartnerLogin(options.Required("phone"), password, s, url);
    // Any status other than kLoggedIn throws the outcome's message, so no JSON is printed for a
    // refused login.
    if (outcome.status != service::LoginStatus::kLoggedIn) throw CommandError(outcome.message);
    // ordered_json keeps insertion order, so the keys print in this sequence; the token, second in
    // line, is present only with --show-token.
    nlohmann::ordered_json out;
    out["user_phone"] = s.user_phone;
    if (options.Has("show-token")) out["token"] = s.token;
    out["user_name"] = s.user_name;
    out["p_user_phone"] = s.p_user_phone;
    out["fwq_ip"] = s.fwq_ip;
    out["can_reg_user_num"] = s.can_reg_user_num;
    out["reg_user_num"] = s.reg_user_num;
    out["can_add_mall_num"] = s.can_add_mall_num;
    out["add_mall_num"] = s.add_mall_num;
    out["can_add_mall"] = s.can_add_mall;
    out["can_chg_time"] = s.can_chg_time;
    out["comp_name"] = s.comp_name;
    out["main_url"] = s.main_url;
    out["oem_yn"] = s.oem_yn;
    out["shop_url_to_yn"] = s.shop_url_to_yn;
    out["shop_url"] = s.shop_url;
    // Indented by two spaces and written through WriteServerText, like the other replies from the
    // server.
    WriteServerText(out.dump(2) + "\n");
    return 0;
}

}  // namespace qvctl
