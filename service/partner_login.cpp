/*
 * Logs a partner in against a registration service and copies the first record of the reply into a
 * PartnerSession. PartnerLogin checks the trimmed inputs, posts the login JSON through
 * PostServiceRequest, and hands the reply text to ReadLoginReply. ReadLoginReply parses the
 * envelope, checks result, stores the token, parses data, checks the client version and fills the
 * remaining session fields. Every failure comes back as a kRefused outcome with a text to show.
 */
#include "service/partner_login.h"

#include <nlohmann/json.hpp>

#include "service/json_text.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/text.h"

namespace service {

// Written with kPlain escaping, so phone and password enter the inner JSON as typed, apart from
// quotes, backslashes and control characters.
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
    // Blanks typed around either value are dropped before the emptiness test and before sending,
    // so a phone of only spaces counts as empty.
    const std::string phone = Trim(phoneTyped);
    if (phone.empty()) return {LoginStatus::kPhoneEmpty, "手机号码不能为空"};
    const std::string password = Trim(passwordTyped);
    if (password.empty()) return {LoginStatus::kPasswordEmpty, "登录密码不能为空"};

    std::string reply;
    // The trimmed phone serves as both the phoneNo and the userId of the envelope.
    if (!PostServiceRequest(phone, phone, LoginRequestJson(phone, password), "PARTNER_MANGER", url,
                            kClientFrom, reply)) {
        // reply here holds the argument check's message or the transfer failure text.
        return {LoginStatus::kRefused, reply};
    }
    return ReadLoginReply(reply, session, url);
}

LoginOutcome ReadLoginReply(const std::string& reply, PartnerSession& session,
                            const std::string& url) {
    nlohmann::json parsed;
    if (JsonParse p = ParseJsonReply(reply, parsed); p != JsonParse::kOk) {
        // A plain-text refusal is shown as the service wrote it.
        const bool plainText = p == JsonParse::kNotJson && !reply.empty();
        return {LoginStatus::kRefused, plainText ? reply : JsonReplyError(p, url)};
    }
    // Compared as received: a blank around the marker is a failure.
    if (!SameTextIgnoreCase(JsonMemberText(parsed, "result"), kSuccess)) {
        const std::string msg = Trim(JsonMemberText(parsed, "msg"));
        // The only outcome with credentialsRefused set: the service answered, and its result was
        // not the success marker.
        return {LoginStatus::kRefused, msg.empty() ? "登录失败：服务未说明原因" : msg, true};
    }
    // Stored before the data and version checks, so a refusal below still leaves the token in
    // session.
    session.token = Trim(JsonMemberText(parsed, "token"));

    // "data" may be an embedded array or a string holding the array's text.
    const std::string dataText = Trim(JsonMemberText(parsed, "data"));
    nlohmann::json data;
    // An embedded array comes back from JsonMemberText as its written text and parses again, while
    // a string member yields its content. A missing data member gives empty text, which fails as
    // kNotJson and is reported through JsonReplyError.
    if (JsonParse p = ParseJsonReply(dataText, data); p != JsonParse::kOk) {
        const bool plainText = p == JsonParse::kNotJson && !dataText.empty();
        return {LoginStatus::kRefused, plainText ? dataText : JsonReplyError(p, url)};
    }
    if (!data.is_array() || data.empty()) {
        return {LoginStatus::kRefused, "登录失败：服务未返回合作伙伴资料"};
    }
    // Only the first record is read; any further entries are ignored.
    const nlohmann::json& record = data.front();
    if (!SameTextIgnoreCase(Trim(JsonMemberText(record, "ver_info")), kClientVersion)) {
        return {LoginStatus::kRefused, "请联系：" + Settings().servicePhoneNo + " 获取最新版本"};
    }
    session.user_phone = Trim(JsonMemberText(record, "user_phone"));
    session.user_name = Trim(JsonMemberText(record, "user_name"));
    session.p_user_phone = Trim(JsonMemberText(record, "p_user_phone"));
    session.fwq_ip = Trim(JsonMemberText(record, "fwq_ip"));
    session.can_reg_user_num = Trim(JsonMemberText(record, "can_reg_user_num"));
    session.reg_user_num = Trim(JsonMemberText(record, "reg_user_num"));
    session.can_add_mall_num = Trim(JsonMemberText(record, "can_add_mall_num"));
    session.add_mall_num = Trim(JsonMemberText(record, "add_mall_num"));
    session.can_add_mall = Trim(JsonMemberText(record, "can_add_mall"));
    session.can_chg_time = Trim(JsonMemberText(record, "can_chg_time"));
    session.comp_name = Trim(JsonMemberText(record, "comp_name"));
    session.main_url = Trim(JsonMemberText(record, "main_url"));
    session.oem_yn = Trim(JsonMemberText(record, "oem_yn"));
    session.shop_url_to_yn = Trim(JsonMemberText(record, "shop_url_to_yn"));
    session.shop_url = Trim(JsonMemberText(record, "shop_url"));
    return {LoginStatus::kLoggedIn, {}};
}

}  // namespace service
