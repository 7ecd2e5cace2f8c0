#include "service/partner_login.h"

#include <nlohmann/json.hpp>

#include "service/json_text.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/text.h"

namespace service {
namespace {

// A member as text: strings as they are, other scalars as written, missing or null as empty.
std::string MemberText(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

}  // namespace

std::string LoginRequestJson(const std::string& phone, const std::string& password) {
    return JsonObjectWriter(JsonEscape::kPlain)
        .Add("OPER", "LOGIN")
        .Add("USER_PHONE", phone)
        .Add("USER_PSW", password)
        .Text();
}

LoginOutcome PartnerLogin(const std::string& phone, const std::string& password,
                          PartnerSession& session) {
    return PartnerLogin(phone, password, session, RegistrationServiceUrl());
}

LoginOutcome PartnerLogin(const std::string& phoneTyped, const std::string& passwordTyped,
                          PartnerSession& session, const std::string& url) {
    const std::string phone = Trim(phoneTyped);
    if (phone.empty()) return {LoginStatus::kPhoneEmpty, "手机号码不能为空"};
    const std::string password = Trim(passwordTyped);
    if (password.empty()) return {LoginStatus::kPasswordEmpty, "登录密码不能为空"};

    std::string reply;
    if (!PostServiceRequest(phone, phone, LoginRequestJson(phone, password), "PARTNER_MANGER", url,
                            kClientFrom, reply)) {
        return {LoginStatus::kRefused, reply};
    }
    nlohmann::json parsed;
    if (JsonParse p = ParseJsonReply(reply, parsed); p != JsonParse::kOk) {
        // A plain-text refusal is shown as the service wrote it.
        const bool plainText = p == JsonParse::kNotJson && !reply.empty();
        return {LoginStatus::kRefused, plainText ? reply : JsonReplyError(p, url)};
    }
    // Compared as received: a blank around the marker is a failure.
    if (!SameTextIgnoreCase(MemberText(parsed, "result"), kSuccess)) {
        const std::string msg = Trim(MemberText(parsed, "msg"));
        return {LoginStatus::kRefused, msg.empty() ? "登录失败：服务未说明原因" : msg};
    }
    session.token = Trim(MemberText(parsed, "token"));

    // "data" may be an embedded array or a string holding the array's text.
    const std::string dataText = Trim(MemberText(parsed, "data"));
    nlohmann::json data;
    if (JsonParse p = ParseJsonReply(dataText, data); p != JsonParse::kOk) {
        const bool plainText = p == JsonParse::kNotJson && !dataText.empty();
        return {LoginStatus::kRefused, plainText ? dataText : JsonReplyError(p, url)};
    }
    if (!data.is_array() || data.empty()) {
        return {LoginStatus::kRefused, "登录失败：服务未返回合作伙伴资料"};
    }
    const nlohmann::json& record = data.front();
    if (!SameTextIgnoreCase(Trim(MemberText(record, "ver_info")), kClientVersion)) {
        return {LoginStatus::kRefused, "请联系：" + Settings().servicePhoneNo + " 获取最新版本"};
    }
    session.user_phone = Trim(MemberText(record, "user_phone"));
    session.user_name = Trim(MemberText(record, "user_name"));
    session.p_user_phone = Trim(MemberText(record, "p_user_phone"));
    session.fwq_ip = Trim(MemberText(record, "fwq_ip"));
    session.can_reg_user_num = Trim(MemberText(record, "can_reg_user_num"));
    session.reg_user_num = Trim(MemberText(record, "reg_user_num"));
    session.can_add_mall_num = Trim(MemberText(record, "can_add_mall_num"));
    session.add_mall_num = Trim(MemberText(record, "add_mall_num"));
    session.can_add_mall = Trim(MemberText(record, "can_add_mall"));
    session.can_chg_time = Trim(MemberText(record, "can_chg_time"));
    session.comp_name = Trim(MemberText(record, "comp_name"));
    session.main_url = Trim(MemberText(record, "main_url"));
    session.oem_yn = Trim(MemberText(record, "oem_yn"));
    session.shop_url_to_yn = Trim(MemberText(record, "shop_url_to_yn"));
    session.shop_url = Trim(MemberText(record, "shop_url"));
    return {LoginStatus::kLoggedIn, {}};
}

}  // namespace service
