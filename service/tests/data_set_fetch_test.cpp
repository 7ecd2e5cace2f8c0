/*
 * Tests FetchDataSet against a local server that answers with a gzip-compressed data packet saved
 * from a ClientDataSet. The first test checks both how the reply is loaded and the exact request
 * body. That body is a JSON envelope whose POST_JSON is Base64 of the query parameters, each
 * trimmed. The second test walks every failure path and checks two things: the message text, and
 * that a failed fetch leaves the data set as the last good fetch loaded it. The last test checks
 * that a packet with no rows still defines its columns.
 */
#include "service/data_set_fetch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/memory_stream.h"
#include "testsupport/base64.h"
#include "testsupport/deflate.h"
#include "testsupport/http_test_server.h"

namespace {

using qv::test::HttpTestServer;
using qv::test::TestResponse;

// A merchant page as the data service sends it: two columns plus TR and TP.
std::string MerchantPacket(int rows) {
    platform::ClientDataSet ds;
    ds.FieldDefs() = {{"user_phone", platform::FieldType::kString, 20},
                      {"user_name", platform::FieldType::kString, 50},
                      {"TR", platform::FieldType::kInteger},
                      {"TP", platform::FieldType::kInteger}};
    ds.CreateDataSet();
    for (int i = 0; i < rows; ++i) {
        ds.Append();
        ds.FieldByName("user_phone").SetAsString("1380000000" + std::to_string(i));
        ds.FieldByName("user_name").SetAsString("商户" + std::to_string(i));
        // TR holds the packet's row count and TP is always 1.
        ds.FieldByName("TR").SetAsInteger(rows);
        ds.FieldByName("TP").SetAsInteger(1);
        ds.Post();
    }
    platform::MemoryStream stream;
    ds.SaveToStream(stream);
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

TEST(FetchDataSet, SendsTheGetCdsBodyAndLoadsTheReply) {
    HttpTestServer server;
    server.SetHandler([](const auto&) {
        // Window bits 31 give a gzip-wrapped stream; the failure cases show that plain zlib (15)
        // is refused.
        return TestResponse{200, qv::test::Deflate(MerchantPacket(3), 31),
                            "application/octet-stream"};
    });
    platform::ClientDataSet ds;
    // This index is defined only to check that loading the reply removes it.
    ds.IndexDefs().Add("byName", "user_name");
    std::string msg;
    service::FetchDataSet(" jwGetCds ", server.Url("/qvSellGetDataApi.asq"),
                          " SELECT * FROM v_user_list WHERE user_name LIKE '%\"\\%' ", ds, "Y",
                          " 2 ", " 50 ", " creat_time desc ", msg);
    ASSERT_EQ(msg, "sucess");
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.IndexDefs().Count(), 0);
    ds.First();
    EXPECT_EQ(ds.FieldByName("user_name").AsString(), "商户0");
    EXPECT_EQ(ds.FieldByName("TR").AsInteger(), 3);

    const std::string body = server.LastRequest().body;
    const std::string prefix = R"({"METHOD_NAME":"GET_CDS","POST_JSON":")";
    // rfind at position 0 serves as a starts-with test.
    ASSERT_EQ(body.rfind(prefix, 0), 0u) << body;
    const auto end = body.find('"', prefix.size());
    EXPECT_EQ(body.substr(end), R"(","PHONE_NO":"jwGetCds"})");
    // The SQL keeps its quote and backslash, escaped once by JSON. Every argument loses its
    // leading and trailing spaces, and PHONE_NO in the envelope carries the trimmed first
    // argument.
    EXPECT_EQ(qv::test::Base64Decode(body.substr(prefix.size(), end - prefix.size())),
              R"({"SQL_STR":"SELECT * FROM v_user_list WHERE user_name LIKE '%\"\\%'",)"
              R"("FY_YN":"Y","NOW_PAGE":"2","PAGE_SIZE":"50","ORDER_BY":"creat_time desc"})");
}

TEST(FetchDataSet, EveryFailureHasItsText) {
    HttpTestServer server;
    platform::ClientDataSet ds;
    std::string msg;
    server.SetHandler([](const auto&) {
        return TestResponse{200, qv::test::Deflate(MerchantPacket(1), 31)};
    });
    service::FetchDataSet("p", server.Url(), "SELECT 1", ds, "N", "1", "1", "getdate()", msg);
    // A first good fetch gives the data set one record, which every failing case below must leave
    // in place.
    ASSERT_EQ(msg, "sucess");

    struct Case {
        int status;
        std::string reply;
        std::string message;
    };
    const std::string longText(300, 'x');
    const Case cases[] = {
        {200, qv::test::Deflate(MerchantPacket(2), 15),
         "解压数据失败"},  // zlib without the gzip wrapper
        {200, "<html>500</html>", "解压数据失败"},
        {200, "", "解压数据失败"},
        {200, qv::test::Deflate("not a data packet", 31), "查询数据失败："},
        // A refusal says what the server said, whatever the body would have unpacked to.
        {500, "<html>500</html>", "服务器答复 HTTP 500：<html>500</html>"},
        {500, "", "服务器答复 HTTP 500"},
        {500, qv::test::Deflate(MerchantPacket(2), 31), "服务器答复 HTTP 500"},
        {400, R"({"result":"fail","msg":"只能执行查询语句"})",
         "服务器答复 HTTP 400：只能执行查询语句"},
        {302, "Moved", "服务器答复 HTTP 302：Moved"},
        {400, longText, "服务器答复 HTTP 400：" + longText.substr(0, 200) + "…"},
    };
    for (const auto& c : cases) {
        server.SetHandler([&](const auto&) { return TestResponse{c.status, c.reply}; });
        service::FetchDataSet("p", server.Url(), "SELECT 1", ds, "N", "1", "1", "getdate()", msg);
        // For 200 replies only the message prefix is fixed, since the loader's own error text may
        // follow it.
        if (c.status == 200) {
            EXPECT_EQ(msg.rfind(c.message, 0), 0u) << msg;
        } else {
            EXPECT_EQ(msg, c.message);
        }
        EXPECT_EQ(ds.RecordCount(), 1) << "the data set keeps what it held";
    }
    // A port with no listener fails at connect, and the message names the address.
    service::FetchDataSet("p", qv::test::UnusedLocalUrl(), "SELECT 1", ds, "N", "1", "1", "x", msg);
    EXPECT_EQ(msg.rfind("查询数据失败：无法连接服务器 127.0.0.1:", 0), 0u) << msg;

    const auto sent = server.Requests().size();
    service::FetchDataSet("p", "", "SELECT 1", ds, "N", "1", "1", "x", msg);
    EXPECT_EQ(msg, "请求地址不能为空");
    service::FetchDataSet("p", server.Url(), "", ds, "N", "1", "1", "x", msg);
    EXPECT_EQ(msg, "查询语句不能为空");
    // An empty URL or empty SQL is refused before any request is sent.
    EXPECT_EQ(server.Requests().size(), sent);
}

TEST(FetchDataSet, AnEmptyResultLoadsItsColumns) {
    HttpTestServer server;
    server.SetHandler([](const auto&) {
        return TestResponse{200, qv::test::Deflate(MerchantPacket(0), 31)};
    });
    platform::ClientDataSet ds;
    std::string msg;
    service::FetchDataSet("p", server.Url(), "SELECT 1", ds, "N", "1", "1", "getdate()", msg);
    EXPECT_EQ(msg, "sucess");
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.FieldCount(), 4);
}

}  // namespace
