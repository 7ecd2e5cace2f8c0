#pragma once

// The partner login against the central registration service, and the session it fills.

#include <string>

namespace service {

// Sixteen text values named after the login reply's members, kept from a successful login to
// the end of the run.
struct PartnerSession {
    std::string user_phone;
    std::string token;
    std::string user_name;
    std::string p_user_phone;
    std::string fwq_ip;
    std::string can_reg_user_num;
    std::string reg_user_num;
    std::string can_add_mall_num;
    std::string add_mall_num;
    std::string can_add_mall;
    std::string can_chg_time;
    std::string comp_name;
    std::string main_url;
    std::string oem_yn;
    std::string shop_url_to_yn;
    std::string shop_url;
};

enum class LoginStatus {
    kLoggedIn,
    kPhoneEmpty,     // nothing sent; the phone box wants the focus
    kPasswordEmpty,  // nothing sent; the password box wants the focus
    kRefused,        // message says why; session.token may already be set
};

struct LoginOutcome {
    LoginStatus status = LoginStatus::kRefused;
    std::string message;  // the text to show; empty when logged in
    // The service answered that the phone and password do not open an account (not a failed
    // connection, an unreadable reply or a later check).
    bool credentialsRefused = false;
};

// The login request's JSON text.
std::string LoginRequestJson(const std::string& phone, const std::string& password);

// Runs the login against the registration service at url (the central one unless given):
// checks, request, reply, version check, session values. The token is stored in session as
// soon as the service accepts the credentials, before the later checks.
LoginOutcome PartnerLogin(const std::string& phone, const std::string& password,
                          PartnerSession& session, const std::string& url);
LoginOutcome PartnerLogin(const std::string& phone, const std::string& password,
                          PartnerSession& session);

// The reply part of PartnerLogin: the service's reply text read into session, url naming the
// service in failure texts.
LoginOutcome ReadLoginReply(const std::string& reply, PartnerSession& session,
                            const std::string& url);

}  // namespace service
