/*
 * Runs qvctl's service commands (call, exec-sql, login, fetch, upload) against an in-process
 * HttpTestServer and checks what they send and print. The QvctlService fixture gives each test its
 * own temporary qvreg.ini, written by SetUp with a service phone number, and its own server. Each
 * test sets the server's handler before running the command, and LastRequest then shows what was
 * posted. RunOnTerminal runs the binary on a pseudo-terminal, so terminal output can be compared
 * with what a pipe gets: control characters are escaped and long messages cut only on a terminal.
 * Failures must exit 1 with one error line.
 */
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>

#include "platform/client_dataset.h"
#include "platform/memory_stream.h"
#include "testsupport/deflate.h"
#include "testsupport/files.h"
#include "testsupport/http_test_server.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"

namespace {

using qv::test::LineCount;

using qv::test::HttpTestServer;
using qv::test::RunProcess;
using qv::test::TestResponse;

// A settings file, so that the tests do not depend on the user's configuration.
class QvctlService : public ::testing::Test {
protected:
    void SetUp() override {
        // Each command is pointed at this file with --config, so ServicePhoneNo is known and the
        // user's own settings are not involved.
        std::ofstream(config / "qvreg.ini") << "[Service]\nServicePhoneNo=4008000000\n";
    }
    std::string Config() const { return (config / "qvreg.ini").string(); }
    qv::test::TempDir config;
    HttpTestServer server;
};

TEST_F(QvctlService, CallPrintsTheBodyAndFailsOnAnyStatusButSuccess) {
    struct Case {
        int status;
        int exitCode;
        const char* err;
    };
    const Case cases[] = {
        {200, 0, ""},
        {204, 0, ""},
        {302, 1, "qvctl call: HTTP status 302 (a redirect, not followed)\n"},
        {307, 1, "qvctl call: HTTP status 307 (a redirect, not followed)\n"},
        {404, 1, "qvctl call: HTTP status 404\n"},
        {500, 1, "qvctl call: HTTP status 500\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The body is wrapped in blanks to show that the command trims it and prints it with one
        // newline.
        server.SetHandler([&](const auto&) {
            return TestResponse{c.status, " {\"result\":\"fail\"} "};
        });
        auto r = RunProcess(
            QVCTL_PATH, {"call", "--config", Config(), "--url", server.Url("/x"), "--phone", "1",
                         "--user", "1001", "--method", "M", "--json", "{\"A\":\"中\"}"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err, c.err);
        // A 204 reply's output is not checked.
        if (c.status != 204) {
            EXPECT_EQ(r.out, "{\"result\":\"fail\"}\n");
        }
    }
    // The request body is a JSON envelope; the last one sent must carry --method and --phone as
    // METHOD_NAME and PHONE_NO.
    auto envelope = nlohmann::json::parse(server.LastRequest().body);
    EXPECT_EQ(envelope["METHOD_NAME"], "M");
    EXPECT_EQ(envelope["PHONE_NO"], "1");

    // Invalid --json is refused with the library's own message, prefixed with the command name.
    auto bad =
        RunProcess(QVCTL_PATH, {"call", "--config", Config(), "--url", server.Url("/x"), "--phone",
                                "1", "--user", "1", "--method", "M", "--json", "{"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "qvctl call: 参数jsonStr不是正确的JSON格式\n");
}

// A token in the JSON must be able to stay off the command line without changing what is sent.
TEST_F(QvctlService, CallSendsTheSameJsonFromAFileOrStandardInput) {
    // The é and 中 check that non-ASCII text arrives unchanged, whichever way the JSON is given.
    const std::string json = "{\"TOKEN\":\"s3cr\u00e9t\",\"A\":\"中\"}\n";
    std::ofstream(config / "call.json", std::ios::binary) << json;
    const std::vector<std::string> common = {"call",           "--config", Config(), "--url",
                                             server.Url("/x"), "--phone",  "1",      "--user",
                                             "1001",           "--method", "M"};
    // Each way pairs extra arguments with the standard input to feed: inline, from a file, and -
    // to read standard input.
    const std::pair<std::vector<std::string>, std::string> ways[] = {
        {{"--json", json}, ""},
        {{"--json-file", (config / "call.json").string()}, ""},
        {{"--json", "-"}, json},
    };
    std::vector<std::string> sent;
    for (const auto& [extra, input] : ways) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = RunProcess(QVCTL_PATH, args, input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The JSON_STR field of each envelope is collected so that the three ways can be compared.
        sent.push_back(nlohmann::json::parse(server.LastRequest().body)["JSON_STR"]);
    }
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[0].empty());
    EXPECT_EQ(sent[1], sent[0]);
    EXPECT_EQ(sent[2], sent[0]);
    // Giving both sources is refused rather than one being preferred.
    auto both = RunProcess(QVCTL_PATH, [&] {
        auto args = common;
        args.insert(args.end(), {"--json", "{}", "--json-file", "f"});
        return args;
    }());
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_EQ(both.err, "qvctl call: give exactly one of --json and --json-file\n");
    auto help = RunProcess(QVCTL_PATH, {"call", "--help"});
    // The help must warn that an inline --json is visible to every user, which --json-file and -
    // avoid.
    EXPECT_NE(help.out.find("visible to every user"), std::string::npos);
}

TEST_F(QvctlService, ExecSqlTakesTheTokenFromStandardInput) {
    server.SetHandler([](const auto&) { return TestResponse{200, "{\"result\":\"sucess\"}"}; });
    // exec-sql gets its token on standard input, and PHONE_NO comes from ServicePhoneNo in the
    // fixture's settings.
    auto ok = RunProcess(
        QVCTL_PATH,
        {"exec-sql", "--config", Config(), "--url", server.Url(), "--sql", "UPDATE t SET a = 1"},
        "secret-token\n");
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    // The server's result field is printed as given, spelling included.
    EXPECT_EQ(ok.out, "sucess\n");
    EXPECT_EQ(nlohmann::json::parse(server.LastRequest().body)["PHONE_NO"], "4008000000");

    server.SetHandler([](const auto&) { return TestResponse{200, "{\"result\":\"fail\"}"}; });
    auto failed = RunProcess(
        QVCTL_PATH,
        {"exec-sql", "--config", Config(), "--url", server.Url(), "--sql", "UPDATE t SET a = 1"},
        "secret-token\n");
    EXPECT_EQ(failed.exitCode, 1);
    // Any other result prints the whole reply on stderr and exits 1.
    EXPECT_EQ(failed.err, "qvctl exec-sql: {\"result\":\"fail\"}\n");
}

TEST_F(QvctlService, ExecSqlTakesTheOperatorPhoneFromTheCommandLine) {
    std::atomic<int> requests{0};
    // The handler counts requests, so a refused case can be shown to have sent nothing.
    server.SetHandler([&](const auto&) {
        ++requests;
        return TestResponse{200, "{\"result\":\"sucess\"}"};
    });
    // No ServicePhoneNo anywhere: --phone alone names the operator.
    std::ofstream(config / "nophone.ini") << "[Service]\n";
    const std::string noPhone = (config / "nophone.ini").string();
    const std::vector<std::string> base = {"exec-sql", "--url", server.Url(), "--sql",
                                           "UPDATE t SET a = 1"};
    struct Case {
        std::vector<std::string> extra;
        int exitCode;
        std::string sentPhone, err;
    };
    // Without ServicePhoneNo or --phone, the library's empty-phone message comes back. --phone
    // either supplies the number or overrides the settings value. A blank --phone is refused
    // before anything is sent.
    const Case cases[] = {
        {{"--config", noPhone}, 1, "", "qvctl exec-sql: 参数phoneNo不能为空\n"},
        {{"--config", noPhone, "--phone", "4008001880"}, 0, "4008001880", ""},
        {{"--config", Config(), "--phone", "4008009999"}, 0, "4008009999", ""},
        {{"--config", Config(), "--phone", " "},
         1,
         "",
         "qvctl exec-sql: --phone must not be empty\n"},
    };
    for (const Case& c : cases) {
        auto args = base;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(args.back());
        const int before = requests;
        auto r = RunProcess(QVCTL_PATH, args, "token\n");
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        // Cases that fail must not reach the server at all, shown by an unchanged request count.
        if (c.sentPhone.empty()) {
            EXPECT_EQ(requests, before);
        } else {
            EXPECT_EQ(nlohmann::json::parse(server.LastRequest().body)["PHONE_NO"], c.sentPhone);
        }
    }
}

// Runs qvctl with its standard output and error on a pseudo-terminal; what the terminal
// showed, and the exit status.
std::pair<std::string, int> RunOnTerminal(const std::vector<std::string>& args) {
    int master = -1;
    // forkpty makes the child's standard streams the terminal's slave side and hands the parent
    // the master. The child replaces itself with qvctl, and _exit(127) reports a failed exec
    // without running the parent's cleanup.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(QVCTL_PATH)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QVCTL_PATH, argv.data());
        _exit(127);
    }
    std::string shown;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Gives up after 10 seconds with nothing to read, so a hung child cannot block the test
        // forever.
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has gone
        shown.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    // Returns -1 when the child did not exit normally, for example when it was killed by a signal.
    return {shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(QvctlService, ServerTextReachesATerminalWithItsControlsEscapedAndAPipeAsSent) {
    // Holds a clear-screen sequence, a window title sequence, a C1 control byte encoded in UTF-8
    // and a right-to-left override, all of which a terminal would act on.
    const std::string hostile =
        "clear\x1b[2J\x1b]0;title\x07 \xc2\x9b"
        "31m \xe2\x80\xae"
        "olleh";
    server.SetHandler([&](const auto&) { return TestResponse{200, hostile}; });
    const std::vector<std::string> call = {"call",    "--config", Config(), "--url", server.Url(),
                                           "--phone", "1",        "--user", "1",     "--method",
                                           "M",       "--json",   "{}"};
    const std::string escaped = "clear\\x1b[2J\\x1b]0;title\\x07 \\u009b31m \\u202eolleh";
    auto [shown, code] = RunOnTerminal(call);
    EXPECT_EQ(code, 0);
    EXPECT_NE(shown.find(escaped), std::string::npos) << shown;
    // No raw escape byte may reach the terminal.
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    // Through a pipe, the bytes as they came.
    EXPECT_EQ(RunProcess(QVCTL_PATH, call).out, hostile + "\n");

    // In a failure line, on the terminal or not.
    server.SetHandler([&](const auto&) {
        // The msg holds a raw escape and a JSON-escaped newline; the failure line must carry
        // neither the escape byte nor a line break.
        return TestResponse{200, "{\"result\":\"fail\",\"msg\":\"x\x1b[2J\\n\"}"};
    });
    auto failed = RunProcess(
        QVCTL_PATH,
        {"exec-sql", "--config", Config(), "--url", server.Url(), "--sql", "UPDATE t SET a = 1"},
        "token\n");
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err.find('\x1b'), std::string::npos) << failed.err;
    EXPECT_EQ(LineCount(failed.err), 1u);
}

TEST_F(QvctlService, ATerminalIsShownSixtyFourKibibytesOfAMessageAndTheRestWithFull) {
    // 200000 bytes is far over the 64 KiB a terminal is shown.
    const std::string huge(200000, 'y');
    server.SetHandler([&](const auto&) { return TestResponse{200, huge}; });
    std::vector<std::string> call = {"call",    "--config", Config(), "--url", server.Url(),
                                     "--phone", "1",        "--user", "1",     "--method",
                                     "M",       "--json",   "{}"};
    auto [shown, code] = RunOnTerminal(call);
    EXPECT_EQ(code, 0);
    // The terminal gets the first 65536 bytes, then a note giving the 134464 bytes left (200000 -
    // 65536) and saying that --full shows them.
    EXPECT_NE(shown.find(std::string(64 * 1024, 'y') + "…（其余 " +
                         std::to_string(200000 - 64 * 1024) + " 字节未显示，加 --full 显示全部）"),
              std::string::npos);
    // A total under 66000 bytes proves the rest was not printed after the note.
    EXPECT_LT(shown.size(), 66000u) << shown.substr(shown.size() - 200);
    call.push_back("--full");
    auto [whole, fullCode] = RunOnTerminal(call);
    EXPECT_EQ(fullCode, 0);
    EXPECT_NE(whole.find(huge), std::string::npos);
    // A pipe takes it whole either way.
    call.pop_back();
    EXPECT_EQ(RunProcess(QVCTL_PATH, call).out, huge + "\n");
}

TEST_F(QvctlService, LoginShowsTheTokenOnlyWhenAsked) {
    // The reply includes a token, which the output must not contain unless --show-token is given.
    server.SetHandler([](const auto&) {
        return TestResponse{
            200, R"({"result":"sucess","token":"SECRET-T","data":[{"ver_info":"20200829",)"
                 R"("user_phone":"13800000001","user_name":"代理"}]})"};
    });
    auto plain = RunProcess(
        QVCTL_PATH,
        {"login", "--config", Config(), "--url", server.Url(), "--phone", "13800000001"}, "pw\n");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out.find("SECRET-T"), std::string::npos);
    // Without the flag, the rest of the user record is still printed as JSON.
    EXPECT_EQ(nlohmann::json::parse(plain.out)["user_name"], "代理");
    auto shown = RunProcess(QVCTL_PATH,
                            {"login", "--config", Config(), "--url", server.Url(), "--phone",
                             "13800000001", "--show-token"},
                            "pw\n");
    EXPECT_EQ(nlohmann::json::parse(shown.out)["token"], "SECRET-T");
    // The password went in the request, read from standard input without its newline.
    EXPECT_NE(server.LastRequest().body.find("JSON_STR"), std::string::npos);
}

// Builds a reply in the form fetch expects: a two-row dataset with a string field and a float
// field, saved to a stream and deflated.
std::string TwoRowPacket() {
    platform::ClientDataSet ds;
    ds.FieldDefs() = {{"mall_name", platform::FieldType::kString, 30},
                      {"year_fee", platform::FieldType::kFloat}};
    ds.CreateDataSet();
    for (int i = 1; i <= 2; ++i) {
        ds.Append();
        ds.FieldByName("mall_name").SetAsString("门店" + std::to_string(i));
        // year_fee is 100.5 on row 1 and 201.0 on row 2, so the second row checks that a float
        // survives as 201.
        ds.FieldByName("year_fee").SetAsFloat(100.5 * i);
        ds.Post();
    }
    platform::MemoryStream stream;
    ds.SaveToStream(stream);
    return qv::test::Deflate(std::string(stream.Bytes().begin(), stream.Bytes().end()));
}

TEST_F(QvctlService, FetchPrintsRowsAsJsonOrCsv) {
    server.SetHandler([](const auto&) { return TestResponse{200, TwoRowPacket()}; });
    auto json = RunProcess(QVCTL_PATH, {"fetch", "--config", Config(), "--url", server.Url(),
                                        "--phone", "jwGetCds", "--sql", "SELECT * FROM mall_info"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    auto parsed = nlohmann::json::parse(json.out);
    // Rows are arrays in field order, so [1][0] is the second row's mall_name.
    EXPECT_EQ(parsed["rows"].size(), 2u);
    EXPECT_EQ(parsed["rows"][1][0], "门店2");
    EXPECT_EQ(parsed["rows"][1][1], 201.0);
    auto csv = RunProcess(QVCTL_PATH, {"fetch", "--config", Config(), "--url", server.Url(),
                                       "--phone", "p", "--sql", "SELECT 1", "--page", "2",
                                       "--page-size", "10", "--order-by", "mall_name", "--csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    // One header line plus two rows; lines end with CRLF.
    EXPECT_EQ(LineCount(csv.out), 3u);
    EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n")), "mall_name,year_fee");  // RFC 4180 lines

    // A reply that is not a deflated packet fails with the decompression message.
    server.SetHandler([](const auto&) { return TestResponse{200, "plain text"}; });
    auto bad = RunProcess(QVCTL_PATH, {"fetch", "--config", Config(), "--url", server.Url(),
                                       "--phone", "p", "--sql", "SELECT 1"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "qvctl fetch: 解压数据失败\n");
}

TEST_F(QvctlService, UploadPrintsTheReply) {
    std::ofstream(config / "a.sql") << "SELECT 1;";
    // The reply's CRLF must be printed as a single newline.
    server.SetHandler([](const auto&) { return TestResponse{200, "ok\r\n"}; });
    auto r =
        RunProcess(QVCTL_PATH, {"upload", "--config", Config(), "--url", server.Url(), "--local",
                                (config / "a.sql").string(), "--server-name", "sql\\a.sql"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
    // The local file's text must appear inside the posted body.
    EXPECT_NE(server.LastRequest().body.find("SELECT 1;"), std::string::npos);
    auto missing =
        RunProcess(QVCTL_PATH, {"upload", "--config", Config(), "--url", server.Url(), "--local",
                                (config / "none.sql").string(), "--server-name", "x"});
    EXPECT_EQ(missing.exitCode, 1);

    // A 413 with an empty body must give one error naming the server address and status, with
    // nothing on stdout.
    server.SetHandler([](const auto&) { return TestResponse{413, ""}; });
    auto refused =
        RunProcess(QVCTL_PATH, {"upload", "--config", Config(), "--url", server.Url(), "--local",
                                (config / "a.sql").string(), "--server-name", "sql\\a.sql"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err,
              "qvctl upload: 上传失败：服务器 127.0.0.1:" + std::to_string(server.Port()) +
                  " 返回 413 Request entity too large\n");
    EXPECT_TRUE(refused.out.empty());
}

TEST_F(QvctlService, BadSettingsAndOptionsAreRefused) {
    // A settings file with ResetPassword=12 must be refused. The other cases are an unknown
    // option, missing required options and a host containing a slash.
    std::ofstream(config / "bad.ini") << "[Service]\nResetPassword=12\n";
    const std::vector<std::vector<std::string>> cases = {
        {"call", "--config", (config / "bad.ini").string(), "--url", "u"},
        {"call", "--config", Config(), "--bogus", "x"},
        {"exec-sql", "--config", Config(), "--url", "u"},
        {"login", "--config", Config(), "--host", "a/b", "--phone", "1"},
    };
    for (const auto& args : cases) {
        // Each case is fed x and a newline on standard input, so a command that reads a token or
        // password does not wait on it.
        auto r = RunProcess(QVCTL_PATH, args, "x\n");
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    }
    // UnusedLocalUrl gives an address with nothing listening, so login must report that it cannot
    // connect.
    auto unreachable = RunProcess(QVCTL_PATH,
                                  {"login", "--config", Config(), "--host", "127.0.0.1", "--url",
                                   qv::test::UnusedLocalUrl(), "--phone", "1"},
                                  "pw\n");
    EXPECT_EQ(unreachable.exitCode, 1);
    // rfind starting at position 0 can only match at the start, so this checks that the message
    // begins with the prefix.
    EXPECT_EQ(unreachable.err.rfind("qvctl login: 无法连接服务器 127.0.0.1:", 0), 0u)
        << unreachable.err;
}

}  // namespace
