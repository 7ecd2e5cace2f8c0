#pragma once

// The statements the store window sends to the merchant's server. The database name goes in
// unquoted, so every builder refuses (returns "") a name that is not a plain name; every other
// value enters as an SQL string literal.

#include <string>

namespace store {

inline constexpr const char* kFubei = "付呗";
inline constexpr const char* kSuixingfu = "随行付";

// The partner who makes a change: session values user_name and user_phone.
struct Changer {
    std::string name;
    std::string phone;
};

// Box texts as typed (written untrimmed).
struct FbAccount {
    std::string appId;      // edtFbAppId
    std::string appSecret;  // edtFbAppSecrt
    std::string mallId;     // edtFbMallId
    std::string userName;   // edtZhUserName
    std::string userPhone;  // edtZhUserPhone
    std::string memo;       // edtBzMemo
};

struct SxfAccount {
    std::string orgId;      // edtSxfOrgId
    std::string shId;       // edtSxfShId
    std::string userName;   // edtSxfLbXm
    std::string userPhone;  // edtSxfLbDh
    std::string memo;       // edtSxfMemo
};

std::string MallListSql(const std::string& db);
std::string ResetPasswordSql(const std::string& db, const std::string& password);

std::string FbAccountSql(const std::string& db, const std::string& mallId);
std::string SxfAccountSql(const std::string& db, const std::string& mallId);
std::string AccountExistsSql(const std::string& db, const std::string& provider,
                             const std::string& mallId);
std::string AccountInsertSql(const std::string& db, const std::string& provider,
                             const std::string& mallId, const std::string& creator);
// Clears the default mark on every provider's row of the store.
std::string ClearDefaultMarkSql(const std::string& db, const std::string& mallId,
                                const Changer& changer);
std::string FbAccountUpdateSql(const std::string& db, const std::string& mallId,
                               const FbAccount& account, const Changer& changer);
std::string SxfAccountUpdateSql(const std::string& db, const std::string& mallId,
                                const SxfAccount& account, const Changer& changer);

}  // namespace store
