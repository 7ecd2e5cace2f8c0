/*
 * Tests ExecRemoteSql, which sends an SQL statement in an EXEC_SQL envelope under the configured
 * service phone and reports the outcome as text. It also tests InflateStream's acceptance of gzip
 * streams. The fixture sets a service phone before each test and restores the default settings
 * after each, so no other test sees that phone.
 */
#include "service/remote_sql.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/settings.h"
#include "testsupport/base64.h"
#include "testsupport/corpus.h"
#include "testsupport/deflate.h"
#include "testsupport/http_test_server.h"

namespace {

using qv::test::HttpTestServer;
using qv::test::TestResponse;

class ExecRemoteSqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        service::ServiceSettings s;
        s.servicePhoneNo = "4008000000";
        service::ApplySettings(s);
    }
    void TearDown() override { service::ApplySettings(service::ServiceSettings{}); }
    HttpTestServer server;
};

TEST_F(ExecRemoteSqlTest, SendsTheStatementUnderTheServiceIdentity) {
    server.SetHandler([](const auto&) { return TestResponse{200, R"({"result":" SUCESS "})"}; });
    std::string result;
    // The double quote, backslash and newline check that the statement passes through JSON and
    // Base64 unchanged.
    const std::string sql = "UPDATE mall_info SET mall_name = '张\"三\\' WHERE id = '1'\n";
    service::ExecRemoteSql("tok", server.Url("/qvRegApi.asq"), sql, result);
    // The padded upper-case SUCESS is reported as sucess.
    EXPECT_EQ(result, "sucess");

    auto envelope = nlohmann::json::parse(server.LastRequest().body);
    EXPECT_EQ(envelope["PHONE_NO"], "4008000000");
    // USER_ID is 1001 even though the caller never supplies one.
    EXPECT_EQ(envelope["USER_ID"], "1001");
    EXPECT_EQ(envelope["METHOD_NAME"], "EXEC_SQL");
    EXPECT_EQ(
        qv::test::Base64Decode(envelope["JSON_STR"]),
        R"({"TOKEN":"tok","SQL_STR":"UPDATE mall_info SET mall_name = '张\"三\\' WHERE id = '1'\n"})");
}

TEST_F(ExecRemoteSqlTest, FailuresComeBackAsText) {
    // Anything but a success object, even a bare array holding sucess, comes back as the raw
    // reply.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"result":"fail","msg":"语句错误"})", R"({"result":"fail","msg":"语句错误"})"},
        {"<html>oops</html>", "<html>oops</html>"},
        {R"(["sucess"])", R"(["sucess"])"},
    };
    for (const auto& [reply, expected] : cases) {
        server.SetHandler([&](const auto&) { return TestResponse{200, reply}; });
        std::string result;
        service::ExecRemoteSql("tok", server.Url(), "UPDATE x SET y = 1", result);
        EXPECT_EQ(result, expected);
    }
    std::string result;
    service::ExecRemoteSql("tok", qv::test::UnusedLocalUrl(), "UPDATE x SET y = 1", result);
    EXPECT_NE(result, "sucess");
    EXPECT_FALSE(result.empty());
    service::ApplySettings(service::ServiceSettings{});  // no ServicePhoneNo configured
    service::ExecRemoteSql("tok", server.Url(), "UPDATE x SET y = 1", result);
    EXPECT_EQ(result, "参数phoneNo不能为空");
}

TEST(InflateStream, AcceptsOnlyWholeGzipStreams) {
    auto text = qv::test::SqlText(200000);
    const std::string data(text.begin(), text.end());
    // The output limit defaults to 1 GiB, and window bits 31 ask for a gzip stream.
    auto inflate = [](const std::string& body, std::int64_t limit = std::int64_t{1} << 30) {
        platform::MemoryStream source;
        platform::MemoryStream dest;
        source.Write(body.data(), static_cast<std::int64_t>(body.size()));
        bool ok = service::InflateStream(source, dest, 31, limit);
        return std::make_pair(ok, std::string(dest.Bytes().begin(), dest.Bytes().end()));
    };
    auto good = inflate(qv::test::Deflate(data, 31));
    EXPECT_TRUE(good.first);
    EXPECT_EQ(good.second, data);

    const std::string gz = qv::test::Deflate(data, 31);
    EXPECT_FALSE(inflate(qv::test::Deflate(data, 15)).first) << "plain zlib is refused";
    EXPECT_FALSE(inflate(gz.substr(0, gz.size() / 2)).first) << "truncated";
    EXPECT_FALSE(inflate("not compressed at all").first);
    EXPECT_FALSE(inflate("").first);
    // The input inflates to far more than 1000 bytes, so the bound makes the call return false.
    EXPECT_FALSE(inflate(gz, 1000).first) << "past the output bound";
}

}  // namespace
