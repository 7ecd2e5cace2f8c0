// What a hostile client can no longer do: other partners' merchants, database names that are
// paths, quotas raced, passwords guessed, forged log lines, and requests that cost unbounded
// memory or time. Limits are shrunk so that each case stays small.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloudsim/cloudsim_fixture.h"
#include "cloudsim/http_front.h"
#include "cloudsim/sqlite_db.h"
#include "cloudsim/tests/world_test.h"
#include "platform/data_packet.h"
#include "service/file_upload.h"
#include "service/json_text.h"
#include "service/partner_login.h"
#include "service/remote_sql.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "testsupport/temp_dir.h"

namespace cloudsim {
namespace {

namespace fs = std::filesystem;
using service::SqlLiteral;
using namespace std::chrono_literals;

// Parses with exceptions off; a reply that is not JSON, or lacks "msg", is returned whole so a
// failed expectation shows it.
std::string Msg(const std::string& reply) {
    auto j = nlohmann::json::parse(reply, nullptr, false);
    return j.is_object() && j.contains("msg") ? j["msg"].get<std::string>() : reply;
}

// The request travels base64-encoded inside JSON_STR; USER_ID is always "1001".
std::string Envelope(const std::string& phone, const std::string& method,
                     const nlohmann::json& request) {
    return nlohmann::json{{"PHONE_NO", phone},
                          {"USER_ID", "1001"},
                          {"METHOD_NAME", method},
                          {"JSON_STR", platform::Base64Encode(request.dump())}}
        .dump();
}

// Sends raw bytes to address:1880 and returns what came back before the server closed the
// connection (or wait passed).
std::string RawExchange(const std::string& address, const std::string& bytes,
                        std::chrono::milliseconds wait = 5s) {
    // If the connect fails, the result is an empty reply and the wait is skipped.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1880);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        for (std::size_t done = 0; done < bytes.size();) {
            // MSG_NOSIGNAL keeps a server that closes early from raising SIGPIPE in the test; a
            // short send continues from done.
            const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        const auto until = std::chrono::steady_clock::now() + wait;
        char buf[4096];
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            // The 50 ms poll lets the loop notice the deadline even while the server stays silent.
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            // Zero from recv means the server closed the connection, which ends the reply.
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return reply;
}

class CloudsimGuardTest : public WorldTest {
protected:
    // Opens the central database file directly, bypassing the services; the non-copyable Database
    // is returned as a prvalue, which C++17 builds in place.
    static Database Central() {
        return Database(world_->DataDir() / "central" / "zaRorudIdodiv.db");
    }

    // phone, server, database name of the first merchant of partner.
    static std::vector<std::string> MerchantOf(const std::string& partner) {
        Database db = Central();
        // ORDER BY user_phone makes the same merchant the "first" on every call.
        Statement s = db.Prepare(
            "SELECT user_phone, user_ip, db_name FROM user_list WHERE partner_phone = ?1 "
            "ORDER BY user_phone LIMIT 1");
        s.Bind(1, partner);
        EXPECT_TRUE(s.Step()) << partner;
        return {s.Text(0), s.Text(1), s.Text(2)};
    }

    static std::string Exec(const std::string& token, const std::string& url,
                            const std::string& sql) {
        std::string result;
        service::ExecRemoteSql(token, url, sql, result);
        return result;
    }
};

// A partner token may write its own and its sub-partner's merchants and its own registration
// record, but never a stranger's or parent's rows, a bare UPDATE of every row, the partner_phone,
// db_name or user_ip columns, or a new merchant row.
TEST_F(CloudsimGuardTest, PartnerTokensChangeOnlyTheirOwnMerchantsAndNeverTheirTies) {
    const service::PartnerSession partner = LoginAs("partner");
    const service::PartnerSession sub = LoginAs("subpartner");
    // A partner of nobody here, with one merchant.
    const std::string stranger = "13700000001", strangersMerchant = "13700000002";
    {
        Database db = Central();
        // INSERT OR IGNORE skips a row that would break a uniqueness constraint instead of
        // failing.
        db.Exec(
            "INSERT OR IGNORE INTO partner_info (user_phone, user_name, p_user_phone) VALUES "
            "('" +
            stranger + "', 'x', '')");
        db.Exec(
            "INSERT OR IGNORE INTO user_list (user_phone, partner_phone, user_ip, db_name) "
            "VALUES ('" +
            strangersMerchant + "', '" + stranger + "', '" + world_->ServerAddresses().front() +
            "', 'qvSell" + strangersMerchant + "')");
    }
    const auto own = MerchantOf(partner.user_phone);
    const auto subs = MerchantOf(sub.user_phone);
    const std::string central = service::RegistrationServiceUrl();
    // Both helpers write three-part bracketed names, so they pass through the dialect translation
    // and its schema resolution.
    auto memo = [](const std::string& phone, const std::string& text) {
        return "UPDATE [zaRorudIdodiv].[dbo].[user_list] SET [bz_memo] = " + SqlLiteral(text) +
               " WHERE [user_phone] = " + SqlLiteral(phone);
    };
    auto regInfo = [](const std::string& phone) {
        return "UPDATE [qvUserList].[dbo].[reg_info] SET [user_name] = 'stolen' WHERE "
               "[user_phone] = " +
               SqlLiteral(phone);
    };
    struct Case {
        const char* what;
        std::string token, url, sql;
        bool allowed;
    };
    const Case cases[] = {
        {"own merchant", partner.token, central, memo(own[0], "mine"), true},
        {"sub-partner's merchant", partner.token, central, memo(subs[0], "parent's"), true},
        {"another partner's merchant", partner.token, central, memo(strangersMerchant, "x"), false},
        {"parent's merchant", sub.token, central, memo(own[0], "x"), false},
        {"every row", partner.token, central,
         "UPDATE [zaRorudIdodiv].[dbo].[user_list] SET [bz_memo] = 'all'", false},
        {"parent's registration record", sub.token, service::CloudRegistrationUrl(own[1]),
         regInfo(own[0]), false},
        {"own registration record", partner.token, service::CloudRegistrationUrl(own[1]),
         regInfo(own[0]), true},
        {"partner_phone", partner.token, central,
         "UPDATE [zaRorudIdodiv].[dbo].[user_list] SET [partner_phone] = " +
             SqlLiteral(partner.user_phone) + " WHERE [user_phone] = " + SqlLiteral(subs[0]),
         false},
        {"db_name", partner.token, central,
         "UPDATE [zaRorudIdodiv].[dbo].[user_list] SET [db_name] = 'main' WHERE [user_phone] = " +
             SqlLiteral(own[0]),
         false},
        {"user_ip", partner.token, central,
         "UPDATE [zaRorudIdodiv].[dbo].[user_list] SET [user_ip] = '127.0.0.9' WHERE "
         "[user_phone] = " +
             SqlLiteral(own[0]),
         false},
        {"reg_info db_name", partner.token, service::CloudRegistrationUrl(own[1]),
         "UPDATE [qvUserList].[dbo].[reg_info] SET [db_name] = 'main' WHERE [user_phone] = " +
             SqlLiteral(own[0]),
         false},
        {"insert a merchant", partner.token, central,
         "INSERT INTO [zaRorudIdodiv].[dbo].[user_list] (user_phone, partner_phone, user_ip, "
         "db_name) VALUES ('13799999999', " +
             SqlLiteral(partner.user_phone) + ", '127.0.0.2', 'qvSell13799999999')",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string result = Exec(c.token, c.url, c.sql);
        // Success is recognised only by the exact reply "sucess"; every other reply counts as
        // refused.
        EXPECT_EQ(result == "sucess", c.allowed) << result;
    }
    Database db = Central();
    auto count = [&](const std::string& sql) {
        Statement s = db.Prepare(sql);
        s.Step();
        return s.Int(0);
    };
    // The refused writes must leave no trace: no row carries the memo values from refused cases,
    // and no merchant was inserted.
    EXPECT_EQ(count("SELECT count(*) FROM user_list WHERE bz_memo IN ('x', 'all')"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM user_list WHERE user_phone = '13799999999'"), 0);
    // AND binds tighter than OR, so the last clause tests only whether the sub-partner's merchant
    // was moved under this partner.
    EXPECT_EQ(count("SELECT count(*) FROM user_list WHERE db_name = 'main' OR user_ip = "
                    "'127.0.0.9' OR partner_phone = '" +
                    partner.user_phone + "' AND user_phone = '" + subs[0] + "'"),
              0);
}

// Each db_name is written straight into the merchant list; whether it climbs out of the folder,
// names one of the server's own schemas (in any letter case) or holds a space, the token request
// must be refused.
TEST_F(CloudsimGuardTest, DatabaseNamesFromDataArePlainNamesInTheServersOwnFolder) {
    const service::PartnerSession partner = LoginAs("partner");
    const auto own = MerchantOf(partner.user_phone);
    const std::string server = own[1];
    const std::string other = world_->ServerAddresses().back();
    // As an attacker who got at the merchant list would have set them.
    for (const std::string& name :
         {"../" + other + "/" + own[2], std::string("../../central/auth"), std::string("main"),
          std::string("qvUserList"), std::string("TEMP"), std::string("a b")}) {
        SCOPED_TRACE(name);
        Central()
            .Prepare("UPDATE user_list SET db_name = ?1 WHERE user_phone = ?2")
            .Bind(1, name)
            .Bind(2, own[0])
            .Run();
        std::string reply;
        service::PostServiceRequest(
            partner.user_phone, "1001",
            service::JsonObjectWriter(service::JsonEscape::kPlain).Add("PHONE_NO", own[0]).Text(),
            "GET_USER_TOKEN", service::CloudRegistrationUrl(server), service::kClientFrom, reply);
        EXPECT_EQ(Msg(reply), "商户数据不正确");
    }
    // Restores the original db_name so that later tests find a working merchant.
    Central()
        .Prepare("UPDATE user_list SET db_name = ?1 WHERE user_phone = ?2")
        .Bind(1, own[2])
        .Bind(2, own[0])
        .Run();
    // Names in statements: the server's own schemas are no merchant database.
    for (const char* name : {"main", "temp", "auth", "zaRorudIdodiv"}) {
        SCOPED_TRACE(name);
        const ServiceReply r = world_->Service().Handle(
            server, "/qvSellGetDataApi.asq", "",
            nlohmann::json{{"METHOD_NAME", "GET_CDS"},
                           {"POST_JSON", platform::Base64Encode(nlohmann::json{
                                             {"SQL_STR", std::string("SELECT * FROM [") + name +
                                                             "].[dbo].[reg_info]"}}
                                                                    .dump())}}
                .dump());
        EXPECT_EQ(r.status, 400);
        EXPECT_NE(Msg(r.body).find("数据库不存在"), std::string::npos) << r.body;
    }
}

TEST_F(CloudsimGuardTest, QuotasEndAtZeroUnderConcurrentRequests) {
    const service::PartnerSession partner = LoginAs("partner");
    const auto own = MerchantOf(partner.user_phone);
    // With both quotas at 2, exactly two of 20 concurrent requests may succeed, and the counter
    // must end at 0 rather than going below it.
    Central()
        .Prepare(
            "UPDATE partner_info SET can_add_mall_num = 2, can_reg_user_num = 2 WHERE "
            "user_phone = ?1")
        .Bind(1, partner.user_phone)
        .Run();
    std::string token;
    {
        std::string reply;
        // The merchant's own token is needed for MALL_MANGER; partner.token is not used there.
        service::PostServiceRequest(
            partner.user_phone, "1001",
            service::JsonObjectWriter(service::JsonEscape::kPlain).Add("PHONE_NO", own[0]).Text(),
            "GET_USER_TOKEN", service::CloudRegistrationUrl(own[1]), service::kClientFrom, reply);
        token = nlohmann::json::parse(reply).value("token", "");
    }
    auto addStore = [&](int i) {
        return Envelope(own[0], "MALL_MANGER",
                        {{"TOKEN", token},
                         {"OPER", "PARTNER_ADD"},
                         {"MALL_ID", "000155" + std::to_string(10 + i)},
                         {"MALL_NAME", "店"},
                         {"NF_MONEY", "1"}});
    };
    auto registerMerchant = [&](int i) {
        return Envelope(partner.user_phone, "QV_SELL_USER_REG",
                        {{"TOKEN", partner.token},
                         {"USER_IP", partner.fwq_ip},
                         {"PARTNER_PHONE", partner.user_phone},
                         {"USER_PHONE", "136000000" + std::to_string(10 + i)},
                         {"USER_NAME", "赵"},
                         {"MALL_NAME", "店"}});
    };
    struct Race {
        const char* what;
        std::string server, path;
        std::function<std::string(int)> body;
        std::string column;
    };
    const Race races[] = {
        {"stores", own[1], "/qvSellMangerApi.asq", addStore, "can_add_mall_num"},
        {"merchants", partner.fwq_ip, "/qvRegApi.asq", registerMerchant, "can_reg_user_num"},
    };
    for (const Race& race : races) {
        SCOPED_TRACE(race.what);
        std::atomic<int> succeeded{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 20; ++i)
            threads.emplace_back([&, i] {
                const ServiceReply r =
                    world_->Service().Handle(race.server, race.path, "", race.body(i));
                if (nlohmann::json::parse(r.body).value("result", "") == "sucess") ++succeeded;
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(succeeded, 2);
        Statement s =
            Central().Prepare("SELECT " + race.column + " FROM partner_info WHERE user_phone = ?1");
        s.Bind(1, partner.user_phone);
        ASSERT_TRUE(s.Step());
        EXPECT_EQ(s.Int(0), 0);
    }
}

TEST_F(CloudsimGuardTest, SameNameUploadsEachLandWholeAndTheLastToLandWasToldSo) {
    const std::string server = world_->ServerAddresses().front();
    const std::string name = "zorode\\race.sql";
    qv::test::TempDir local;
    std::vector<std::string> contents;
    for (int i = 0; i < 16; ++i) {
        // Sizes 20000 + i and fill letters 'a' + i differ per upload, so the stored file matches
        // one upload exactly only if no two were mixed.
        contents.push_back(std::string(20000 + i, static_cast<char>('a' + i)));
        std::ofstream(local / std::to_string(i), std::ios::binary) << contents.back();
    }
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            std::string reply;
            if (service::UploadFile(service::UploadServiceUrl(server),
                                    (local / std::to_string(i)).string(), name, reply) &&
                reply.find("上传成功") != std::string::npos)
                ++succeeded;
        });
    for (auto& t : threads)
        t.join();
    // Every upload must be told it succeeded, not only the one whose content remained.
    EXPECT_EQ(succeeded, 16);
    std::ifstream in(world_->UploadedFilePath(server, name), std::ios::binary);
    const std::string stored(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(std::find(contents.begin(), contents.end(), stored), contents.end());
    // A leftover partial or temporary file would appear beside race.sql in the same folder.
    for (const auto& entry :
         fs::directory_iterator(world_->UploadedFilePath(server, name).parent_path()))
        EXPECT_EQ(entry.path().filename(), "race.sql");  // no temporary file left
}

TEST_F(CloudsimGuardTest, TheWorldIsPrivate) {
    std::string reply;
    qv::test::TempDir local;
    std::ofstream(local / "f") << "x";
    // The nested name makes the server create folders as well, so their modes are checked too.
    ASSERT_TRUE(service::UploadFile(service::UploadServiceUrl(world_->ServerAddresses().front()),
                                    (local / "f").string(), "private\\deep\\f.sql", reply));
    int checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(world_->DataDir())) {
        struct stat st {};
        ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
        // Folders must be 0700 and files 0600; group and other bits must be clear.
        EXPECT_EQ(st.st_mode & 0777, entry.is_directory() ? 0700u : 0600u) << entry.path();
        ++checked;
    }
    // More than ten entries shows the walk really covered the world.
    EXPECT_GT(checked, 10);
}

// A world of its own, with small limits and a captured log.
class CloudsimLimitsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CloudsimWorld::Options o;
        o.merchantCount = 4;
        o.serverCount = 1;
        // The body cap is 65536 bytes and the head cap 8192 bytes; the other values keep each
        // timeout case well under the 3 s the tests allow.
        o.service.maxBodyBytes = 64 << 10;
        o.service.maxResultBytes = 1 << 20;
        o.service.statementTime = 1s;
        o.service.login.delay = 200ms;
        o.service.http.maxHeadBytes = 8 << 10;
        o.service.http.requestTime = 1500ms;
        o.service.http.idleTime = 500ms;
        o.service.http.workers = 4;
        // Log lines may arrive from several worker threads, so appending is serialised by
        // logMutex_.
        o.log = [](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_ += line + "\n";
        };
        world_ = new CloudsimWorld(o);
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    static std::string Central() { return world_->CentralAddress(); }

    // Logs the partner in with the given password and returns only the reply's msg.
    static std::string Login(const std::string& password) {
        return Msg(world_->Service()
                       .Handle(Central(), "/qvRegApi.asq", "",
                               Envelope("1", "PARTNER_MANGER",
                                        {{"OPER", "LOGIN"},
                                         {"USER_PHONE", world_->Login("partner").phone},
                                         {"USER_PSW", password}}))
                       .body);
    }

    static std::string Select(const std::string& sql) {
        const ServiceReply r = world_->Service().Handle(
            Central(), "/qvSellGetDataApi.asq", "",
            nlohmann::json{
                {"METHOD_NAME", "GET_CDS"},
                {"POST_JSON", platform::Base64Encode(nlohmann::json{{"SQL_STR", sql}}.dump())}}
                .dump());
        // "ok" means HTTP 200; any other status returns the msg for the caller to match.
        return r.status == 200 ? "ok" : Msg(r.body);
    }

    static CloudsimWorld* world_;
    static std::mutex logMutex_;
    static std::string log_;
};

CloudsimWorld* CloudsimLimitsTest::world_ = nullptr;
std::mutex CloudsimLimitsTest::logMutex_;
std::string CloudsimLimitsTest::log_;

TEST_F(CloudsimLimitsTest, WrongPasswordsSlowFurtherLoginsForThatPhone) {
    const std::string right = world_->Login("partner").password;
    // Five wrong passwords trip the lock, so the sixth attempt, even with the right password, is
    // refused with a wait.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Login("wrong"), "手机号码或密码错误");
    // Locked: even the right password waits, and says for how long.
    EXPECT_NE(Login(right).find("秒后再试"), std::string::npos);
    // 250 ms outlasts the 200 ms delay configured for the suite.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(Login(right), "登录成功");
    // Counting starts afresh after a success; each further wrong one doubles the wait.
    for (int i = 0; i < 6; ++i) {
        Login("wrong");
        // The pause after the fifth wrong one lets its lock expire, so the sixth is counted and
        // doubles the wait to 400 ms: still locked at 250 ms, free again at 450 ms.
        std::this_thread::sleep_for(i == 4 ? 250ms : 0ms);
    }
    std::this_thread::sleep_for(250ms);
    EXPECT_NE(Login(right).find("秒后再试"), std::string::npos);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Login(right), "登录成功");
}

TEST_F(CloudsimLimitsTest, StatementsAreBoundedInSizeTimeAndFunctions) {
    EXPECT_EQ(Select("SELECT 1"), "ok");
    // Expected refusals: a 2-billion-character printf or format result; fts3_tokenizer; 5,000,000
    // bytes, past the 4,194,304-byte value limit; 40 columns per row, past the 1 MB result cap;
    // and a triple cross join, past the 1 s statement time.
    for (const char* sql : {
             "SELECT printf('%.*c', 2000000000, 'x')",
             "SELECT format('%.*c', 2000000000, 'x')",
             "SELECT fts3_tokenizer('simple')",
             "SELECT length(randomblob(5000000))",
             "SELECT zeroblob(5000000)",
             // every cell counts towards the result cap, not only text
             "SELECT id,id,id,id,id,id,id,id,id,id,id,id,id,id,id,id,id,id,id,id,id,id,id,id,id,"
             "id,id,id,id,id,id,id,id,id,id,id,id,id,id,id FROM [zaRorudIdodiv].[dbo].[area]",
             "SELECT count(*) FROM [zaRorudIdodiv].[dbo].[area] a, [zaRorudIdodiv].[dbo].[area] "
             "b, [zaRorudIdodiv].[dbo].[area] c",
         }) {
        SCOPED_TRACE(sql);
        const auto started = std::chrono::steady_clock::now();
        const std::string msg = Select(sql);
        EXPECT_NE(msg.find("查询失败"), std::string::npos) << msg;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        // A '/' would mean a file path reached the client's message.
        EXPECT_EQ(msg.find('/'), std::string::npos) << msg;  // no file path
    }
}

TEST_F(CloudsimLimitsTest, RequestsPastTheLimitsAreRefusedOrDropped) {
    const std::string host = Central();
    const std::string envelope = Envelope("1", "NOPE", nlohmann::json::object());
    auto post = [&](const std::string& headers, const std::string& body) {
        return "POST /qvRegApi.asq HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body;
    };
    const std::string length = "Content-Length: " + std::to_string(envelope.size()) + "\r\n";
    char size[16];
    // The chunk size line is hexadecimal, as chunked coding requires.
    std::snprintf(size, sizeof size, "%zx\r\n", envelope.size());
    const std::string chunkedEnvelope = size + envelope + "\r\n0\r\n\r\n";
    const std::string part =
        "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n--b--\r\n";
    std::string manyHeaders;
    // 20000 lines of 6 bytes make 120000 bytes of head, far past 8192.
    for (int i = 0; i < 20000; ++i)
        manyHeaders += "a: b\r\n";
    // Past the head limit, yet small enough that the whole head is gathered before a worker
    // reads it.
    std::string someHeaders;
    // 2000 lines of 6 bytes make 12000 bytes, past 8192 yet small.
    for (int i = 0; i < 2000; ++i)
        someHeaders += "a: b\r\n";
    std::string chunked;
    // 100 chunks of 0x400 = 1024 bytes make 102400 bytes, past the 65536-byte body cap.
    for (int i = 0; i < 100; ++i)
        chunked += "400\r\n" + std::string(1024, 'x') + "\r\n";
    chunked += "0\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
        const char* expected;  // start of the reply
    };
    const Case cases[] = {
        {"plain", post(length, envelope), "HTTP/1.1 200"},
        {"many header lines", post(manyHeaders + "Content-Length: 0\r\n", ""), "HTTP/1.1 431"},
        // Lines the library passes over must not end the head early for the limit either.
        {"header lines after a lone CR", post("\r\r\n" + someHeaders + length, envelope),
         "HTTP/1.1 400"},
        // A bare LF ends a line for the library as for any reader: the head ends at the blank
        // line, and what follows is a next request that is not one.
        {"header lines after a bare LF", post("a: b\n\n" + someHeaders + length, envelope),
         "HTTP/1.1 200"},
        // Unfolded into one line, as HTTP/1.1 lets a server do.
        {"folded line", post("a: b\r\n c\r\n" + length, envelope), "HTTP/1.1 200"},
        // Fields that decide how the body is read, given so that readers may differ.
        {"two multipart types",
         post("Content-Type: multipart/form-data; boundary=a\r\n"
              "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                  std::to_string(part.size()) + "\r\n",
              part),
         "HTTP/1.1 400"},
        {"a length twice", post(length + length, envelope), "HTTP/1.1 400"},
        {"chunked and a length",
         post("Transfer-Encoding: chunked\r\nContent-Length: " +
                  std::to_string(chunkedEnvelope.size()) + "\r\n",
              chunkedEnvelope),
         "HTTP/1.1 400"},
        {"chunked after another coding",
         post("Transfer-Encoding: gzip, chunked\r\n" + length, envelope), "HTTP/1.1 400"},
        {"chunked past the cap", post("Transfer-Encoding: chunked\r\n", chunked), "HTTP/1.1 413"},
        {"declared past the cap", post("Content-Length: 100000000\r\n", ""), "HTTP/1.1 413"},
        {"compressed", post("Content-Encoding: gzip\r\nContent-Length: 4\r\n", "abcd"),
         "HTTP/1.1 415"},
        // Closed without a reply once the head is overdue.
        {"head never finished", "POST /qvRegApi.asq HTTP/1.1\r\nHost: x\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto started = std::chrono::steady_clock::now();
        const std::string reply = RawExchange(host, c.request);
        // For the last case the expected prefix is empty, so it only checks that the connection
        // closed within 3 s instead of RawExchange waiting its full 5 s.
        EXPECT_EQ(reply.substr(0, std::string(c.expected).size()), c.expected)
            << reply.substr(0, 80);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
}

TEST_F(CloudsimLimitsTest, SlowAndIdleConnectionsDoNotHoldOthersUp) {
    // More dripping and idle connections than the address has workers.
    std::atomic<bool> stop{false};
    std::vector<std::thread> drips;
    // Even-numbered connections drip a 29-byte request line at one byte per 300 ms; odd ones send
    // nothing. Six connections outnumber the four workers.
    for (int i = 0; i < 6; ++i)
        drips.emplace_back([&, i] {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(1880);
            inet_pton(AF_INET, Central().c_str(), &a.sin_addr);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && i % 2 == 0) {
                const std::string head = "POST /qvRegApi.asq HTTP/1.1\r\n";
                for (std::size_t k = 0; k < head.size() && !stop; ++k) {
                    if (send(fd, &head[k], 1, MSG_NOSIGNAL) != 1) break;
                    std::this_thread::sleep_for(300ms);
                }
            }
            while (!stop)
                std::this_thread::sleep_for(50ms);
            close(fd);
        });
    // Gives the dripping and idle connections time to connect before the measured request.
    std::this_thread::sleep_for(100ms);
    const auto started = std::chrono::steady_clock::now();
    const std::string envelope = Envelope("1", "NOPE", nlohmann::json::object());
    const std::string reply =
        RawExchange(Central(),
                    "POST /qvRegApi.asq HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                    "Content-Length: " +
                        std::to_string(envelope.size()) + "\r\n\r\n" + envelope);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
    // Waited at most for the request time of the connections ahead of it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    stop = true;
    for (auto& t : drips)
        t.join();
}

TEST(HttpFrontTest, ABurstOfConnectsIsAllTakenInsteadOfBeingDropped) {
    HttpFront front(
        ServiceOptions{}, [](FrontRequest&) { return ServiceReply{}; }, [](const ServiceReply&) {});
    // Port 0 lets the system choose a free port, which Listen returns.
    const int port = front.Listen("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    // Every connect at once has to find room in the listen queue; one that does not is
    // dropped and retried only a second later.
    std::vector<int> fds;
    for (int i = 0; i < 64; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        // A non-blocking connect returns at once; the result is collected below.
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fds.push_back(fd);
    }
    int connected = 0;
    for (int fd : fds) {
        pollfd p{fd, POLLOUT, 0};
        int error = -1;
        socklen_t length = sizeof error;
        // Writable within 500 ms with SO_ERROR 0 means the connection was accepted; a dropped SYN
        // would still be pending then.
        if (poll(&p, 1, 500) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
            error == 0)
            ++connected;
        close(fd);
    }
    EXPECT_EQ(connected, 64);
    front.Stop();
}

TEST_F(CloudsimLimitsTest, LogLinesCarryNoControlCharacters) {
    // The forged method name holds a newline followed by a fake log line, and an ESC sequence.
    const std::string forged = "X\n2024-01-01 00:00:00 127.0.0.1 PARTNER_MANGER ok\x1b[2J";
    const std::string envelope = Envelope("1", forged, nlohmann::json::object());
    RawExchange(Central(),
                "POST /qvRegApi.asq HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                "Content-Length: " +
                    std::to_string(envelope.size()) + "\r\n\r\n" + envelope,
                1s);
    std::lock_guard lock(logMutex_);
    // The newline must appear escaped as the four characters \x0a, and no ESC byte may reach the
    // log.
    EXPECT_NE(log_.find("X\\x0a2024-01-01"), std::string::npos) << log_;
    EXPECT_EQ(log_.find('\x1b'), std::string::npos);
    // Every newline is either the last character or followed by "20", so no log line begins with
    // the forged X.
    for (std::size_t at = 0; (at = log_.find('\n', at)) != std::string::npos; ++at)
        EXPECT_TRUE(at + 1 == log_.size() || log_.compare(at + 1, 2, "20") == 0);
}

}  // namespace
}  // namespace cloudsim
