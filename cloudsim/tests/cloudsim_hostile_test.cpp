// The second round of a hostile client: rows deleted through REPLACE or the rowid, parallel
// password guessing and lock-outs, workers held by slow clients and slow readers, replies too
// large to build, binary values, links in the upload folder and invisible controls in log lines.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloudsim/cloudsim_fixture.h"
#include "cloudsim/http_front.h"
#include "cloudsim/log_text.h"
#include "cloudsim/sqlite_db.h"
#include "cloudsim/tests/world_test.h"
#include "platform/client_dataset.h"
#include "platform/data_packet.h"
#include "service/data_set_fetch.h"
#include "service/file_upload.h"
#include "service/json_text.h"
#include "service/remote_sql.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"

namespace cloudsim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service::SqlLiteral;

std::string Msg(const std::string& reply) {
    auto j = nlohmann::json::parse(reply, nullptr, false);
    return j.is_object() && j.contains("msg") ? j["msg"].get<std::string>() : reply;
}

std::string Envelope(const std::string& phone, const std::string& method,
                     const nlohmann::json& request) {
    return nlohmann::json{{"PHONE_NO", phone},
                          {"USER_ID", "1001"},
                          {"METHOD_NAME", method},
                          {"JSON_STR", platform::Base64Encode(request.dump())}}
        .dump();
}

std::int64_t Count(const fs::path& file, const std::string& sql) {
    Database db(file);
    Statement s = db.Prepare(sql);
    s.Step();
    return s.Int(0);
}

// A connected socket to address:1880 from source (empty: any), or -1. A receive window of
// window bytes (0: the system's) makes a client that reads slowly.
int Connect(const std::string& address, const std::string& source = {}, int window = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (window > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    if (!source.empty()) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &s.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1880);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// What arrives until the server closes, a whole reply has come, or wait passes.
std::string Receive(int fd, std::chrono::milliseconds wait) {
    std::string reply;
    const auto until = std::chrono::steady_clock::now() + wait;
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
        const auto head = reply.find("\r\n\r\n");
        const auto length = reply.find("Content-Length: ");
        if (head != std::string::npos && length != std::string::npos &&
            reply.size() >= head + 4 + std::stoul(reply.substr(length + 16)))
            break;
    }
    return reply;
}

std::string PostHead(const std::string& body, bool keepAlive = true,
                     const std::string& path = "/qvRegApi.asq") {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" +
           (keepAlive ? "" : "Connection: close\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string DataRequest(const std::string& sql) {
    return nlohmann::json{
        {"METHOD_NAME", "GET_CDS"},
        {"POST_JSON", platform::Base64Encode(nlohmann::json{{"SQL_STR", sql}}.dump())}}
        .dump();
}

std::size_t PeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

// Every refusal of large replies reads as a failed query.
bool RefusedQuery(const ServiceReply& r) {
    return r.status == 400 && Msg(r.body).find("查询") != std::string::npos;
}

constexpr const char* kBigResult =
    "SELECT randomblob(4000000) FROM [zaRorudIdodiv].[dbo].[area] LIMIT 14";

class HostileRowsTest : public WorldTest {
protected:
    static fs::path CentralDb() { return world_->DataDir() / "central" / "zaRorudIdodiv.db"; }

    static std::string MerchantToken(const std::string& partner, const std::string& merchant,
                                     const std::string& server) {
        std::string reply;
        service::PostServiceRequest(
            partner, "1001",
            service::JsonObjectWriter(service::JsonEscape::kPlain).Add("PHONE_NO", merchant).Text(),
            "GET_USER_TOKEN", service::CloudRegistrationUrl(server), service::kClientFrom, reply);
        return nlohmann::json::parse(reply).value("token", "");
    }
};

TEST_F(HostileRowsTest, NoTokenDeletesARowThroughReplaceOrTheRowid) {
    const service::PartnerSession partner = LoginAs("partner");
    const service::PartnerSession sub = LoginAs("subpartner");
    // The victims: a merchant of another partner, the parent's registration record on the
    // server, a second store of the merchant itself.
    const std::string stranger = "13700000011", victim = "13700000012";
    Database central(CentralDb());
    central.Exec(
        "INSERT OR IGNORE INTO partner_info (user_phone, user_name, p_user_phone) VALUES ('" +
        stranger + "', 'x', '')");
    central.Exec(
        "INSERT OR IGNORE INTO user_list (user_phone, partner_phone, user_ip, db_name) "
        "VALUES ('" +
        victim + "', '" + stranger + "', '" + world_->ServerAddresses().front() + "', 'qvSell" +
        victim + "')");
    auto first = [&](const std::string& sql) {
        Statement s = central.Prepare(sql);
        EXPECT_TRUE(s.Step()) << sql;
        return s.Text(0);
    };
    const std::string victimRowid =
        first("SELECT rowid FROM user_list WHERE user_phone = '" + victim + "'");
    const std::string own = first("SELECT user_phone FROM user_list WHERE partner_phone = '" +
                                  partner.user_phone + "' ORDER BY user_phone");
    const std::string subsOwn = first("SELECT user_phone FROM user_list WHERE partner_phone = '" +
                                      sub.user_phone + "' ORDER BY user_phone");
    const std::string server =
        first("SELECT user_ip FROM user_list WHERE user_phone = '" + own + "'");
    const std::string dbName =
        first("SELECT db_name FROM user_list WHERE user_phone = '" + own + "'");
    const fs::path serverDb = world_->DataDir() / "servers" / server / "qvUserList.db";
    const fs::path merchantDb = world_->DataDir() / "servers" / server / (dbName + ".db");
    {
        Database m(merchantDb);
        m.Exec(
            "INSERT OR IGNORE INTO mall_info (mall_id, mall_name) VALUES ('00019999', 'victim')");
        m.Exec(
            "INSERT OR IGNORE INTO online_skzh_info (id, zh_name, mall_id) VALUES (900, 'a', "
            "'00010001'), (901, 'b', '00010001')");
    }
    const std::string regVictimRowid = [&] {
        Database db(serverDb);
        Statement s = db.Prepare("SELECT rowid FROM reg_info WHERE user_phone = ?1");
        s.Bind(1, own);
        return s.Step() ? s.Text(0) : std::string("1");
    }();
    const std::string mallVictimRowid = [&] {
        Database db(merchantDb);
        Statement s = db.Prepare("SELECT rowid FROM mall_info WHERE mall_id = '00019999'");
        return s.Step() ? s.Text(0) : std::string("2");
    }();
    const std::string merchantToken = MerchantToken(partner.user_phone, own, server);
    ASSERT_FALSE(merchantToken.empty());

    const std::string centralUrl = service::RegistrationServiceUrl();
    const std::string serverUrl = service::CloudRegistrationUrl(server);
    const std::string list = "[zaRorudIdodiv].[dbo].[user_list]";
    const std::string regInfo = "[qvUserList].[dbo].[reg_info]";
    const std::string mall = "[" + dbName + "].[dbo].[mall_info]";
    const std::string accounts = "[" + dbName + "].[dbo].[online_skzh_info]";
    struct Case {
        const char* what;
        std::string token, url, sql;
        fs::path file;
        std::string rows;  // counted before and after
    };
    const std::string allMerchants = "SELECT count(*) FROM user_list";
    const std::string allRegs = "SELECT count(*) FROM reg_info";
    const std::string allMalls = "SELECT count(*) FROM mall_info";
    const std::string allAccounts = "SELECT count(*) FROM online_skzh_info";
    const Case cases[] = {
        {"partner, rowid", partner.token, centralUrl,
         "UPDATE OR REPLACE " + list + " SET rowid = " + victimRowid +
             " WHERE user_phone = " + SqlLiteral(own),
         CentralDb(), allMerchants},
        {"partner, _rowid_", partner.token, centralUrl,
         "UPDATE " + list + " SET _rowid_ = " + victimRowid +
             " WHERE user_phone = " + SqlLiteral(own),
         CentralDb(), allMerchants},
        {"partner, oid", partner.token, centralUrl,
         "UPDATE OR REPLACE " + list + " SET [bz_memo] = 'x', oid = " + victimRowid +
             " WHERE user_phone = " + SqlLiteral(own),
         CentralDb(), allMerchants},
        {"partner, OR REPLACE alone", partner.token, centralUrl,
         "update or replace " + list + " SET bz_memo = 'x' WHERE user_phone = " + SqlLiteral(own),
         CentralDb(), allMerchants},
        {"sub-partner, reg_info rowid", sub.token, serverUrl,
         "UPDATE OR REPLACE " + regInfo + " SET rowid = " + regVictimRowid +
             " WHERE user_phone = " + SqlLiteral(subsOwn),
         serverDb, allRegs},
        {"merchant, mall_info rowid", merchantToken, serverUrl,
         "UPDATE OR REPLACE " + mall + " SET rowid = " + mallVictimRowid +
             " WHERE mall_id = '00010001'",
         merchantDb, allMalls},
        {"merchant, INTEGER PRIMARY KEY", merchantToken, serverUrl,
         "UPDATE OR ROLLBACK " + accounts + " SET [id] = 901 WHERE id = 900", merchantDb,
         allAccounts},
        {"merchant, INSERT OR REPLACE", merchantToken, serverUrl,
         "INSERT OR REPLACE INTO " + mall + " (mall_id, mall_name) VALUES ('00019999', 'gone')",
         merchantDb, allMalls},
        {"merchant, REPLACE INTO", merchantToken, serverUrl,
         "REPLACE INTO " + accounts + " (id, zh_name, mall_id) VALUES (900, 'c', '00010001')",
         merchantDb, allAccounts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t before = Count(c.file, c.rows);
        std::string result;
        service::ExecRemoteSql(c.token, c.url, c.sql, result);
        EXPECT_NE(result, "sucess");
        EXPECT_TRUE(result.find("rowid") != std::string::npos ||
                    result.find("REPLACE") != std::string::npos)
            << result;
        EXPECT_EQ(Count(c.file, c.rows), before);
    }
    EXPECT_EQ(
        Count(CentralDb(), "SELECT count(*) FROM user_list WHERE user_phone = '" + victim + "'"),
        1);
    EXPECT_EQ(Count(merchantDb, "SELECT count(*) FROM mall_info WHERE mall_name = 'victim'"), 1);
    // The string function is no conflict clause; own merchants still change.
    std::string result;
    service::ExecRemoteSql(partner.token, centralUrl,
                           "UPDATE " + list +
                               " SET bz_memo = replace('ab', 'b', 'c') WHERE "
                               "user_phone = " +
                               SqlLiteral(own),
                           result);
    EXPECT_EQ(result, "sucess");
}

// A world of its own with small numbers, a password-check counter and a captured log.
class HostileClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CloudsimWorld::Options o;
        o.merchantCount = 4;
        o.serverCount = 1;
        o.service.statementTime = 1s;
        o.service.replyMemoryBudget = kBudget;
        o.service.sqliteMemory = kSqliteMemory;
        o.service.http.replyTime = 1500ms;
        o.service.login.delay = 200ms;
        o.service.login.maxDelay = 800ms;
        o.service.onPasswordCheck = [] { ++checks_; };
        o.service.upload.maxFileBytes = 1000;
        o.service.upload.maxFiles = 4;
        o.service.upload.maxBytes = 2500;
        // Few workers that idle connections would hold for long in a server that let them.
        o.service.http.workers = 2;
        o.service.http.idleTime = 10s;
        o.service.http.requestTime = 10s;
        o.service.http.connectionsPerAddress = 4;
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
    static std::string Server() { return world_->ServerAddresses().front(); }

    static std::string Login(const std::string& password, const std::string& client) {
        return Msg(world_->Service()
                       .Handle(Central(), "/qvRegApi.asq", "",
                               Envelope("1", "PARTNER_MANGER",
                                        {{"OPER", "LOGIN"},
                                         {"USER_PHONE", world_->Login("partner").phone},
                                         {"USER_PSW", password}}),
                               client)
                       .body);
    }

    static ServiceReply Select(const std::string& sql) {
        return world_->Service().Handle(Central(), "/qvSellGetDataApi.asq", "", DataRequest(sql));
    }

    static constexpr std::size_t kBudget = 64u << 20;
    static constexpr std::size_t kSqliteMemory = 32u << 20;

    static CloudsimWorld* world_;
    static std::atomic<int> checks_;
    static std::mutex logMutex_;
    static std::string log_;
};

CloudsimWorld* HostileClientTest::world_ = nullptr;
std::atomic<int> HostileClientTest::checks_{0};
std::mutex HostileClientTest::logMutex_;
std::string HostileClientTest::log_;

TEST_F(HostileClientTest, ParallelGuessesCheckAtMostFivePasswordsAndLockOutNobodyElse) {
    const std::string right = world_->Login("partner").password;
    checks_ = 0;
    std::atomic<int> loggedIn{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 60; ++i)
        threads.emplace_back([&, i] {
            if (Login(i == 30 ? right : "wrong", "10.0.0.1") == "登录成功") ++loggedIn;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_LE(checks_, 5);
    EXPECT_GE(checks_, 1);
    // Another address with no failures gets in while the first one waits.
    EXPECT_EQ(Login(right, "10.0.0.2"), "登录成功");
    // However long one address keeps guessing, its wait stays at the longest delay (800 ms).
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
        const std::string msg = Login("wrong", "10.0.0.3");
        EXPECT_TRUE(msg == "手机号码或密码错误" || msg == "密码错误次数过多，请1秒后再试") << msg;
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(850ms);
    EXPECT_EQ(Login("wrong", "10.0.0.3"), "手机号码或密码错误");
    EXPECT_EQ(Login(right, "10.0.0.3"), "密码错误次数过多，请1秒后再试");
    std::this_thread::sleep_for(850ms);
    EXPECT_EQ(Login(right, "10.0.0.3"), "登录成功");
}

TEST_F(HostileClientTest, IdleAndDrippingConnectionsHoldNoWorkerAndOneAddressIsCapped) {
    std::vector<int> held;
    const std::string body = Envelope("1", "NOPE", nlohmann::json::object());
    // From other addresses, three each: kept-alive connections that asked once and now idle,
    // and connections dripping a head.
    for (int a = 0; a < 4; ++a)
        for (int i = 0; i < 3; ++i) {
            const int fd = Connect(Central(), "127.0.77." + std::to_string(a + 1));
            ASSERT_GE(fd, 0);
            if (a % 2 == 0) {
                SendAll(fd, PostHead(body));
                EXPECT_EQ(Receive(fd, 2s).substr(0, 12), "HTTP/1.1 200");
            } else {
                SendAll(fd, "POST /qvRegApi.asq HTTP/1.1\r\nHo");
            }
            held.push_back(fd);
        }
    const auto started = std::chrono::steady_clock::now();
    const int ordinary = Connect(Central());
    SendAll(ordinary, PostHead(body, false));
    EXPECT_EQ(Receive(ordinary, 3s).substr(0, 12), "HTTP/1.1 200");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    close(ordinary);

    // Beyond four connections from one address, the next is let in by closing that
    // address's connection that has waited longest (its first idle one), not refused.
    const int fifth = Connect(Central(), "127.0.77.1");
    SendAll(fifth, PostHead(body));
    EXPECT_EQ(Receive(fifth, 2s).substr(0, 12), "HTTP/1.1 200");
    const int sixth = Connect(Central(), "127.0.77.1");
    SendAll(sixth, PostHead(body));
    EXPECT_EQ(Receive(sixth, 2s).substr(0, 12), "HTTP/1.1 200");
    char byte;
    pollfd p{held[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_LE(recv(held[0], &byte, 1, MSG_DONTWAIT), 0);
    close(fifth);
    close(sixth);
    for (int fd : held)
        close(fd);
}

TEST_F(HostileClientTest, LargeRepliesAreRefusedInTimeAndWithinTheMemoryBudget) {
    // The peak is measured from here.
    std::ofstream("/proc/self/clear_refs") << "5";
    [[maybe_unused]] const std::size_t before = PeakRssKiB();
    // Eight results of 56 MB at once, and rows SQLite would build at 64 MB each.
    std::string wide = "SELECT randomblob(4000000)";
    for (int i = 1; i < 16; ++i)
        wide += ", randomblob(4000000)";
    std::vector<std::thread> threads;
    std::atomic<int> refusedInTime{0};
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&, i] {
            const auto started = std::chrono::steady_clock::now();
            const ServiceReply r = Select(i < 8 ? kBigResult : wide);
            if (RefusedQuery(r) && std::chrono::steady_clock::now() - started < 1500ms)
                ++refusedInTime;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(refusedInTime, 10);
#ifndef __SANITIZE_ADDRESS__
    // The replies' budget and SQLite's own memory, with room for the threads' stacks.
    if (before > 0) {
        EXPECT_LT(PeakRssKiB() - before, (kBudget + kSqliteMemory + (24u << 20)) >> 10);
    }
#endif
    // Small results still come back.
    EXPECT_EQ(Select("SELECT randomblob(1000)").status, 200);
}

// The statement time covers the whole reply: reading the rows, the packet, compressing it.
TEST(ReplyTimeTest, LargeRepliesBuiltAtOnceAreRefusedSoonAfterTheStatementTime) {
    CloudsimWorld::Options o;
    o.merchantCount = 4;
    o.serverCount = 1;
    o.service.statementTime = 300ms;
    CloudsimWorld world(o);
    std::vector<std::thread> threads;
    std::vector<std::chrono::milliseconds> took(3);
    std::vector<std::string> said(3);
    for (std::size_t i = 0; i < took.size(); ++i)
        threads.emplace_back([&, i] {
            const auto started = std::chrono::steady_clock::now();
            const ServiceReply r = world.Service().Handle(
                world.CentralAddress(), "/qvSellGetDataApi.asq", "", DataRequest(kBigResult));
            took[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            said[i] = Msg(r.body);
        });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < took.size(); ++i) {
        EXPECT_EQ(said[i], "查询失败：查询超时");
        EXPECT_LT(took[i], 300ms + 300ms);
    }
}

TEST_F(HostileClientTest, SlowReadersHoldNoWorkerAndTheirRepliesEndInTime) {
    // Two clients (as many as there are workers) ask for 8 MB each and read next to nothing.
    const std::string eightMb =
        "SELECT randomblob(1000000) FROM [zaRorudIdodiv].[dbo].[area] LIMIT 8";
    std::vector<int> slow;
    for (int i = 0; i < 2; ++i) {
        const int fd = Connect(Central(), "127.0.78." + std::to_string(i + 1), 4096);
        ASSERT_GE(fd, 0);
        SendAll(fd, PostHead(DataRequest(eightMb), true, "/qvSellGetDataApi.asq"));
        char status[12];
        ASSERT_EQ(recv(fd, status, sizeof status, MSG_WAITALL), 12);
        EXPECT_EQ(std::string(status, 12), "HTTP/1.1 200");
        slow.push_back(fd);
    }
    const auto sent = std::chrono::steady_clock::now();

    // Their replies wait with the watcher: an ordinary client is answered at once.
    const int ordinary = Connect(Central());
    SendAll(ordinary, PostHead(Envelope("1", "NOPE", nlohmann::json::object()), false));
    EXPECT_EQ(Receive(ordinary, 3s).substr(0, 12), "HTTP/1.1 200");
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
    close(ordinary);
    // A reply holds its memory until it is gone.
    EXPECT_NE(Msg(Select(eightMb).body).find("服务器繁忙"), std::string::npos);

    // Past the reply time the connections are closed with their replies unfinished.
    for (int fd : slow) {
        std::size_t received = 12;
        char buffer[65536];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
            received += static_cast<std::size_t>(n);
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_LT(received, 8000000u);
        close(fd);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
    EXPECT_EQ(Select(eightMb).status, 200);
}

TEST_F(HostileClientTest, RangesDoNotCopyAReply) {
    const int fd = Connect(Central());
    const std::string body = DataRequest("SELECT 1 AS a");
    SendAll(fd,
            "POST /qvSellGetDataApi.asq HTTP/1.1\r\nHost: x\r\nRange: bytes=0-,0-,0-\r\n"
            "Connection: close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string reply = Receive(fd, 3s);
    close(fd);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200");
    EXPECT_NE(reply.find("Content-Type: application/octet-stream"), std::string::npos);
    EXPECT_EQ(reply.find("multipart/byteranges"), std::string::npos);
}

TEST_F(HostileClientTest, BlobsTravelAsBytes) {
    service::ApplySettings(world_->ToolSettings());
    platform::ClientDataSet ds;
    std::string msg;
    service::FetchDataSet("jwGetCds", service::DataServiceUrl(), "SELECT x'ff4100' AS b, 'A' AS t",
                          ds, "N", "1", "1", "getdate()", msg);
    ASSERT_EQ(msg, "sucess");
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(ds.FieldByName("b").DataType(), platform::FieldType::kBlob);
    EXPECT_EQ(ds.FieldByName("b").AsBytes(), std::string("\xff"
                                                         "A\0",
                                                         3));
    EXPECT_EQ(ds.FieldByName("t").AsString(), "A");
}

TEST_F(HostileClientTest, UploadsNeverFollowLinksAndStayWithinTheQuota) {
    service::ApplySettings(world_->ToolSettings());
    const fs::path root = world_->Service().World().FilesRoot(Server());
    qv::test::TempDir outside, local;
    fs::create_directory_symlink(outside.path(), root / "linked");
    std::ofstream(outside / "target.sql") << "untouched";
    fs::create_symlink(outside / "target.sql", root / "target.sql");
    auto upload = [&](const std::string& name, std::size_t size) {
        std::ofstream(local / "f", std::ios::binary | std::ios::trunc) << std::string(size, 'u');
        std::string reply;
        const bool ok = service::UploadFile(service::UploadServiceUrl(Server()),
                                            (local / "f").string(), name, reply);
        return ok ? std::string("ok") : reply;
    };
    EXPECT_NE(upload("linked\\x.sql", 10).find("符号链接"), std::string::npos);
    EXPECT_FALSE(fs::exists(outside / "x.sql"));
    // A link in the file's place is replaced, not written through.
    EXPECT_EQ(upload("target.sql", 10), "ok");
    EXPECT_FALSE(fs::is_symlink(root / "target.sql"));
    std::ifstream in(outside / "target.sql");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");

    EXPECT_NE(upload("big.sql", 1001).find("413"), std::string::npos);
    EXPECT_EQ(upload("a\\1.sql", 1000), "ok");
    EXPECT_EQ(upload("a\\1.sql", 1000), "ok");  // replacing counts once
    EXPECT_EQ(upload("a\\2.sql", 1000), "ok");
    const std::string full = upload("a\\3.sql", 1000);
    EXPECT_NE(full.find("413"), std::string::npos);
    EXPECT_NE(full.find("上传空间已满"), std::string::npos) << full;
}

TEST_F(HostileClientTest, LogLinesShowInvisibleControlsEscaped) {
    const std::string forged =
        "M\xc2\x85 \xc2\x9b"
        "2J \xe2\x80\xae"
        "cba \xe2\x81\xa6";
    const int fd = Connect(Central());
    SendAll(fd, PostHead(Envelope("1", forged, nlohmann::json::object()), false));
    Receive(fd, 2s);
    close(fd);
    std::lock_guard lock(logMutex_);
    EXPECT_NE(log_.find("M\\u0085 \\u009b2J \\u202ecba \\u2066"), std::string::npos) << log_;
    for (const char* raw : {"\xc2\x85", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"})
        EXPECT_EQ(log_.find(raw), std::string::npos);
    EXPECT_EQ(EscapeForLog("中文 é\t\\ \xff\xe2\x80"), "中文 é\\x09\\x5c \\xff\\xe2\\x80");
}

// The eight ways the first HTTP front could be taken down, each on a world of its own with
// small limits.
class HostileFrontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CloudsimWorld::Options o;
        o.merchantCount = 4;
        o.serverCount = 1;
        o.service.statementTime = 1s;
        o.service.http.workers = 2;
        o.service.http.maxConnections = 48;
        o.service.http.connectionsPerAddress = 16;
        o.service.http.requestTime = 1500ms;
        o.service.http.idleTime = 5s;
        o.service.http.bodyGrace = 300ms;
        o.service.http.minBodyBytesPerSecond = 64u << 10;
        o.service.login.delay = 200ms;
        o.service.login.maxDelay = 800ms;
        o.service.upload.maxFiles = 20;
        o.service.upload.maxBytes = 20000;
        o.service.onPasswordCheck = [] { ++checks_; };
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
    static std::string Server() { return world_->ServerAddresses().front(); }
    static std::string Ordinary() {
        const int fd = Connect(Central(), "127.0.66.1");
        SendAll(fd, PostHead(Envelope("1", "NOPE", nlohmann::json::object()), false));
        const std::string reply = Receive(fd, 3s);
        close(fd);
        return reply.substr(0, 12);
    }
    static std::string Login(const std::string& password, const std::string& client) {
        return Msg(world_->Service()
                       .Handle(Central(), "/qvRegApi.asq", "",
                               Envelope("1", "PARTNER_MANGER",
                                        {{"OPER", "LOGIN"},
                                         {"USER_PHONE", world_->Login("partner").phone},
                                         {"USER_PSW", password}}),
                               client)
                       .body);
    }
    static std::string Log() {
        std::lock_guard lock(logMutex_);
        return log_;
    }

    inline static CloudsimWorld* world_ = nullptr;
    inline static std::atomic<int> checks_{0};
    inline static std::mutex logMutex_;
    inline static std::string log_;
};

// A page ordered by a large text column once copied every ordering value (4 GB) and sorted
// them past the statement time.
TEST_F(HostileFrontTest, APageOrderedByLargeValuesStaysInItsMemoryAndTime) {
    std::ofstream("/proc/self/clear_refs") << "5";
    [[maybe_unused]] const std::size_t before = PeakRssKiB();
    const std::string inner = nlohmann::json{
        {"SQL_STR", "select hex(zeroblob(1000000))||id as k from [zaRorudIdodiv].[dbo].[area]"},
        {"FY_YN", "Y"},
        {"NOW_PAGE", "1"},
        {"PAGE_SIZE", "10"},
        {"ORDER_BY", "k"}}.dump();
    const std::string body =
        nlohmann::json{{"METHOD_NAME", "GET_CDS"}, {"POST_JSON", platform::Base64Encode(inner)}}
            .dump();
    const auto started = std::chrono::steady_clock::now();
    const ServiceReply r = world_->Service().Handle(Central(), "/qvSellGetDataApi.asq", "", body);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_TRUE(r.status == 200 || RefusedQuery(r)) << r.body.substr(0, 200);
    RecordProperty("reply_status", r.status);
    RecordProperty("peak_growth_kib", static_cast<int>(PeakRssKiB() - before));
#ifndef __SANITIZE_ADDRESS__
    if (before > 0) {
        EXPECT_LT(PeakRssKiB() - before, 200u << 10);
    }
#endif
}

// Dripping clients once held every slot; now the one waiting longest gives way.
TEST_F(HostileFrontTest, DripsFillingEverySlotDoNotKeepOthersOut) {
    std::vector<int> drips;
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < 16; ++i) {
            const int fd = Connect(Central(), "127.0.88." + std::to_string(a + 1));
            if (fd < 0) continue;
            SendAll(fd, "POST /qvRegApi.asq HTTP/1.1\r\nHo");
            drips.push_back(fd);
        }
    EXPECT_EQ(drips.size(), 48u);
    // All slots held: a client from elsewhere still gets in at once.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Ordinary(), "HTTP/1.1 200");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // And so does one from the address that holds sixteen (all local clients share one).
    const int local = Connect(Central(), "127.0.88.1");
    SendAll(local, PostHead(Envelope("1", "NOPE", nlohmann::json::object()), false));
    EXPECT_EQ(Receive(local, 2s).substr(0, 12), "HTTP/1.1 200");
    close(local);
    // Heads are due within the request time: the drips are gone by then.
    std::this_thread::sleep_for(1800ms);
    int open = 0;
    for (int fd : drips) {
        char byte;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 0 || recv(fd, &byte, 1, MSG_DONTWAIT) > 0) ++open;
        close(fd);
    }
    EXPECT_EQ(open, 0);
}

// Bodies are read by the library's event threads, and a body slower than the minimum rate is
// cut off: sixteen slow bodies hold neither of the two workers.
TEST_F(HostileFrontTest, SlowBodiesHoldNoWorkerAndAreCutOff) {
    std::vector<int> slow;
    for (int i = 0; i < 16; ++i) {
        const int fd = Connect(Central(), "127.0.89.1");
        SendAll(fd, "POST /qvRegApi.asq HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{");
        slow.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Ordinary(), "HTTP/1.1 200");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // One byte now and then is far below the minimum rate.
    for (int k = 0; k < 8; ++k) {
        for (int fd : slow)
            send(fd, " ", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(100ms);
    }
    int cut = 0;
    for (int fd : slow) {
        char byte;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 500) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) ++cut;
        close(fd);
    }
    EXPECT_EQ(cut, 16);
}

// A 60 MB JSON body once peaked at 1.1 GB (parsed twice); three at once at 3.8 GB.
TEST_F(HostileFrontTest, LargeJsonBodiesAreRefusedBeforeTheyAreRead) {
    std::ofstream("/proc/self/clear_refs") << "5";
    [[maybe_unused]] const std::size_t before = PeakRssKiB();
    std::string big;
    big.reserve((60u << 20) + 32);
    big += "{\"METHOD_NAME\":\"";
    big.append(60u << 20, 'x');
    big += "\"}";
    std::vector<std::thread> threads;
    std::atomic<int> refused{0};
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            const int fd = Connect(Central(), "127.0.90." + std::to_string(i + 1));
            // Declared: refused from the head. Chunked: refused once past the cap.
            const std::string head =
                i < 2 ? "POST /qvRegApi.asq HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                            std::to_string(big.size()) + "\r\n\r\n"
                      : "POST /qvRegApi.asq HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                        "chunked\r\n\r\n";
            SendAll(fd, head);
            std::string reply;
            if (i < 2) {
                reply = Receive(fd, 2s);
            } else {
                char size[32];
                for (std::size_t at = 0; at < big.size(); at += 1u << 20) {
                    std::snprintf(size, sizeof size, "%x\r\n", 1u << 20);
                    if (send(fd, size, std::strlen(size), MSG_NOSIGNAL) <= 0) break;
                    if (send(fd, big.data() + at, 1u << 20, MSG_NOSIGNAL) <= 0) break;
                    if (send(fd, "\r\n", 2, MSG_NOSIGNAL) <= 0) break;
                }
                reply = Receive(fd, 2s);
            }
            // A 413, or the connection closed when the client would not stop sending.
            if (reply.empty() || reply.starts_with("HTTP/1.1 413")) ++refused;
            close(fd);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(refused, 3);
    RecordProperty("peak_growth_kib", static_cast<int>(PeakRssKiB() - before));
#ifndef __SANITIZE_ADDRESS__
    // The 60 MB text itself, and each connection's cap.
    if (before > 0) {
        EXPECT_LT(PeakRssKiB() - before, (60u << 10) + 3 * (8u << 10) + (16u << 10));
    }
#endif
    // Past the cap, the service itself refuses without parsing.
    const ServiceReply r = world_->Service().Handle(Central(), "/qvRegApi.asq", "", big);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(Ordinary(), "HTTP/1.1 200");
}

// Uploads once filled the disk past the quota: failed uploads left their folders, and a
// restart forgot what was stored.
TEST_F(HostileFrontTest, UploadsStayWithinTheQuotaAcrossFailuresAndRestarts) {
    service::ApplySettings(world_->ToolSettings());
    const fs::path root = world_->Service().World().FilesRoot(Server());
    qv::test::TempDir local;
    auto upload = [&](const std::string& name, std::size_t size) {
        std::ofstream(local / "f", std::ios::binary | std::ios::trunc) << std::string(size, 'u');
        std::string reply;
        const bool ok = service::UploadFile(service::UploadServiceUrl(Server()),
                                            (local / "f").string(), name, reply);
        // A refusal may come with a 200, as the upload service always answered.
        return ok && reply.starts_with("上传成功") ? std::string("ok") : reply;
    };
    auto entries = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            ++n;
        return n;
    };
    const std::size_t at = entries();
    // Past what the file system takes in a name: fails after the folders were made.
    const std::string tooLong(250, 'n');
    for (int i = 0; i < 30; ++i)
        EXPECT_NE(upload("f" + std::to_string(i) + "\\g\\" + tooLong, 10), "ok");
    EXPECT_EQ(entries(), at) << Log();
    EXPECT_NE(upload("x.uploading.1", 10).find("文件名不正确"), std::string::npos);

    // What a kill left mid-upload counts until it is removed at the next start.
    fs::create_directories(root / "kept");
    std::ofstream(root / "kept" / "a.sql", std::ios::binary) << std::string(9000, 'k');
    std::ofstream(root / "kept" / "b.sql.uploading.0123456789ab", std::ios::binary)
        << std::string(9000, 't');
    // The cloud restarted on the same world (and started again as it was after).
    auto restartedWith = [&](const ServiceOptions& options, std::string* log,
                             const std::function<void()>& check) {
        world_->Service().Stop();
        {
            CloudService restarted(
                world_->Service().World(),
                [log](const std::string& line) {
                    if (log) *log += line + "\n";
                },
                options);
            restarted.Start(1880);
            check();
        }
        world_->Service().Start(1880);
    };
    ServiceOptions options;
    options.upload.maxFiles = 20;
    options.upload.maxBytes = 20000;
    std::string log;
    restartedWith(options, &log, [&] {
        EXPECT_FALSE(fs::exists(root / "kept" / "b.sql.uploading.0123456789ab"));
        EXPECT_NE(log.find("unfinished upload"), std::string::npos) << log;
        // 9000 bytes stored: 11000 more fit, 11001 do not.
        EXPECT_NE(upload("r.sql", 11001).find("上传空间已满"), std::string::npos);
        EXPECT_EQ(upload("r.sql", 11000), "ok");
    });

    // A full disk refuses uploads, never logins.
    ServiceOptions full;
    full.upload.diskReserveBytes = std::uint64_t{1} << 62;
    restartedWith(full, nullptr, [&] {
        EXPECT_NE(upload("d.sql", 1).find("磁盘空间不足"), std::string::npos);
        service::PartnerSession session;
        const DemoLogin& partner = world_->Login("partner");
        EXPECT_EQ(service::PartnerLogin(partner.phone, partner.password, session).status,
                  service::LoginStatus::kLoggedIn);
    });
    // Nor when the token cannot be written (as on a full disk): the token is kept in memory
    // and works as one written would.
    const fs::path auth = world_->Service().World().AuthDbPath();
    {
        Database db(auth);
        db.Exec(
            "CREATE TRIGGER disk_full BEFORE INSERT ON token BEGIN "
            "SELECT RAISE(ABORT, 'database or disk is full'); END");
    }
    const DemoLogin& partner = world_->Login("partner");
    service::PartnerSession session;
    EXPECT_EQ(service::PartnerLogin(partner.phone, partner.password, session).status,
              service::LoginStatus::kLoggedIn);
    std::string result;
    service::ExecRemoteSql(session.token, service::RegistrationServiceUrl(),
                           "UPDATE [zaRorudIdodiv].[dbo].[user_list] SET bz_memo = 'x' WHERE 1 = 0",
                           result);
    EXPECT_EQ(result, "sucess");
    Database(auth).Exec("DROP TRIGGER disk_full");
}

// Wrong passwords from 60 addresses once checked 300 passwords in two seconds, and five from
// one local process locked the real user out.
TEST_F(HostileFrontTest, GuessesFromManyAddressesAreSlowedTogetherAndLockNobodyOut) {
    const std::string right = world_->Login("partner").password;
    checks_ = 0;
    std::vector<std::thread> threads;
    for (int a = 0; a < 60; ++a)
        threads.emplace_back([a] {
            for (int k = 0; k < 5; ++k)
                Login("wrong", "10.2.0." + std::to_string(a + 1));
        });
    for (auto& t : threads)
        t.join();
    // Five for the phone, one for each address that had none wrong yet, and one after each
    // wait (200 ms, doubling) for as long as the guessing lasts: far from 300.
    EXPECT_LE(checks_, 5 + 60 + 8);
    RecordProperty("password_checks", checks_.load());
    const std::string waiting = Login("wrong", "10.2.0.1");
    EXPECT_NE(waiting.find("秒后再试"), std::string::npos) << waiting;
    // The real user, from an address of its own, gets in at once.
    EXPECT_EQ(Login(right, "10.9.9.9"), "登录成功");
    // A delay, not a lock: the guessing address gets one check after its wait.
    std::this_thread::sleep_for(850ms);
    EXPECT_EQ(Login(right, "10.2.0.1"), "登录成功");
}

// A refused request once left its connection open and the request hidden in its body ran.
TEST_F(HostileFrontTest, ARefusedRequestClosesItsConnectionAndWhatItCarriedNeverRuns) {
    const std::string hidden = PostHead(Envelope("1", "HIDDEN_REQUEST", nlohmann::json::object()));
    const std::string envelope = Envelope("1", "NOPE", nlohmann::json::object());
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", envelope.size());
    const std::string chunked = size + envelope + "\r\n0\r\n\r\n";
    const std::string head = "POST /qvRegApi.asq HTTP/1.1\r\nHost: x\r\n";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    const Case cases[] = {
        {"chunked and a length",
         head + "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(chunked.size()) +
             "\r\n\r\n" + chunked + hidden,
         "HTTP/1.1 400"},
        {"two lengths",
         head + "Content-Length: " + std::to_string(envelope.size()) + "\r\nContent-Length: " +
             std::to_string(envelope.size() + hidden.size()) + "\r\n\r\n" + envelope + hidden,
         "HTTP/1.1 400"},
        {"a gzip body",
         head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(hidden.size()) +
             "\r\n\r\n" + hidden,
         "HTTP/1.1 415"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = Connect(Central(), "127.0.91.1");
        SendAll(fd, c.request);
        const std::string reply = Receive(fd, 2s);
        EXPECT_EQ(reply.substr(0, 12), c.status);
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
        // Closed after the refusal: nothing more comes.
        char byte;
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 1000), 1);
        EXPECT_LE(recv(fd, &byte, 1, MSG_DONTWAIT), 0);
        close(fd);
    }
    EXPECT_EQ(Log().find("HIDDEN_REQUEST"), std::string::npos);
}

// A second cloud once started beside the first on the same addresses.
TEST_F(HostileFrontTest, ASecondCloudOnTheSameAddressFailsAtOnce) {
    CloudService second(world_->Service().World());
    try {
        second.Start(1880);
        ADD_FAILURE() << "a second cloud listens beside the first";
    } catch (const AddressInUse& e) {
        EXPECT_EQ(std::string(e.what()), "地址 " + Central() + ":1880 已被占用");
    }
    // The program says so and ends with 1.
    const auto started = std::chrono::steady_clock::now();
    const qv::test::ProcessResult run =
        qv::test::RunProcess(CLOUDSIM_PATH, {"--data", world_->DataDir().string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("地址 " + Central() + ":1880 已被占用"), std::string::npos) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(Ordinary(), "HTTP/1.1 200");
}

}  // namespace
}  // namespace cloudsim
