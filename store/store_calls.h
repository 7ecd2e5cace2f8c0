#pragma once

// The requests the store window sends, as it sends them, and the order of the payment-account
// save. The window and the bulk import both go through these, so that an imported store or
// account reaches the merchant's server exactly as a typed one.

#include <functional>
#include <optional>
#include <string>

#include "service/partner_login.h"
#include "store/store_statements.h"

namespace store {

// GET_USER_TOKEN's object: the merchant's phone as given.
std::string UserTokenJson(const std::string& merchantPhone);

// GET_USER_TOKEN at the partner's server: true when the POST completed, with the reply.
bool PostUserTokenRequest(const service::PartnerSession& session, const std::string& merchantPhone,
                          std::string& reply);

// MALL_MANGER with json (StoreRequestJson) at the store service of the merchant's server.
bool PostStoreRequest(const std::string& merchantPhone, const std::string& merchantIp,
                      const std::string& json, std::string& reply);

// The steps of a payment-account save. Each runs one request and gives its result ("sucess"
// or the text to show); nullopt when the caller stops, so that nothing more is sent.
struct AccountSaveSteps {
    // A SELECT at the merchant's data service; rows is set when it succeeded.
    std::function<std::optional<std::string>(const std::string& sql, int& rows)> fetch;
    // A statement at the merchant's registration service.
    std::function<std::optional<std::string>(const std::string& sql)> exec;
};

// The tab's 保存 after its checks: is there a row of provider for the store, else insert one;
// clear the default mark on all of the store's rows; write updateSql. Each step is its own
// request and the first failure ends the save. The text to show; nullopt when stopped.
std::optional<std::string> SavePaymentAccount(const std::string& db, const char* provider,
                                              const std::string& mallId, const Changer& changer,
                                              const std::string& updateSql,
                                              const AccountSaveSteps& steps);

// What a completed save says: "修改付呗收款信息成功" or "修改随行付收款信息成功".
std::string AccountSavedMessage(const char* provider);

}  // namespace store
