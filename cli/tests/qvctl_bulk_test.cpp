// qvctl's merchant, store and account commands against the demo cloud.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "bulk/csv_table.h"
#include "cloudsim/cloudsim_fixture.h"
#include "cloudsim/sqlite_db.h"
#include "platform/codepage.h"
#include "testsupport/process.h"

namespace {

namespace fs = std::filesystem;
using qv::test::RunProcess;

std::atomic<int> requests{0};

class QvctlBulkTest : public ::testing::Test {
protected:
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
        EXPECT_EQ(read.table.header.at(1), "user_phone");
        return read.table.rows.at(0).at(1);
    }

    static cloudsim::CloudsimWorld* world_;
    static fs::path dir_;
};

cloudsim::CloudsimWorld* QvctlBulkTest::world_ = nullptr;
fs::path QvctlBulkTest::dir_;

TEST_F(QvctlBulkTest, StoresImportFromAGb18030SpreadsheetSkipsTwoBadRows) {
    const std::string merchant = FirstMerchant();
    std::string csv = "门店编码,门店名称,门店年费,到期时间\r\n";
    for (int i = 1; i <= 40; ++i) {
        char code[16];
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
    EXPECT_EQ(read.table.rows[6].at(4), "失败");
    EXPECT_EQ(read.table.rows[6].at(5), "门店名称不能为空");
    EXPECT_EQ(read.table.rows[22].at(5), "门店年费格式不正确");

    auto list = RunProcess(QVCTL_PATH, Login({"stores", "list", merchant}));
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("00019040,脚本店 40"), std::string::npos);
    EXPECT_EQ(list.out.find("00019007"), std::string::npos);
}

TEST_F(QvctlBulkTest, DryRunSendsNothing) {
    std::ofstream(dir_ / "dry.csv") << "门店编码,门店名称\n00010001,一号店\n";
    const int before = requests;
    auto dry = RunProcess(QVCTL_PATH, Login({"stores", "import", "13800000000",
                                             (dir_ / "dry.csv").string(), "--dry-run"}));
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("MALL_MANGER"), std::string::npos);
    EXPECT_NE(dry.out.find("\"MALL_ID\":\"00010001\""), std::string::npos);
    EXPECT_EQ(requests, before);
}

TEST_F(QvctlBulkTest, UsageErrorsExitTwoAndAPasswordOnTheCommandLineIsRefused) {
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
            if (!(i > 0 && word(i - 1) && word(i + 1))) continue;
        }
        text += c;
    }
    return text;
}

// Every option of every command is described by the group's --help and in the man page the
// package is built with; the console's commands also by qvctl --help.
TEST(QvctlHelpTest, HelpAndManPageDescribeEveryOption) {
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
    for (const char* section : {"# SYNOPSIS", "# EXIT STATUS", "# ENVIRONMENT", "# FILES"})
        EXPECT_NE(man.find(section), std::string::npos) << section;
    for (const std::string& word : login)
        EXPECT_NE(top.find(word), std::string::npos) << word;
}

// The operator's server commands, against the demo cloud's three servers.
class QvctlServersTest : public QvctlBulkTest {
protected:
    static std::vector<std::string> AsOperator(std::vector<std::string> args) {
        std::ofstream(dir_ / "operator") << world_->Login("operator").password << "\n";
        for (const std::string& a : {std::string("--config"), (dir_ / "qvreg.ini").string(),
                                     std::string("--phone"), world_->Login("operator").phone,
                                     std::string("--password-file"), (dir_ / "operator").string()})
            args.push_back(a);
        return args;
    }
    static const std::string& Server(int k) { return world_->ServerAddresses().at(k); }
    static std::int64_t DbVer(const std::string& server) { return world_->ServerDbVersion(server); }
    static void SetDbVer(const std::string& server, std::int64_t value) {
        world_->SetServerDbVersion(server, value);
    }
    // The servers as `servers list --format json` gives them, by address.
    static std::map<std::string, nlohmann::json> List() {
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
    EXPECT_EQ(partner.exitCode, 1);
    EXPECT_NE(partner.err.find("只有运营账号可以管理服务器"), std::string::npos) << partner.err;
}

TEST_F(QvctlServersTest, ResetFlagActsOnTheServersNamedOrOnAll) {
    struct Case {
        std::vector<std::string> args;
        std::set<int> reset;  // the first server has no phone: passed by
        int exitCode;
    };
    const Case cases[] = {
        {{Server(1)}, {1}, 0},
        {{"--all"}, {1, 2}, 0},
        {{"127.9.9.9"}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        for (int k = 0; k < 3; ++k)
            SetDbVer(Server(k), 7);
        std::vector<std::string> args = {"servers", "reset-flag"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = RunProcess(QVCTL_PATH, AsOperator(args));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(DbVer(Server(k)), c.reset.count(k) ? 0 : 7) << k;
            EXPECT_EQ(run.out.find(Server(k) + " ：") != std::string::npos, c.reset.count(k) > 0)
                << run.out;
        }
    }
}

TEST_F(QvctlServersTest, UploadSendsTheFilesOfTheFolderButNotItsSubfolders) {
    const fs::path folder = dir_ / "upload";
    fs::create_directories(folder / "sub");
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
            const std::string serverFolder = servers.at(Server(k)).at(c.field).get<std::string>();
            ASSERT_FALSE(serverFolder.empty());
            for (const auto& [name, bytes] : files) {
                std::ifstream in(world_->UploadedFilePath(Server(k), serverFolder + "\\" + name),
                                 std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes)
                    << Server(k) << " " << name;
            }
            EXPECT_FALSE(fs::exists(world_->UploadedFilePath(Server(k), serverFolder + "\\sub")));
        }
        EXPECT_EQ(run.out.find("inner.sql"), std::string::npos);
    }
}

}  // namespace
