#include "service/transfer_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include "service/http_post.h"
#include "testsupport/http_test_server.h"

namespace {

using qv::test::HttpTestServer;
using qv::test::TestResponse;
using service::HttpPostOptions;

std::string Quoted(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

HttpPostOptions Limits(long connectMs, long responseMs, long stallSec, long totalMs) {
    HttpPostOptions options;
    options.connectTimeoutMs = connectMs;
    options.responseTimeoutMs = responseMs;
    options.stallTimeoutSec = stallSec;
    options.totalTimeoutMs = totalMs;
    return options;
}

TEST(TransferError, EachFailureReadsAsOneSentence) {
    HttpTestServer silent;
    silent.SetHandler([](const auto&) { return TestResponse::Silent(); });
    HttpTestServer reset;
    reset.SetHandler([](const auto&) { return TestResponse::Reset(); });
    qv::test::UnansweringPort unanswering;
    const std::string refused = qv::test::UnusedLocalUrl();
    const std::string at = "127.0.0.1:" + std::to_string(silent.Port());

    struct Case {
        const char* what;
        std::string url;
        HttpPostOptions options;
        std::string pattern;  // the whole text; [...] stands for libcurl's message
    };
    const Case cases[] = {
        {"refused", refused, Limits(10000, 0, 0, 0),
         "无法连接服务器 " + Quoted(service::ServerAddress(refused)) + "（连接被拒绝）\\[.+\\]"},
        {"unknown host", "http://qv-nowhere.invalid:1880/x", Limits(10000, 0, 0, 0),
         R"(找不到服务器 qv-nowhere\.invalid\[.+\])"},
        {"no connection", unanswering.Url(), Limits(300, 0, 0, 0),
         "无法连接服务器 127\\.0\\.0\\.1:" + std::to_string(unanswering.Port()) +
             "（0\\.3 秒内未能连接）\\[.+\\]"},
        {"no answer", silent.Url(), Limits(10000, 300, 5, 0),
         Quoted("服务器 " + at + " 在 0.3 秒内没有应答")},
        {"stalled", silent.Url(), Limits(10000, 0, 1, 0),
         Quoted("服务器 " + at + " 在 1 秒内没有传来数据")},
        {"deadline", silent.Url(), Limits(10000, 0, 0, 400),
         Quoted("服务器 " + at + " 未能在 0.4 秒内完成请求")},
        {"reset", reset.Url(), Limits(10000, 0, 0, 0),
         "与服务器 127\\.0\\.0\\.1:" + std::to_string(reset.Port()) + " 的连接中断\\[.+\\]"},
        {"unsupported", "ftp://127.0.0.1/", Limits(10000, 0, 0, 0),
         R"(访问服务器 127\.0\.0\.1:21 失败\[.+\])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = service::HttpPost(c.url, "x", c.options);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.cancelled);
        EXPECT_TRUE(std::regex_match(r.error, std::regex(c.pattern))) << r.error;
    }
}

TEST(TransferError, TheIdleWatchResetsWithEveryByte) {
    HttpTestServer server;
    server.SetHandler([](const auto&) {
        TestResponse r{200, "abcdef"};
        r.pieces = 6;
        r.pauseMs = 150;
        return r;
    });
    auto moving = service::HttpPost(server.Url(), "x", Limits(10000, 400, 0, 0));
    ASSERT_TRUE(moving.ok) << moving.error;
    EXPECT_EQ(moving.body, "abcdef");

    auto deadline = service::HttpPost(server.Url(), "x", Limits(10000, 400, 0, 500));
    EXPECT_FALSE(deadline.ok);
    EXPECT_EQ(deadline.body, "");
    EXPECT_EQ(deadline.error,
              "服务器 127.0.0.1:" + std::to_string(server.Port()) + " 未能在 0.5 秒内完成请求");
}

TEST(TransferError, CausesAndLibcurlsMessage) {
    using service::TransferFailure;
    struct Case {
        service::TransferError error;
        const char* text;
    };
    const Case cases[] = {
        {{TransferFailure::kCannotConnect, "http://10.0.0.1/", ENETUNREACH, 0, "m"},
         "无法连接服务器 10.0.0.1:80（网络不可达）[m]"},
        {{TransferFailure::kCannotConnect, "http://10.0.0.1:81/", 0, 0, ""},
         "无法连接服务器 10.0.0.1:81"},
        {{TransferFailure::kConnectTimeout, "h:81", ETIMEDOUT, 10000, "m"},
         "无法连接服务器 h:81（10 秒内未能连接）[m]"},
        {{TransferFailure::kNoData, "http://h/", 0, 60000, ""},
         "服务器 h:80 在 60 秒内没有传来数据"},
        {{TransferFailure::kConnectionLost, "http://h:1/", 0, 0, "Empty reply from server"},
         "与服务器 h:1 的连接中断[Empty reply from server]"},
        {{TransferFailure::kCancelled, "http://h/", 0, 0, "m"}, "操作已取消"},
        {{TransferFailure::kTooLarge, "http://h:1/", 0, 0, "", 1LL << 30},
         "服务器 h:1 的应答超过 1024 MB"},
        {{TransferFailure::kTooLarge, "http://h:1/", 0, 0, "", 65536},
         "服务器 h:1 的应答超过 64 KB"},
        {{TransferFailure::kTooLarge, "", 0, 0, "", 1000}, "服务器的应答超过 1000 字节"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service::TransferErrorText(c.error), c.text);
}

TEST(TransferError, TheSentenceAndLibcurlsMessageComeApart) {
    using service::TransferFailure;
    // Every failure text the library writes splits back into its sentence and its detail.
    const service::TransferError errors[] = {
        {TransferFailure::kCannotConnect, "http://10.0.0.1/", ECONNREFUSED, 0,
         "Failed to connect to 10.0.0.1 port 80: Couldn't connect to server"},
        {TransferFailure::kUnknownHost, "http://nowhere.invalid/", 0, 0,
         "Could not resolve host: nowhere.invalid"},
        {TransferFailure::kConnectionLost, "http://h:1/", 0, 0, "Empty reply from server"},
        {TransferFailure::kOther, "http://h:1/", 0, 0, "cannot start the transfer"},
    };
    for (const auto& error : errors) {
        const std::string text = service::TransferErrorText(error);
        SCOPED_TRACE(text);
        const service::FailureText split = service::SplitTransferDetail("查询数据失败：" + text);
        EXPECT_EQ(split.detail, error.detail);
        EXPECT_EQ(split.sentence + "[" + split.detail + "]", "查询数据失败：" + text);
        EXPECT_EQ(split.sentence.find('['), std::string::npos);
    }
    // Texts that carry no message of libcurl's stay whole.
    for (const char* whole :
         {"操作已取消", "门店[一号店]已存在", "门店编码[一号]", "[Failed]", "abc[def]", "失败[",
          "失败[]", "失败[a]b", "已存在[0001]", "失败[a-b]",
          // a server's own message with bracketed English is the server's, whole
          "保存失败[duplicate key value]", "查询数据失败：门店不存在[mall not found]",
          "服务器忙[try again later]"}) {
        const service::FailureText split = service::SplitTransferDetail(whole);
        EXPECT_EQ(split.sentence, whole);
        EXPECT_EQ(split.detail, "");
    }
}

TEST(ServerAddress, HostAndPortWithTheSchemesDefault) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:1880/qvRegApi.asq", "127.0.0.1:1880"},
        {"http://example.com/x", "example.com:80"},
        {"https://example.com", "example.com:443"},
        {"http://u:p@example.com:90/p?q=1#f", "example.com:90"},
        {"http://[::1]:81/", "[::1]:81"},
        {"example.com:81/x", "example.com:81"},
        {"example.com", "example.com:80"},
        {"", ""},
        {"http://", ""},
    };
    for (const auto& [url, address] : cases)
        EXPECT_EQ(service::ServerAddress(url), address) << url;
}

}  // namespace
