// A cloud killed (SIGKILL) at random moments while merchants register and stores are added,
// twenty times over: every write is all or nothing across its files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "cloudsim/sqlite_db.h"
#include "platform/data_packet.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"

namespace cloudsim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The reply's JSON body, or null when there was none (the cloud gone).
json Post(const std::string& address, const std::string& path, const std::string& phone,
          const std::string& method, const json& request) {
    const std::string body = json{{"PHONE_NO", phone},
                                  {"USER_ID", "1001"},
                                  {"METHOD_NAME", method},
                                  {"JSON_STR", platform::Base64Encode(request.dump())}}
                                 .dump();
    // The envelope's JSON_STR field carries the operation's own JSON, Base64-encoded; PHONE_NO is
    // the partner's or the merchant's phone, depending on the call.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{2, 0};
    // Each recv waits at most two seconds, so a peer that stops answering without closing cannot
    // hold the client thread past its stop flag.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Central and server both listen on port 1880, so the address alone chooses the host.
    a.sin_port = htons(1880);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    std::string reply;
    // A failed connect, because the cloud is not up yet or is already killed, leaves reply empty,
    // and the function returns null.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string bytes = "POST " + path +
                                  " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
        // MSG_NOSIGNAL stops a write to a socket the killed cloud closed from raising SIGPIPE in
        // the test process. A short send skips reading.
        if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(bytes.size())) {
            char buffer[4096];
            ssize_t n;
            // Connection: close makes the peer end the stream after its reply, so reading until
            // recv returns 0 collects the whole response. A reset or a timeout also ends the loop.
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    // The headers end at the first blank line. A reply cut off before it counts as no reply.
    const std::size_t head = reply.find("\r\n\r\n");
    if (head == std::string::npos) return nullptr;
    // Parsing without exceptions turns a truncated or non-JSON body into a discarded value, which
    // maps to null.
    const json j = json::parse(reply.substr(head + 4), nullptr, false);
    return j.is_discarded() ? json(nullptr) : j;
}

std::string Tail(const fs::path& file) {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the last 2000 characters, or the whole log if it is shorter, for failure messages.
    return text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

// Opens the database anew on every call and returns the first column of the first row, or -1 when
// the query yields no row.
std::int64_t Int(const fs::path& file, const std::string& sql) {
    Database db(file);
    Statement s = db.Prepare(sql);
    return s.Step() ? s.Int(0) : -1;
}

class KilledCloud {
public:
    KilledCloud(const fs::path& world, const fs::path& log) {
        pid_ = fork();
        // The child appends its stderr to the shared log, so every start's output accumulates in
        // one file. execl returns only on failure, and _exit(127) then ends the child without
        // running the test's cleanup.
        if (pid_ == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 2);
            execl(CLOUDSIM_PATH, CLOUDSIM_PATH, "--data", world.c_str(), nullptr);
            _exit(127);
        }
    }
    // Waits for the line that says it serves (the log holds every start's lines).
    bool Ready(const fs::path& log, int starts) {
        // Rereads the whole log up to 1000 times, 10 ms apart, which is about ten seconds.
        for (int i = 0; i < 1000; ++i) {
            std::ifstream in(log);
            std::string line;
            int serving = 0;
            // A killed cloud may leave its last line unended, so the next start's line can
            // follow it on the same line.
            while (std::getline(in, line))
                serving += line.find("cloudsim: central host") != std::string::npos;
            // starts counts the launches so far, so lines left by earlier starts cannot satisfy
            // the wait for this one.
            if (serving >= starts) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Reaps the child so no zombie remains and returns the raw wait status. Clearing pid_ turns
    // the destructor into a no-op.
    int End(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    ~KilledCloud() {
        if (pid_ > 0) End(SIGKILL);
    }
    // Copies are deleted so two objects never signal or reap the same pid.
    KilledCloud(const KilledCloud&) = delete;
    KilledCloud& operator=(const KilledCloud&) = delete;

private:
    pid_t pid_ = -1;
};

TEST(CloudsimKillTest, KillsDuringRegistrationsAndStoreAddsLeaveEveryFileWhole) {
    qv::test::TempDir temp;
    std::mt19937 rng(std::random_device{}());
    // A random 127.b.c prefix keeps concurrent runs from clashing on port 1880. The central host
    // takes .10 and the server takes .11.
    const int b = std::uniform_int_distribution<int>(16, 250)(rng);
    const int c = std::uniform_int_distribution<int>(0, 255)(rng);
    const std::string central = "127." + std::to_string(b) + "." + std::to_string(c) + ".10";
    const std::string server = "127." + std::to_string(b) + "." + std::to_string(c) + ".11";
    const fs::path world = temp.path() / "world";
    // The init's stdout lists role, phone and password triples, which are read below. If several
    // partner lines appear, the last one wins.
    const auto init = qv::test::RunProcess(
        CLOUDSIM_PATH,
        {"--init", world.string(), "--central", central, "--servers", server, "--merchants", "4"});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    std::string partnerPhone, partnerPassword;
    {
        std::istringstream in(init.out);
        std::string role, phone, password;
        while (in >> role >> phone >> password)
            if (role == "partner") partnerPhone = phone, partnerPassword = password;
    }
    ASSERT_FALSE(partnerPhone.empty());
    const fs::path centralDb = world / "central" / "zaRorudIdodiv.db";
    const fs::path serverDir = world / "servers" / server;
    constexpr int kRegQuota = 30, kStoreQuota = 12;
    std::string merchant;
    {
        // Resets the partner's quotas to known values with nothing used, so the final checks can
        // compare sums against kRegQuota and kStoreQuota.
        Database db(centralDb);
        db.Prepare(
              "UPDATE partner_info SET can_reg_user_num = ?2, reg_user_num = 0, "
              "can_add_mall_num = ?3, add_mall_num = 0, can_add_mall = 'Y' WHERE "
              "user_phone = ?1")
            .Bind(1, partnerPhone)
            .Bind(2, std::int64_t{kRegQuota})
            .Bind(3, std::int64_t{kStoreQuota})
            .Run();
        // Picks one of this partner's merchants hosted on this server. The stores the client adds
        // go into that merchant's database.
        Statement s = db.Prepare(
            "SELECT user_phone, db_name FROM user_list WHERE partner_phone = ?1 AND user_ip = ?2");
        s.Bind(1, partnerPhone).Bind(2, server);
        ASSERT_TRUE(s.Step());
        merchant = s.Text(0);
    }
    ASSERT_TRUE(fs::exists(centralDb));
    const std::string merchantDbName = "qvSell" + merchant;
    const fs::path merchantDb = serverDir / (merchantDbName + ".db");
    // Baselines are taken before any start, so the later counts measure only what the loop made.
    const std::int64_t storesBefore = Int(merchantDb, "SELECT count(*) FROM mall_info");
    const std::int64_t merchantsBefore = Int(centralDb, "SELECT count(*) FROM user_list");

    const fs::path log = temp.path() / "cloudsim.log";
    std::string partnerToken, merchantToken;
    // The tokens and next outlive each run, so later runs reuse the logins and never repeat an id.
    // Main reads next to see that writes have begun.
    std::atomic<int> next{0};
    for (int kill = 0; kill < 20; ++kill) {
        KilledCloud cloud(world, log);
        // Passes kill + 1 because the log already holds the lines of every earlier start.
        ASSERT_TRUE(cloud.Ready(log, kill + 1)) << Tail(log);
        std::atomic<bool> stop{false};
        std::thread client([&] {
            while (!stop) {
                // Each pass does one step: the partner login until it gets a token, then the
                // merchant token, then one store add and one registration. A null reply from a
                // dead cloud just leads to another try.
                if (partnerToken.empty()) {
                    const json r = Post(central, "/qvRegApi.asq", partnerPhone, "PARTNER_MANGER",
                                        {{"OPER", "LOGIN"},
                                         {"USER_PHONE", partnerPhone},
                                         {"USER_PSW", partnerPassword}});
                    if (r.is_object() && r.contains("token")) partnerToken = r["token"];
                    continue;
                }
                if (merchantToken.empty()) {
                    const json r = Post(server, "/qvRegApi.asq", partnerPhone, "GET_USER_TOKEN",
                                        {{"PHONE_NO", merchant}});
                    if (r.is_object() && r.contains("token")) merchantToken = r["token"];
                    continue;
                }
                // n is unique across all runs. For example, n = 7 gives store id 00015007 and
                // phone 13900001007.
                const int n = next++;
                char id[16];
                std::snprintf(id, sizeof id, "0001%04d", 5000 + n);
                Post(server, "/qvSellMangerApi.asq", merchant, "MALL_MANGER",
                     {{"TOKEN", merchantToken},
                      {"OPER", "PARTNER_ADD"},
                      {"MALL_ID", id},
                      {"MALL_NAME", "店"},
                      {"NF_MONEY", "1"}});
                Post(server, "/qvRegApi.asq", partnerPhone, "QV_SELL_USER_REG",
                     {{"TOKEN", partnerToken},
                      {"USER_PHONE", "1390000" + std::to_string(1000 + n)},
                      {"USER_NAME", "客户"},
                      {"MALL_NAME", "店"},
                      {"PARTNER_PHONE", partnerPhone},
                      {"USER_IP", server}});
            }
        });
        // Each kill falls among writes, however slowly a loaded machine starts them.
        const int before = next;
        // Waits up to ten seconds for this run's first write, then a random 0–130 ms, so each kill
        // lands at a different point among the writes.
        for (int i = 0; i < 1000 && next == before; ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 130)(rng)));
        // WIFSIGNALED confirms that the kill ended the cloud, not an exit of its own before it.
        EXPECT_TRUE(WIFSIGNALED(cloud.End(SIGKILL)));
        // stop is set only after the kill, so the client's last requests meet a dead cloud and
        // return. join waits out the current Post, which the receive timeout bounds.
        stop = true;
        client.join();
    }
    // The start after the last kill settles what it left.
    {
        // The 21st start runs the cloud's startup over the files the last kill left. SIGTERM then
        // stops it normally before any file is checked.
        KilledCloud cloud(world, log);
        ASSERT_TRUE(cloud.Ready(log, 21)) << Tail(log);
        cloud.End(SIGTERM);
    }
    EXPECT_GT(next, 20) << "too few writes to have been killed among";

    // No merchant database without its registration, none left under a temporary name, and
    // every registration with its database.
    std::size_t databases = 0;
    for (const auto& entry : fs::directory_iterator(serverDir)) {
        const std::string name = entry.path().filename().string();
        // No file whose name contains ".registering." may remain.
        EXPECT_EQ(name.find(".registering."), std::string::npos) << name;
        // qvUserList.db is the server's registry, not a merchant database, so it is skipped.
        if (entry.path().extension() != ".db" || name == "qvUserList.db") continue;
        ++databases;
        const std::string db = entry.path().stem().string();
        EXPECT_EQ(Int(centralDb, "SELECT count(*) FROM user_list WHERE db_name = '" + db + "'"), 1)
            << db;
        EXPECT_EQ(Int(serverDir / "qvUserList.db",
                      "SELECT count(*) FROM reg_info WHERE db_name = '" + db + "'"),
                  1)
            << db;
        EXPECT_EQ(Int(entry.path(),
                      "SELECT count(*) FROM pragma_integrity_check WHERE "
                      "integrity_check = 'ok'"),
                  1)
            << db;
    }
    // The reverse check: the number of user_list rows for this server must equal the number of
    // databases found.
    EXPECT_EQ(static_cast<std::int64_t>(databases),
              Int(centralDb, "SELECT count(*) FROM user_list WHERE user_ip = '" + server + "'"));
    // Quotas: what was spent covers what was made, and nothing passed them.
    const std::int64_t registered =
        Int(centralDb, "SELECT count(*) FROM user_list") - merchantsBefore;
    const std::string partner = "FROM partner_info WHERE user_phone = '" + partnerPhone + "'";
    // reg_user_num started at 0, so it must equal the rows added to user_list exactly.
    EXPECT_EQ(Int(centralDb, "SELECT reg_user_num " + partner), registered);
    // Each registration moves one unit from can_reg_user_num to reg_user_num, so their sum must
    // stay at the quota.
    EXPECT_EQ(Int(centralDb, "SELECT can_reg_user_num + reg_user_num " + partner), kRegQuota);
    const std::int64_t added = Int(merchantDb, "SELECT count(*) FROM mall_info") - storesBefore;
    // Store spending may exceed the stores that exist, but it may never fall short of them.
    EXPECT_LE(added, Int(centralDb, "SELECT add_mall_num " + partner));
    EXPECT_EQ(Int(centralDb, "SELECT can_add_mall_num + add_mall_num " + partner), kStoreQuota);
    EXPECT_LE(added, kStoreQuota);
    // The central, auth and server-registry databases must also pass the integrity check.
    for (const fs::path& db :
         {centralDb, world / "central" / "auth.db", serverDir / "qvUserList.db"})
        EXPECT_EQ(Int(db,
                      "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = "
                      "'ok'"),
                  1)
            << db;
}

}  // namespace
}  // namespace cloudsim
