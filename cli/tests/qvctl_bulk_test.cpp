// qvctl's merchant, store and account commands against the demo cloud.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include <csignal>

#include "bulk/csv_table.h"
#include "cloudsim/cloud_proxy.h"
#include "cloudsim/cloudsim_fixture.h"
#include "cloudsim/sqlite_db.h"
#include "platform/codepage.h"
#include "testsupport/process.h"

namespace {

namespace fs = std::filesystem;
using qv::test::BackgroundProcess;
using qv::test::RunOnTerminal;
using qv::test::RunProcess;

// Counts every request the simulated cloud logs; DryRunSendsNothing compares it before and after a
// run.
std::atomic<int> requests{0};

class QvctlBulkTest : public ::testing::Test {
protected:
    // Each suite gets one simulated cloud and one temporary folder named with the process id. The
    // qvreg.ini written here points ServiceHost at the central address, and the partner's password
    // goes to a file, so commands read it with --password-file instead of from the command line.
    static void SetUpTestSuite() {
        cloudsim::CloudsimWorld::Options options;
        options.log = [](const std::string&) { ++requests; };
        world_ = new cloudsim::CloudsimWorld(options);
        dir_ = fs::temp_directory_path() / ("qvctl_bulk_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // The journal of the writes made here, in the suite's folder.
        setenv("XDG_STATE_HOME", dir_.c_str(), 1);
        std::ofstream(dir_ / "qvreg.ini") << "[Service]\nServiceHost=" << world_->CentralAddress()
                                          << "\nServicePhoneNo=" << world_->OperatorPhone() << "\n";
        std::ofstream(dir_ / "password") << world_->Login("partner").password << "\n";
    }
    static void TearDownTestSuite() {
        delete world_;
        fs::remove_all(dir_);
    }

    // Appends three option slots with empty values, then fills the values counting from the end:
    // size-5 is the config path, size-3 the partner's phone, size-1 the password file. For
    // example, {"merchants","list"} becomes eight arguments.
    static std::vector<std::string> Login(std::vector<std::string> args) {
        for (const char* a : {"--config", "", "--phone", "", "--password-file", ""})
            args.push_back(a);
        args[args.size() - 5] = (dir_ / "qvreg.ini").string();
        args[args.size() - 3] = world_->Login("partner").phone;
        args[args.size() - 1] = (dir_ / "password").string();
        return args;
    }

    // The first merchant of the partner, by the list command.
    static std::string FirstMerchant() {
        auto list = RunProcess(QVCTL_PATH, Login({"merchants", "list", "--all"}));
        EXPECT_EQ(list.exitCode, 0) << list.err;
        const bulk::CsvRead read = bulk::ReadCsv(list.out);
        EXPECT_TRUE(read.ok);
        EXPECT_FALSE(read.table.rows.empty());
        // The second CSV column must be user_phone, so row 0, column 1 is a merchant's phone;
        // EXPECT lets the test go on, and .at() then throws if the list came back empty.
        EXPECT_EQ(read.table.header.at(1), "user_phone");
        return read.table.rows.at(0).at(1);
    }

    // The merchant's server address, as the merchant list gives it.
    static std::string MerchantServer(const std::string& merchant) {
        // Reads the central database file directly, without going through qvctl; a phone with no
        // row gives an empty string.
        cloudsim::Database central(world_->DataDir() / "central" / "zaRorudIdodiv.db");
        cloudsim::Statement q =
            central.Prepare("SELECT user_ip FROM user_list WHERE user_phone = ?");
        q.Bind(1, merchant);
        return q.Step() ? q.Text(0) : std::string();
    }
    // Writes user_ip in the same central database, so the merchant list then names address as the
    // merchant's server.
    static void SetMerchantServer(const std::string& merchant, const std::string& address) {
        cloudsim::Database central(world_->DataDir() / "central" / "zaRorudIdodiv.db");
        central.Exec("UPDATE user_list SET user_ip = '" + address + "' WHERE user_phone = '" +
                     merchant + "'");
    }

    // n stores to import, codes from first on.
    static fs::path StoresFile(const std::string& name, int first, int n) {
        std::string csv = "门店编码,门店名称\n";
        for (int i = 0; i < n; ++i) {
            char code[16];
            // Codes are zero-padded to eight digits, so first 18000 with n 40 gives 00018000 to
            // 00018039; names are numbered from 1.
            std::snprintf(code, sizeof code, "%08d", first + i);
            csv += std::string(code) + ",店 " + std::to_string(i + 1) + "\n";
        }
        std::ofstream(dir_ / name, std::ios::binary) << csv;
        return dir_ / name;
    }

    static std::vector<std::string> Results(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const bulk::CsvRead read = bulk::ReadCsv(text, bulk::CsvEncoding::kUtf8);
        std::vector<std::string> results;
        for (const auto& row : read.table.rows)
            results.push_back(row.at(2) + (row.at(2) == "失败" ? "：" + row.at(3) : ""));
        return results;
    }

    // A cloud whose every address a test proxy stands for: the central host and the servers
    // of the partner and of the merchant. The merchant list and the login name the proxy as
    // those servers; the cloud, which checks its own records while it answers, sees the real
    // ones. Each request is answered by answer(request, forward).
    class ProxiedCloud {
    public:
        using Answer = std::function<qv::test::TestResponse(
            const qv::test::RecordedRequest&, const std::function<qv::test::TestResponse()>&)>;

        // Records the merchant's real server before anything changes, writes proxied.ini with the
        // proxy as ServiceHost, and points the merchant's user_ip at the proxy. The destructor
        // puts the recorded address back, so two instances must not overlap, or the second would
        // record the proxy as the real server.
        ProxiedCloud(const std::string& merchant, Answer answer)
            : merchant_(merchant), merchantServer_(MerchantServer(merchant)), proxy_(*world_) {
            std::ofstream(dir_ / "proxied.ini")
                << "[Service]\nServiceHost=" << proxy_.Host()
                << "\nServicePhoneNo=" << world_->OperatorPhone() << "\n";
            // The forward function captures r by reference and is valid only while the handler
            // runs.
            proxy_.SetHandler([this, answer](const qv::test::RecordedRequest& r) {
                return answer(r, [this, &r] { return Route(r); });
            });
            SetMerchantServer(merchant_, proxy_.Host());
        }
        ~ProxiedCloud() { SetMerchantServer(merchant_, merchantServer_); }

        // Swaps the qvreg.ini path that QvctlBulkTest::Login added for proxied.ini, so the central
        // host the command talks to becomes the proxy.
        std::vector<std::string> Login(std::vector<std::string> args) const {
            args = QvctlBulkTest::Login(std::move(args));
            *std::find(args.begin(), args.end(), (dir_ / "qvreg.ini").string()) =
                (dir_ / "proxied.ini").string();
            return args;
        }

    private:
        // Requests on the central path, or with METHOD_NAME PARTNER_MANGER, go to the real central
        // address. In a login reply, the partner's fwq_ip is recorded and replaced with the
        // proxy's host, so later partner calls come back here. Other requests go to the merchant's
        // server for MALL_MANGER and otherwise to the recorded partner server.
        qv::test::TestResponse Route(const qv::test::RecordedRequest& r) {
            // Parsing without exceptions turns a body that is not JSON into a discarded value,
            // which the is_object test then treats as having no method.
            const nlohmann::json envelope = nlohmann::json::parse(r.body, nullptr, false);
            const std::string method =
                envelope.is_object() ? envelope.value("METHOD_NAME", std::string()) : "";
            if (r.path == "/qvSellGetDataApi.asq" || method == "PARTNER_MANGER") {
                qv::test::TestResponse answer = proxy_.Forward(world_->CentralAddress(), r);
                nlohmann::json login = nlohmann::json::parse(answer.body, nullptr, false);
                if (method == "PARTNER_MANGER" && login.contains("data")) {
                    partnerServer_ = login["data"][0]["fwq_ip"].get<std::string>();
                    login["data"][0]["fwq_ip"] = proxy_.Host();
                    answer.body = login.dump();
                }
                return answer;
            }
            // For the time of the forward, user_ip holds the real address, because the cloud
            // checks its own records while it answers; afterwards it points at the proxy again for
            // the next request.
            SetMerchantServer(merchant_, merchantServer_);
            qv::test::TestResponse answer =
                proxy_.Forward(method == "MALL_MANGER" ? merchantServer_ : partnerServer_, r);
            SetMerchantServer(merchant_, proxy_.Host());
            return answer;
        }

        std::string merchant_;
        std::string merchantServer_;
        // Empty until a PARTNER_MANGER login reply with data has passed through Route.
        std::string partnerServer_;
        cloudsim::CloudProxy proxy_;
    };

    // Created in SetUpTestSuite and deleted in TearDownTestSuite, so every test of a suite shares
    // one cloud and one folder.
    static cloudsim::CloudsimWorld* world_;
    static fs::path dir_;
};

// Matches the compact JSON text exactly, so a body with a space after the colon would not count as
// a store write.
bool IsStoreWrite(const qv::test::RecordedRequest& r) {
    return r.body.find("\"METHOD_NAME\":\"MALL_MANGER\"") != std::string::npos;
}

cloudsim::CloudsimWorld* QvctlBulkTest::world_ = nullptr;
fs::path QvctlBulkTest::dir_;

TEST_F(QvctlBulkTest, StoresImportFromAGb18030SpreadsheetSkipsTwoBadRows) {
    const std::string merchant = FirstMerchant();
    // Forty rows in a GB18030 file (code page 54936) with CRLF endings. Row 7 has an empty name
    // and row 23 a fee with three decimals, so 38 rows succeed and the import exits 1.
    std::string csv = "门店编码,门店名称,门店年费,到期时间\r\n";
    for (int i = 1; i <= 40; ++i) {
        char code[16];
        // The code is "0001" followed by 9000 + i, so i = 7 gives 00019007 and i = 40 gives
        // 00019040, the two codes the list is checked for.
        std::snprintf(code, sizeof code, "0001%04d", 9000 + i);
        std::string name = "脚本店 " + std::to_string(i);
        if (i == 7) name = "";
        std::string fee = i == 23 ? "12.345" : "365";
        csv += std::string(code) + "," + name + "," + fee + ",2030-12-31\r\n";
    }
    std::ofstream(dir_ / "stores.csv", std::ios::binary) << platform::EncodeCodePage(csv, 54936);

    auto run =
        RunProcess(QVCTL_PATH, Login({"stores", "import", merchant, (dir_ / "stores.csv").string(),
                                      "--out", (dir_ / "result.csv").string()}));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::ifstream in(dir_ / "result.csv", std::ios::binary);
    const std::string result((std::istreambuf_iterator<char>(in)), {});
    const bulk::CsvRead read = bulk::ReadCsv(result, bulk::CsvEncoding::kUtf8);
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.table.rows.size(), 40u);
    int succeeded = 0;
    for (const auto& row : read.table.rows)
        succeeded += row.at(4) == "成功" ? 1 : 0;
    EXPECT_EQ(succeeded, 38);
    // Result rows are zero-based, so index 6 is input row 7 and index 22 is row 23; in this layout
    // columns 4 and 5 hold the outcome and the reason.
    EXPECT_EQ(read.table.rows[6].at(4), "失败");
    EXPECT_EQ(read.table.rows[6].at(5), "门店名称不能为空");
    EXPECT_EQ(read.table.rows[22].at(5), "门店年费格式不正确");

    auto list = RunProcess(QVCTL_PATH, Login({"stores", "list", merchant}));
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("00019040,脚本店 40"), std::string::npos);
    EXPECT_EQ(list.out.find("00019007"), std::string::npos);
}

// The merchant's server answers each store slowly; the signal comes while the third is on
// its way. That row finishes, the rest are 未执行, and the result file holds every row.
TEST_F(QvctlBulkTest, ASignalledImportFinishesItsRowAndLeavesTheWholeRecord) {
    const std::string merchant = FirstMerchant();
    std::atomic<int> writes{0};
    // Each store write is forwarded first, then counted, and its answer is sent in two pieces with
    // a 100 ms pause, so each write stays in flight long enough for a signal to land.
    ProxiedCloud cloud(merchant, [&](const qv::test::RecordedRequest& r, const auto& forward) {
        qv::test::TestResponse answer = forward();
        if (IsStoreWrite(r)) {
            ++writes;
            answer.pieces = 2;
            answer.pauseMs = 100;
        }
        return answer;
    });
    const struct {
        int signal;
        int exitCode;
        int firstCode;
    } cases[] = {{SIGINT, 130, 18000}, {SIGTERM, 143, 18100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        writes = 0;
        const fs::path file = StoresFile("signalled.csv", c.firstCode, 40);
        const fs::path out = dir_ / "signalled-result.csv";
        fs::remove(out);
        BackgroundProcess run(QVCTL_PATH, cloud.Login({"stores", "import", merchant, file.string(),
                                                       "--out", out.string()}));
        // Waits up to about 10 s, 1000 times 10 ms, for the third write's answer to come back from
        // the cloud.
        for (int wait = 0; wait < 1000 && writes < 3; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(writes, 3);
        run.Signal(c.signal);
        const qv::test::ProcessResult r = run.Wait();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const std::vector<std::string> results = Results(out);
        ASSERT_EQ(results.size(), 40u);
        // Read again after the process has ended, so a write started after the signal would show
        // up as a count above 3.
        const int sent = writes;
        EXPECT_EQ(sent, 3) << "the row in flight finishes, no other starts";
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(results[static_cast<std::size_t>(i)], i < sent ? "成功" : "未执行") << i;
        // The summary on standard error must give sent successes, no failures, no unknown
        // outcomes, and 40 minus sent rows not run.
        EXPECT_NE(r.err.find("成功 " + std::to_string(sent) + "，失败 0，结果未知 0，未执行 " +
                             std::to_string(40 - sent)),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("中止"), std::string::npos) << r.err;
    }
}

// The second store's request goes out and the connection drops: its outcome is unknown, and
// the rows after it would meet the same silence.
TEST_F(QvctlBulkTest, AnUnansweredRowStopsTheImportUnlessKeepGoing) {
    const std::string merchant = FirstMerchant();
    std::atomic<int> writes{0};
    ProxiedCloud cloud(merchant, [&](const qv::test::RecordedRequest& r, const auto& forward) {
        // The second store write gets a connection reset and is never forwarded, so the cloud does
        // not see it; writes still counts it as an attempt.
        if (IsStoreWrite(r) && ++writes == 2) return qv::test::TestResponse::Reset();
        return forward();
    });
    const struct {
        bool keepGoing;
        int firstCode;
        std::vector<std::string> results;
        int writes;
    } cases[] = {
        {false, 18200, {"成功", "结果未知", "未执行", "未执行"}, 2},
        {true, 18300, {"成功", "结果未知", "成功", "成功"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keepGoing);
        writes = 0;
        const fs::path out = dir_ / "unanswered-result.csv";
        std::vector<std::string> args = {
            "stores", "import",    merchant, StoresFile("unanswered.csv", c.firstCode, 4).string(),
            "--out",  out.string()};
        if (c.keepGoing) args.push_back("--keep-going");
        const qv::test::ProcessResult r = RunProcess(QVCTL_PATH, cloud.Login(args));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(Results(out), c.results);
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(r.err.find("导入已停止") != std::string::npos, !c.keepGoing) << r.err;
    }
}

// Names from a file and from the server reach a terminal with their controls escaped, in CSV
// and in JSON alike; a pipe gets them as they are.
TEST_F(QvctlBulkTest, ListsShowOutsideTextEscapedOnATerminal) {
    const std::string merchant = FirstMerchant();
    const std::string hostile =
        "evil\xe2\x80\xae"
        "exe.txt\x1b]0;x\x07 y";
    std::ofstream(dir_ / "hostile.csv", std::ios::binary)
        << "门店编码,门店名称\n00018900,\"" << hostile << "\"\n";
    const qv::test::ProcessResult imported =
        RunProcess(QVCTL_PATH, Login({"stores", "import", merchant, (dir_ / "hostile.csv").string(),
                                      "--out", (dir_ / "hostile-result.csv").string()}));
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    for (const char* format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        const std::vector<std::string> list =
            Login({"stores", "list", merchant, "--format", format});
        // RunOnTerminal gives the process a terminal as its output, and RunProcess a pipe; the
        // same arguments go to both.
        const qv::test::ProcessResult shown = RunOnTerminal(QVCTL_PATH, list);
        EXPECT_EQ(shown.exitCode, 0) << shown.out;
        EXPECT_NE(shown.out.find("evil\\u202eexe.txt"), std::string::npos) << shown.out;
        for (const char* raw : {"\x1b", "\x07", "\xe2\x80\xae"})
            EXPECT_EQ(shown.out.find(raw), std::string::npos);
        const qv::test::ProcessResult piped = RunProcess(QVCTL_PATH, list);
        if (std::string(format) == "csv") {
            EXPECT_NE(piped.out.find(hostile), std::string::npos);
        } else {
            bool found = false;
            // Compared after parsing, so any JSON string escaping of the control characters does
            // not matter, only the value does.
            for (const auto& row : nlohmann::json::parse(piped.out))
                for (const auto& [key, value] : row.items())
                    found = found || value == hostile;
            EXPECT_TRUE(found) << piped.out;
        }
    }
}

TEST_F(QvctlBulkTest, DryRunSendsNothing) {
    std::ofstream(dir_ / "dry.csv") << "门店编码,门店名称\n00010001,一号店\n";
    const int before = requests;
    // The merchant phone is a literal; the dry run must print the MALL_MANGER request it would
    // send, with the store code, while the cloud's request counter stays unchanged.
    auto dry = RunProcess(QVCTL_PATH, Login({"stores", "import", "13800000000",
                                             (dir_ / "dry.csv").string(), "--dry-run"}));
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("MALL_MANGER"), std::string::npos);
    EXPECT_NE(dry.out.find("\"MALL_ID\":\"00010001\""), std::string::npos);
    EXPECT_EQ(requests, before);
}

TEST_F(QvctlBulkTest, UsageErrorsExitTwoAndAPasswordOnTheCommandLineIsRefused) {
    // Each list is refused with status 2: a password on the command line, a missing file, an
    // unknown option, a payment kind the help does not list, reset-flag without --all or an
    // address, and an unknown format.
    const std::vector<std::vector<std::string>> usage = {
        {"stores", "import", "1", "f.csv", "--password", "x"},
        {"stores", "import", "1"},
        {"stores", "list", "1", "--bogus"},
        {"payments", "import", "1", "alipay", "f.csv"},
        {"servers", "reset-flag", "--phone", "1", "--password-file", "/dev/null"},
        {"merchants", "list", "--format", "xml"},
    };
    for (const auto& args : usage) {
        auto r = RunProcess(QVCTL_PATH, args);
        EXPECT_EQ(r.exitCode, 2) << args[0] << " " << args[1] << ": " << r.err;
    }
    // Standard input is no terminal here, and no password was given in any other way.
    auto noPassword = RunProcess(QVCTL_PATH, {"merchants", "list", "--phone", "1"});
    EXPECT_EQ(noPassword.exitCode, 2);
}

// Reads the man page's scdoc source as text: bold (*x*) and underlined (_x_) marks dropped,
// underscores inside names (MERCHANT_PHONE) kept.
std::string ManPageText(const char* path) {
    std::ifstream in(path);
    const std::string source((std::istreambuf_iterator<char>(in)), {});
    std::string text;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '*') continue;
        if (c == '_') {
            const auto word = [&](std::size_t j) {
                return j < source.size() && (std::isalnum(static_cast<unsigned char>(source[j])));
            };
            // An underscore is kept only when both neighbours are letters or digits, so
            // MERCHANT_PHONE keeps it while _FILE_ loses both; every asterisk is dropped.
            if (!(i > 0 && word(i - 1) && word(i + 1))) continue;
        }
        text += c;
    }
    return text;
}

// Every option of every command is described by the group's --help and in the man page the
// package is built with; the console's commands also by qvctl --help.
TEST(QvctlHelpTest, HelpAndManPageDescribeEveryOption) {
    // Added to every group's list, because each of those groups logs in and its help and the man
    // page must describe how.
    const std::vector<std::string> login = {"--phone", "--password-file", "QVREG_PASSWORD"};
    const std::map<std::string, std::vector<std::string>> groups = {
        {"merchants",
         {"merchants list", "--search T", "--fuzzy", "--all", "--format csv|json|xlsx",
          "merchants import FILE", "--dry-run", "--resume", "--out F", "--failed F",
          "merchants template"}},
        {"stores",
         {"stores list MERCHANT_PHONE", "stores import MERCHANT_PHONE FILE", "--update",
          "--dry-run", "--resume", "--out F", "--failed F", "--format csv|json|xlsx",
          "stores template"}},
        {"payments",
         {"payments import MERCHANT_PHONE fubei|suixingfu FILE", "--dry-run", "--resume", "--out F",
          "--failed F", "payments template fubei|suixingfu"}},
        {"servers",
         {"servers list", "servers reset-flag (--all | ADDRESS...)",
          "servers upload sql|plugins DIR (--all | ADDRESS...)"}},
        {"journal",
         {"journal list", "--format csv|json|xlsx", "--outcome O", "--since DATE",
          "--merchant PHONE", "--out F", "journal show ID", "journal reconcile",
          "journal prune --before DATE", "QVREG_JOURNAL", "XDG_STATE_HOME"}},
    };
    // The other groups, whose help shows each command's whole usage.
    const std::map<std::string, std::vector<std::string>> others = {
        {"lzo", {"lzo compress IN OUT", "lzo decompress IN OUT"}},
        {"parcel",
         {"parcel dump FILE [--lzo]", "--out FILE", "--direction N", "--string NAME=VALUE",
          "--file NAME=PATH", "parcel upload-image LOCAL SERVERNAME OUT", "parcel lzo IN OUT",
          "parcel unlzo IN OUT"}},
        {"cds", {"cds dump FILE [--csv]"}},
        {"table", {"table dump FILE"}},
        {"fish", {"--key-file FILE", "--mode ecb|cbc|cfb|ofb", "--iv-file FILE", "--raw"}},
        {"scramble", {"scramble --key-file KEYFILE", "unscramble --key-file KEYFILE"}},
        {"call",
         {"call --url URL --phone P --user U --method M", "--json-file F", "--json -",
          "--json TEXT", "--host H", "--config FILE"}},
        {"fetch",
         {"fetch --url URL --phone P --sql SQL", "--page N", "--page-size S", "--order-by X",
          "--csv"}},
        {"exec-sql", {"exec-sql --url URL --sql SQL [--phone P] < TOKEN"}},
        {"upload", {"upload --url URL --local FILE --server-name NAME"}},
        {"login",
         {"login --phone P [--show-token] [--url URL] < PASSWORD", "/etc/qvreg/qvreg.ini",
          "XDG_CONFIG_HOME"}},
    };
    const std::string man = ManPageText(QV_MAN_SOURCE);
    const std::string top = RunProcess(QVCTL_PATH, {"--help"}).out;

    for (const auto& [group, words] : groups) {
        SCOPED_TRACE(group);
        auto help = RunProcess(QVCTL_PATH, {group, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        std::vector<std::string> all = words;
        all.insert(all.end(), login.begin(), login.end());
        for (const std::string& word : all) {
            EXPECT_NE(help.out.find(word), std::string::npos) << word;
            EXPECT_NE(man.find(word), std::string::npos) << word;
            // The commands' synopses are on the first page too.
            if (word.rfind(group + " ", 0) == 0) {
                EXPECT_NE(top.find("qvctl " + word), std::string::npos) << word;
            }
        }
        EXPECT_NE(help.out.find("Exit status"), std::string::npos);
    }
    for (const auto& [group, words] : others) {
        SCOPED_TRACE(group);
        auto help = RunProcess(QVCTL_PATH, {group, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        for (const std::string& word : words) {
            EXPECT_NE(help.out.find(word), std::string::npos) << word;
            EXPECT_NE(man.find(word), std::string::npos) << word;
        }
    }
    // What an import's exit status says, in the group's words and on the man page.
    for (const char* group : {"merchants", "stores", "payments"}) {
        SCOPED_TRACE(group);
        const std::string help = RunProcess(QVCTL_PATH, {group, "--help"}).out;
        EXPECT_NE(help.find("status 0 only when every row succeeded"), std::string::npos);
        EXPECT_NE(help.find("2 on bad usage"), std::string::npos);
    }
    // The scdoc source must carry these section headings.
    for (const char* section : {"# SYNOPSIS", "# EXIT STATUS", "# ENVIRONMENT", "# FILES"})
        EXPECT_NE(man.find(section), std::string::npos) << section;
    for (const std::string& word : login)
        EXPECT_NE(top.find(word), std::string::npos) << word;
}

// The operator's server commands, against the demo cloud's three servers.
class QvctlServersTest : public QvctlBulkTest {
protected:
    // Writes the operator's password file on every call and appends the operator's config, phone
    // and password file, where Login uses the partner's.
    static std::vector<std::string> AsOperator(std::vector<std::string> args) {
        std::ofstream(dir_ / "operator") << world_->Login("operator").password << "\n";
        for (const std::string& a : {std::string("--config"), (dir_ / "qvreg.ini").string(),
                                     std::string("--phone"), world_->Login("operator").phone,
                                     std::string("--password-file"), (dir_ / "operator").string()})
            args.push_back(a);
        return args;
    }
    // at(k) throws for an index past the cloud's servers; the tests here use indexes 0 to 2.
    static const std::string& Server(int k) { return world_->ServerAddresses().at(k); }
    static std::int64_t DbVer(const std::string& server) { return world_->ServerDbVersion(server); }
    static void SetDbVer(const std::string& server, std::int64_t value) {
        world_->SetServerDbVersion(server, value);
    }
    // The servers as `servers list --format json` gives them, by address.
    static std::map<std::string, nlohmann::json> List() {
        // Keyed by fwq_ip; parse throws if the command printed anything that is not JSON.
        auto list = RunProcess(QVCTL_PATH, AsOperator({"servers", "list", "--format", "json"}));
        EXPECT_EQ(list.exitCode, 0) << list.err;
        std::map<std::string, nlohmann::json> servers;
        for (const nlohmann::json& row : nlohmann::json::parse(list.out))
            servers[row.at("fwq_ip").get<std::string>()] = row;
        return servers;
    }
};

TEST_F(QvctlServersTest, ListNamesEveryServerForTheOperatorOnly) {
    const auto servers = List();
    ASSERT_EQ(servers.size(), world_->ServerAddresses().size());
    for (const std::string& address : world_->ServerAddresses())
        EXPECT_TRUE(servers.count(address)) << address;
    auto partner = RunProcess(QVCTL_PATH, Login({"servers", "list"}));
    // A partner's login is refused with exit status 1 and the operator-only message on standard
    // error.
    EXPECT_EQ(partner.exitCode, 1);
    EXPECT_NE(partner.err.find("只有运营账号可以管理服务器"), std::string::npos) << partner.err;
}

TEST_F(QvctlServersTest, ResetFlagActsOnTheServersNamedOrOnAll) {
    struct Case {
        std::vector<std::string> args;
        // Server 0 has no phone, so when it is targeted it is named with the message below and
        // left at 7, and the run exits 1.
        std::set<int> reset;  // the first server has no phone: said, not reset
        int exitCode;
    };
    const Case cases[] = {
        {{Server(1)}, {1}, 0},
        {{"--all"}, {1, 2}, 1},
        {{Server(0)}, {}, 1},
        {{"127.9.9.9"}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        // Every server's version is set to 7 before each case, so a reset shows as 0 afterwards.
        for (int k = 0; k < 3; ++k)
            SetDbVer(Server(k), 7);
        std::vector<std::string> args = {"servers", "reset-flag"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = RunProcess(QVCTL_PATH, AsOperator(args));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(DbVer(Server(k)), c.reset.count(k) ? 0 : 7) << k;
            const bool said =
                run.out.find(Server(k) + " ：没有演示手机号，未重置") != std::string::npos;
            EXPECT_EQ(run.out.find(Server(k) + " ：") != std::string::npos,
                      c.reset.count(k) > 0 || said)
                << run.out;
            EXPECT_EQ(said, k == 0 && c.exitCode == 1 && c.args.front() != "127.9.9.9") << run.out;
        }
    }
}

TEST_F(QvctlServersTest, UploadSendsTheFilesOfTheFolderButNotItsSubfolders) {
    const fs::path folder = dir_ / "upload";
    fs::create_directories(folder / "sub");
    // a.sql holds 11 bytes, a NUL and 0xff among them; the length argument keeps the NUL, so the
    // upload must carry binary content unchanged.
    const std::map<std::string, std::string> files = {{"a.sql", std::string("select 1;\0\xff", 11)},
                                                      {"b.dll", "MZ plug-in"}};
    for (const auto& [name, bytes] : files)
        std::ofstream(folder / name, std::ios::binary) << bytes;
    std::ofstream(folder / "sub" / "inner.sql") << "not sent";
    const auto servers = List();
    struct Case {
        const char* kind;
        const char* field;
        std::vector<std::string> args;
        std::vector<int> targets;
    };
    // sql goes to server 2 only, into the folder its sell_sql_update_fiel_path field names;
    // plugins goes to all three, into plugins_file_path.
    const Case cases[] = {
        {"sql", "sell_sql_update_fiel_path", {Server(2)}, {2}},
        {"plugins", "plugins_file_path", {"--all"}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::vector<std::string> args = {"servers", "upload", c.kind, folder.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = RunProcess(QVCTL_PATH, AsOperator(args));
        EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
        for (int k : c.targets) {
            // The server folder comes from the list taken before any upload.
            const std::string serverFolder = servers.at(Server(k)).at(c.field).get<std::string>();
            ASSERT_FALSE(serverFolder.empty());
            for (const auto& [name, bytes] : files) {
                std::ifstream in(world_->UploadedFilePath(Server(k), serverFolder + "\\" + name),
                                 std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes)
                    << Server(k) << " " << name;
            }
            // Nothing from the subfolder reaches any server, and its file name is not mentioned in
            // the output.
            EXPECT_FALSE(fs::exists(world_->UploadedFilePath(Server(k), serverFolder + "\\sub")));
        }
        EXPECT_EQ(run.out.find("inner.sql"), std::string::npos);
    }
    // A folder with nothing to send is said so, not passed over in silence.
    auto blank = RunProcess(QVCTL_PATH, AsOperator({"servers", "upload", "sql", "   ", Server(2)}));
    // Exits 1, and the server's line quotes the folder as given, three spaces included.
    EXPECT_EQ(blank.exitCode, 1);
    EXPECT_NE(blank.out.find(Server(2) + " 上传：文件夹“   ”中没有文件，未上传"), std::string::npos)
        << blank.out;
}

}  // namespace
