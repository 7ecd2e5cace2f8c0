/*
 * Tests PostServiceRequest and HttpPostText. PostServiceRequest checks its arguments in a fixed
 * order without sending anything. It then posts a JSON envelope of phone, user, Base64 of the
 * trimmed JSON, method, origin and a timestamp. HttpPostText accepts only 2xx replies, turns each
 * failure into text, and decodes bodies by their declared charset. A silent server is given up on
 * after ten seconds.
 */
#include "service/service_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "service/text.h"
#include "testsupport/http_test_server.h"

namespace {

using qv::test::HttpTestServer;
using qv::test::TestResponse;

const char* const kFrom = "电脑端";

TEST(PostServiceRequest, WritesTheEnvelopeByteForByte) {
    HttpTestServer server;
    server.SetHandler([](const auto&) {
        return TestResponse{200, "  {\"result\":\"sucess\"}\r\n"};
    });
    // Chosen so that the Base64 text holds "/" and "+".
    const std::string json = " {\"USER_PSW\":\"a/b\\\"c\",\"名\":\"中文?\?>\"} ";
    // The reply starts stale to prove that the call overwrites it.
    std::string reply = "stale";
    ASSERT_TRUE(service::PostServiceRequest(" 13800000000 ", "1001 ", json, " PARTNER_MANGER",
                                            server.Url("/qvRegApi.asq"), kFrom, reply));
    EXPECT_EQ(reply, "{\"result\":\"sucess\"}");

    auto request = server.LastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/qvRegApi.asq");
    EXPECT_EQ(request.Header("Content-Type"), "");
    // Only the headers the envelope names: no Accept of libcurl's own.
    for (const auto& [name, value] : request.headers) {
        EXPECT_FALSE(service::SameTextIgnoreCase(name, "Accept")) << value;
        EXPECT_FALSE(service::SameTextIgnoreCase(name, "Expect")) << value;
    }
    std::string b64 = service::Base64Encode(service::Trim(json));
    ASSERT_NE(b64.find('/'), std::string::npos);
    // The envelope writes each slash in the Base64 text as \/, and the regex then escapes
    // backslash, plus and slash so they match literally.
    std::string escaped = std::regex_replace(b64, std::regex("/"), "\\/");
    std::regex expected("\\{\"PHONE_NO\":\"13800000000\",\"USER_ID\":\"1001\",\"JSON_STR\":\"" +
                        std::regex_replace(escaped, std::regex(R"([\\+/])"), "\\$&") +
                        "\",\"METHOD_NAME\":\"PARTNER_MANGER\",\"T_FROM\":"
                        "\"\\\\u7535\\\\u8111\\\\u7AEF\",\"POST_TIME\":\"\\d{4}-\\d\\d-\\d\\d "
                        "\\d\\d:\\d\\d:\\d\\d\"\\}");
    EXPECT_TRUE(std::regex_match(request.body, expected)) << request.body;
}

TEST(PostServiceRequest, ChecksArgumentsInOrderBeforeSending) {
    HttpTestServer server;
    const std::string url = server.Url("/x");
    struct Case {
        std::string phone, user, json, method, url, from;
        const char* message;
    };
    // Each case breaks one argument, and earlier checks win: the methodName case also has an empty
    // URL but reports the method. JSON validity is checked last.
    const Case cases[] = {
        {"  ", "1", "{}", "M", url, kFrom, "参数phoneNo不能为空"},
        {"1", "", "{}", "M", url, kFrom, "参数userId不能为空"},
        {"1", "1", " ", "M", url, kFrom, "参数jsonStr不能为空"},
        {"1", "1", "{}", "", "", kFrom, "参数methodName不能为空"},
        {"1", "1", "{}", "M", " ", kFrom, "参数sUrl不能为空"},
        {"1", "1", "{}", "M", url, "", "参数tFrom不能为空"},
        {"1", "1", "{\"a\":", "M", url, kFrom, "参数jsonStr不是正确的JSON格式"},
    };
    for (const auto& c : cases) {
        std::string reply = "stale";
        EXPECT_FALSE(
            service::PostServiceRequest(c.phone, c.user, c.json, c.method, c.url, c.from, reply));
        EXPECT_EQ(reply, c.message);
    }
    // None of the refused calls reached the server.
    EXPECT_TRUE(server.Requests().empty());
    std::string reply;
    // Any valid JSON value is accepted, not only an object.
    EXPECT_TRUE(service::PostServiceRequest("1", "1", "\"bare\"", "M", url, kFrom, reply));
    EXPECT_TRUE(service::PostServiceRequest("1", "1", "42", "M", url, kFrom, reply));
}

TEST(HttpPostText, OnlyA2xxIsAReplyAndEveryFailureIsAText) {
    HttpTestServer server;
    server.SetHandler([](const auto&) {
        // A 200 whose JSON says fail still counts as a reply and is returned as is.
        return TestResponse{200, "{\"result\":\"fail\",\"msg\":\"内部错误\"}", "application/json"};
    });
    std::string reply;
    EXPECT_TRUE(service::HttpPostText(server.Url("/"), "x", reply));
    EXPECT_EQ(reply, "{\"result\":\"fail\",\"msg\":\"内部错误\"}");
    // For refusals the text is the status, then the body's msg field when the body is JSON that
    // has one, else the body itself; an empty body leaves just the status.
    const struct {
        int status;
        const char* body;
        const char* said;
    } refusals[] = {
        {500, "{\"result\":\"fail\",\"msg\":\"内部错误\"}", "服务器答复 HTTP 500：内部错误"},
        {400, "请求格式不正确", "服务器答复 HTTP 400：请求格式不正确"},
        {302, "", "服务器答复 HTTP 302"},
    };
    for (const auto& r : refusals) {
        server.SetHandler([&](const auto&) { return TestResponse{r.status, r.body}; });
        EXPECT_FALSE(service::HttpPostText(server.Url("/"), "x", reply));
        EXPECT_EQ(reply, r.said);
    }

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(service::HttpPostText(qv::test::UnusedLocalUrl(), "x", reply));
    EXPECT_FALSE(reply.empty());
    // The bound only requires failing within the ten-second wait plus a margin.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
}

TEST(PostServiceRequest, ASilentServiceFailsAfterTenSeconds) {
    HttpTestServer server;
    server.SetHandler([](const auto&) { return TestResponse::Silent(); });
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(service::PostServiceRequest("1", "1", "{}", "M", server.Url(), kFrom, reply));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply, "服务器 127.0.0.1:" + std::to_string(server.Port()) + " 在 10 秒内没有应答");
    // Between 9.5 and 11 seconds: the ten-second wait is neither cut short nor much exceeded.
    EXPECT_GE(took, std::chrono::milliseconds(9500));
    EXPECT_LE(took, std::chrono::seconds(11));
}

TEST(HttpPostText, FallsBackToTheDeclaredCharset) {
    HttpTestServer server;
    server.SetHandler([](const auto&) {
        return TestResponse{200, "\xD6\xD0\xCE\xC4 ", "text/plain; charset=gbk"};
    });
    std::string reply;
    ASSERT_TRUE(service::HttpPostText(server.Url("/"), "x", reply));
    // Converted from the declared gbk to UTF-8, with the trailing space trimmed.
    EXPECT_EQ(reply, "中文");
    server.SetHandler([](const auto&) { return TestResponse{200, "\xD6\xD0", "text/plain"}; });
    ASSERT_TRUE(service::HttpPostText(server.Url("/"), "x", reply));
    EXPECT_EQ(reply, "中");  // the ANSI code page, 936
}

}  // namespace
