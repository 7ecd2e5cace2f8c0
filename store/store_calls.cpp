/*
 * Builds the two service requests the store window posts, and runs the payment-account save as a
 * fixed order of steps that the caller supplies as callbacks. SavePaymentAccount asks steps.fetch
 * whether the provider's row exists, inserts one through steps.exec when none does, clears the
 * store's default marks, then runs the caller's update. It returns the first result that is
 * nullopt or is not the success text, unchanged, so the caller sees exactly what stopped the save.
 */
#include "store/store_calls.h"

#include "service/json_text.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/text.h"

namespace store {
namespace {

// Compared without regard to case, so any casing of the success text counts.
bool Succeeded(const std::string& result) {
    return service::SameTextIgnoreCase(result, service::kSuccess);
}

}  // namespace

std::string UserTokenJson(const std::string& merchantPhone) {
    return service::JsonObjectWriter(service::JsonEscape::kPlain)
        .Add("PHONE_NO", merchantPhone)
        .Text();
}

bool PostUserTokenRequest(const service::PartnerSession& session, const std::string& merchantPhone,
                          std::string& reply) {
    // The token request goes to the registration URL built from the partner session's fwq_ip, not
    // to the merchant's server that PostStoreRequest addresses.
    return service::PostServiceRequest(
        session.user_phone, "1001", UserTokenJson(merchantPhone), "GET_USER_TOKEN",
        service::CloudRegistrationUrl(session.fwq_ip), service::kClientFrom, reply);
}

bool PostStoreRequest(const std::string& merchantPhone, const std::string& merchantIp,
                      const std::string& json, std::string& reply) {
    return service::PostServiceRequest(merchantPhone, "1001", json, "MALL_MANGER",
                                       service::StoreServiceUrl(merchantIp), service::kClientFrom,
                                       reply);
}

std::optional<std::string> SavePaymentAccount(const std::string& db, const char* provider,
                                              const std::string& mallId, const Changer& changer,
                                              const std::string& updateSql,
                                              const AccountSaveSteps& steps) {
    int rows = 0;
    std::optional<std::string> result = steps.fetch(AccountExistsSql(db, provider, mallId), rows);
    if (!result || !Succeeded(*result)) return result;
    // rows is only meaningful after a successful fetch; zero means the row must exist before the
    // update below can touch it.
    if (rows == 0) {
        result = steps.exec(AccountInsertSql(db, provider, mallId, changer.name));
        if (!result || !Succeeded(*result)) return result;
    }
    // Runs even after a fresh insert: every row of the store drops its mark, and the update then
    // marks only this provider's row.
    result = steps.exec(ClearDefaultMarkSql(db, mallId, changer));
    if (!result || !Succeeded(*result)) return result;
    result = steps.exec(updateSql);
    if (!result || !Succeeded(*result)) return result;
    return AccountSavedMessage(provider);
}

std::string AccountSavedMessage(const char* provider) {
    // Compared by content; any provider other than kFubei reads as 随行付.
    return std::string(provider) == kFubei ? "修改付呗收款信息成功" : "修改随行付收款信息成功";
}

}  // namespace store
