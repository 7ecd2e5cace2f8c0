// Replies built to exhaust time or memory. Each must end within its bound with one clear line;
// the refused endless replies must not cost more than their cap.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include "service/data_set_fetch.h"
#include "service/http_post.h"
#include "service/partner_login.h"
#include "service/remote_sql.h"
#include "service/settings.h"
#include "testsupport/deflate.h"
#include "testsupport/http_test_server.h"

namespace {

using qv::test::HttpTestServer;
using qv::test::TestResponse;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Server(const HttpTestServer& server) {
    return "服务器 127.0.0.1:" + std::to_string(server.Port());
}

std::string Fetch(const HttpTestServer& server, platform::ClientDataSet& ds) {
    std::string msg;
    service::FetchDataSet("1", server.Url("/qvSellGetDataApi.asq"), "select 1", ds, "N", "1", "1",
                          "", msg);
    return msg;
}

void PutLe(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(v >> (8 * i));
}

// A binary data packet of integer fields whose every value is NULL: two bits per cell, so a
// few kilobytes of gzip stand for a vast table.
std::string NullPacket(int fields, std::uint32_t rows) {
    std::string p;
    PutLe(p, 0xBDE01996, 4);
    PutLe(p, 3, 2);
    PutLe(p, 0, 2);
    PutLe(p, 24, 4);
    PutLe(p, static_cast<std::uint64_t>(fields), 2);
    PutLe(p, rows, 4);
    PutLe(p, 1, 4);  // metadata present
    PutLe(p, 0, 2);
    for (int f = 0; f < fields; ++f) {
        const std::string name = "F" + std::to_string(f);
        p += static_cast<char>(name.size());
        p += name;
        PutLe(p, 4, 2);  // size
        PutLe(p, 1, 2);  // integer
        PutLe(p, 0, 2);  // attributes
        PutLe(p, 0, 2);  // properties
    }
    PutLe(p, 0, 2);  // data set properties
    const std::string row = '\0' + std::string((static_cast<std::size_t>(fields) + 3) / 4, 0x55);
    p.reserve(p.size() + row.size() * rows);
    for (std::uint32_t r = 0; r < rows; ++r)
        p += row;
    return p;
}

// The process's peak resident memory in KiB from now on: the kernel's high-water mark is set
// back to what is resident (clear_refs 5) and read again after the work.
class PeakMemory {
public:
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory and quarantine of freed blocks are no figure of the program.
    static constexpr bool kMeaningful = false;
#else
    static constexpr bool kMeaningful = true;
#endif
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = Read("VmHWM:");
    }
    bool Available() const {
        return kMeaningful && start_ > 0;
    }
    long long GrowthKiB() const {
        return Read("VmHWM:") - start_;
    }

private:
    static long long Read(const std::string& key) {
        std::ifstream status("/proc/self/status");
        std::string word;
        while (status >> word) {
            if (word == key) {
                long long kib = 0;
                status >> kib;
                return kib;
            }
        }
        return 0;
    }
    long long start_ = 0;
};

class HostileReply : public ::testing::Test {
protected:
    void TearDown() override { service::ApplySettings(service::ServiceSettings{}); }
    HttpTestServer server;
};

TEST_F(HostileReply, DrippedBytesEndAtTheWholeRequestLimit) {
    service::ServiceSettings settings;
    settings.bulkTimeoutSec = 1;
    service::ApplySettings(settings);
    TestResponse drip{200, std::string(100, 'x')};
    drip.pieces = 100;
    drip.pauseMs = 100;  // a byte every 0.1 s: never idle, never done
    server.SetHandler([&](const auto&) { return drip; });
    platform::ClientDataSet ds;
    const auto start = Clock::now();
    EXPECT_EQ(Fetch(server, ds), "查询数据失败：" + Server(server) + " 未能在 1 秒内完成请求");
    EXPECT_LT(SecondsSince(start), 3.0);
}

TEST_F(HostileReply, AnEndlessBodyStopsAtTheCap) {
    TestResponse endless{200, std::string(65536, 'x')};
    endless.endless = true;
    server.SetHandler([&](const auto&) { return endless; });
    service::HttpPostOptions options = service::BulkTransferOptions();
    options.maxBodyBytes = 4 << 20;
    const auto start = Clock::now();
    const service::HttpPostResult r = service::HttpPost(server.Url(), "x", options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, Server(server) + " 的应答超过 4 MB");
    EXPECT_TRUE(r.body.empty());
    EXPECT_LT(SecondsSince(start), 5.0);
}

// The buffer never grows past the cap on the way to refusing: a reply that piles up to it
// costs the cap, not twice the cap.
TEST_F(HostileReply, RefusedEndlessRepliesCostAtMostTheirCap) {
    constexpr std::int64_t kCap = 48 << 20;
    service::ServiceSettings settings;
    settings.maxReplyBytes = kCap;
    service::ApplySettings(settings);
    // 100 MB of zeros: 100 KB of gzip.
    const std::string bomb = qv::test::Deflate(std::string(100 << 20, '\0'), 31);
    TestResponse endless{200, std::string(1 << 20, 'x')};
    endless.endless = true;
    TestResponse declared{200, std::string(kCap - 1, 'x')};
    const struct {
        const char* name;
        TestResponse response;
        std::string expected;
    } cases[] = {
        {"endless body", endless, "查询数据失败：" + Server(server) + " 的应答超过 48 MB"},
        {"gzip past the cap", TestResponse{200, bomb}, "解压数据失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetHandler([&](const auto&) { return c.response; });
        platform::ClientDataSet ds;
        const PeakMemory peak;
        EXPECT_EQ(Fetch(server, ds), c.expected);
        if (peak.Available()) {
            EXPECT_LE(peak.GrowthKiB() * 1024, kCap + kCap / 10) << peak.GrowthKiB() << " KiB";
        }
    }
    // A declared length within the cap is read into one buffer of that size (the test
    // server's own copies of the body would blur a peak here).
    server.SetHandler([&](const auto&) { return declared; });
    const service::HttpPostResult r =
        service::HttpPost(server.Url(), "x", service::BulkTransferOptions());
    EXPECT_EQ(r.body.size(), static_cast<std::size_t>(kCap - 1));
    EXPECT_LT(r.body.capacity(), static_cast<std::size_t>(kCap));
}

TEST_F(HostileReply, AHugeContentLengthIsRefusedBeforeTheBody) {
    TestResponse liar{200, "x"};
    liar.declaredLength = std::int64_t{1} << 40;
    server.SetHandler([&](const auto&) { return liar; });
    platform::ClientDataSet ds;
    const auto start = Clock::now();
    EXPECT_EQ(Fetch(server, ds), "查询数据失败：" + Server(server) + " 的应答超过 1024 MB");
    EXPECT_LT(SecondsSince(start), 2.0);
}

TEST_F(HostileReply, APacketOfTooManyCellsIsRefusedBeforeTheyExist) {
    // 4,000 NULL fields × 65,536 rows: under 200 KB on the wire, a gigabyte of cells.
    const std::string gzipped = qv::test::Deflate(NullPacket(4000, 65536), 31);
    server.SetHandler([&](const auto&) { return TestResponse{200, gzipped}; });
    platform::ClientDataSet ds;
    const auto start = Clock::now();
    const std::string msg = Fetch(server, ds);
    EXPECT_EQ(msg.rfind("查询数据失败：数据包过大：65536 行 × 4000 列需要内存 ", 0), 0u) << msg;
    EXPECT_NE(msg.find("超过上限 1024 MB"), std::string::npos) << msg;
    EXPECT_FALSE(ds.Active());
    EXPECT_LT(SecondsSince(start), 10.0);
}

TEST_F(HostileReply, DeeplyNestedJsonIsRefusedWithAMessage) {
    const std::string deep = std::string(5 << 20, '[') + std::string(5 << 20, ']');
    server.SetHandler([&](const auto&) { return TestResponse{200, deep}; });
    service::ServiceSettings settings;
    settings.servicePhoneNo = "4008000000";  // the identity remote statements run under
    service::ApplySettings(settings);
    const std::string expected = Server(server) + " 的应答嵌套超过 256 层";
    const auto start = Clock::now();
    service::PartnerSession session;
    EXPECT_EQ(service::PartnerLogin("1", "2", session, server.Url()).message, expected);
    std::string result;
    service::ExecRemoteSql("token", server.Url(), "select 1", result);
    EXPECT_EQ(result, expected);
    EXPECT_LT(SecondsSince(start), 10.0);
}

}  // namespace
