#pragma once

// The records a write changes, read back from the cloud as the windows read them: a merchant
// from the merchant list, a merchant's stores, a store's payment account. Used to find out
// what became of a write that got no answer, and to know a record before it is changed.

#include <map>
#include <optional>
#include <string>

#include "service/partner_login.h"

namespace reconcile {

// A merchant as the merchant list gives it to the partner.
struct MerchantRecord {
    std::string phone;
    std::string name;     // mall_name (门店名称)
    std::string contact;  // user_name (联系人名)
    std::string ip;       // its server
    std::string dbName;
};

// A store as the store list shows it (fee with two decimals, expiry as YYYY-MM-DD hh:mm:ss).
struct StoreRecord {
    std::string name;
    std::string fee;
    std::string stopTime;
};

// What was read, or why it could not be: found false with an empty error when the record is
// not there.
template <typename T>
struct ReadBack {
    bool found = false;
    std::string error;
    T record{};
};

ReadBack<MerchantRecord> ReadMerchant(const service::PartnerSession& session,
                                      const std::string& phone);

// The merchant's stores by code.
ReadBack<std::map<std::string, StoreRecord>> ReadStores(const MerchantRecord& merchant);

// The owner's name (zh_user_name) of the store's account with the provider (付呗 or 随行付).
ReadBack<std::string> ReadAccountOwner(const MerchantRecord& merchant, const std::string& provider,
                                       const std::string& mallId);

// The update flag (db_ver) of a cloud server's user list, which its reset sets to 0.
ReadBack<long long> ReadUpdateFlag(const std::string& address, const std::string& phone);

}  // namespace reconcile
