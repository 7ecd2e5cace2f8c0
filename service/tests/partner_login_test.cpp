/*
 * Tests PartnerLogin, which posts a phone and password and fills a PartnerSession from the reply.
 * The first test checks that the data field works both as an embedded JSON array and as that
 * array's text inside a string. It also checks that fields are trimmed and that numbers become
 * text. The second test runs a table of bad replies and checks the status, the message, the token
 * kept, whether credentials were refused, and that no partner record is filled. It also covers a
 * blank phone and a blank password.
 */
#include "service/partner_login.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/settings.h"
#include "testsupport/http_test_server.h"

namespace {

using qv::test::HttpTestServer;
using qv::test::TestResponse;
using service::LoginStatus;

// One partner record as the service sends it; the numeric can_reg_user_num and the padded
// comp_name test conversion and trimming.
const char* const kRecord =
    R"({"ver_info":"20200829","user_phone":"13800000001","user_name":"华东代理",)"
    R"("p_user_phone":"13900000000","fwq_ip":"127.0.0.2","can_reg_user_num":10,)"
    R"("reg_user_num":"3","can_add_mall_num":"20","add_mall_num":"5","can_add_mall":"Y",)"
    R"("can_chg_time":"N","comp_name":" 华东公司 ","main_url":"http://a/b","oem_yn":"N"})";

// Every reply carries a padded msg and token, so the cases can check that both are trimmed.
std::string Reply(const std::string& result, const std::string& data) {
    return R"({"result":")" + result + R"(","msg":" 密码错误 ","token":" T0K3N ","data":)" + data +
           "}";
}

TEST(PartnerLogin, FillsTheSessionFromEitherFormOfData) {
    HttpTestServer server;
    const std::string array = std::string("[") + kRecord + "]";
    // An embedded array, and the same array's text inside a JSON string.
    for (const std::string& body : {array, nlohmann::json(array).dump()}) {
        server.SetHandler([&](const auto&) { return TestResponse{200, Reply("SUCESS", body)}; });
        service::PartnerSession session;
        auto outcome = service::PartnerLogin(" 13800000001 ", " pw ", session, server.Url("/r"));
        ASSERT_EQ(outcome.status, LoginStatus::kLoggedIn) << outcome.message;
        EXPECT_EQ(session.token, "T0K3N");
        EXPECT_EQ(session.user_phone, "13800000001");
        EXPECT_EQ(session.user_name, "华东代理");
        EXPECT_EQ(session.fwq_ip, "127.0.0.2");
        EXPECT_EQ(session.can_reg_user_num, "10");
        EXPECT_EQ(session.comp_name, "华东公司");
        // shop_url stays empty even though main_url is set in the record.
        EXPECT_EQ(session.shop_url, "");
    }
    // Trimmed phone in the envelope and in the request.
    EXPECT_NE(server.LastRequest().body.find(R"("PHONE_NO":"13800000001","USER_ID":"13800000001")"),
              std::string::npos);
}

TEST(PartnerLogin, StopsAtTheFirstFailingStep) {
    HttpTestServer server;
    service::ServiceSettings settings;
    settings.servicePhoneNo = "4008000000";
    service::ApplySettings(settings);
    struct Case {
        std::string reply;
        LoginStatus status;
        std::string message;
        std::string token;
        bool credentialsRefused = false;  // the service said no to the phone and password
    };
    const std::string record = std::string("[") + kRecord + "]";
    const std::string address = "服务器 127.0.0.1:" + std::to_string(server.Port());
    // A non-JSON body comes back as the message unchanged, while an empty body gets the error that
    // names the address.
    const Case cases[] = {
        {"not json", LoginStatus::kRefused, "not json", ""},
        {R"({"result":"fail"})", LoginStatus::kRefused, "登录失败：服务未说明原因", "", true},
        {"", LoginStatus::kRefused, address + " 的应答不是正确的 JSON", ""},
        {std::string(257, '[') + std::string(257, ']'), LoginStatus::kRefused,
         address + " 的应答嵌套超过 256 层", ""},
        {Reply("sucess", "\"" + std::string(300, '[') + "\""), LoginStatus::kRefused,
         address + " 的应答嵌套超过 256 层", "T0K3N"},
        {Reply("fail", record), LoginStatus::kRefused, "密码错误", "", true},
        {Reply(" sucess", record), LoginStatus::kRefused, "密码错误", "", true},
        {Reply("sucess", "\"{broken\""), LoginStatus::kRefused, "{broken", "T0K3N"},
        {Reply("sucess", "[]"), LoginStatus::kRefused, "登录失败：服务未返回合作伙伴资料", "T0K3N"},
        {Reply("sucess", R"([{"ver_info":"20200901"}])"), LoginStatus::kRefused,
         "请联系：4008000000 获取最新版本", "T0K3N"},
        {Reply("sucess", R"([{"user_phone":"1"}])"), LoginStatus::kRefused,
         "请联系：4008000000 获取最新版本", "T0K3N"},
    };
    for (const auto& c : cases) {
        server.SetHandler([&](const auto&) { return TestResponse{200, c.reply}; });
        service::PartnerSession session;
        auto outcome = service::PartnerLogin("1", "2", session, server.Url("/r"));
        EXPECT_EQ(outcome.status, c.status) << c.reply;
        EXPECT_EQ(outcome.message, c.message) << c.reply;
        EXPECT_EQ(session.token, c.token) << c.reply;
        EXPECT_EQ(outcome.credentialsRefused, c.credentialsRefused) << c.reply;
        // No case fills user_phone, so the partner record is written only after every check
        // passes.
        EXPECT_EQ(session.user_phone, "") << c.reply;
    }
    service::PartnerSession session;
    EXPECT_EQ(service::PartnerLogin(" ", "x", session, server.Url()).status,
              LoginStatus::kPhoneEmpty);
    EXPECT_EQ(service::PartnerLogin("1", "  ", session, server.Url()).message, "登录密码不能为空");
    service::ApplySettings(service::ServiceSettings{});
}

}  // namespace
