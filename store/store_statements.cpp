/*
 * Builds the SQL Server statements for the store list, the 1001 password reset, and the
 * payment-account reads and writes, all against tables of the database db. Each public builder
 * first checks db and returns "" when the check fails; db then goes in bare, while every other
 * value goes through SqlLiteral. The account writes share ChangeStamp, which records the changer,
 * the time from getdate(), the default mark and the client tag. They also share ProviderRow, which
 * narrows a statement to one provider's row of one store.
 */
#include "store/store_statements.h"

#include "service/settings.h"
#include "service/sql_text.h"

namespace store {
namespace {

using service::SqlLiteral;

// The name check every builder runs before it touches db.
bool Safe(const std::string& db) {
    return service::IsSafeSqlName(db);
}

std::string AccountTable(const std::string& db) {
    // A three-part name with db unbracketed, which is why db must pass the name check first.
    return db + ".[dbo].[online_skzh_info]";
}

// Who changed the row and when, and its default mark: in both updates.
std::string ChangeStamp(const Changer& changer, const char* mark) {
    // Ends the SET list in both updates, with no leading or trailing comma of its own. mark is "否"
    // in ClearDefaultMarkSql and "是" in the provider updates.
    return "[chg_time] = getdate() , [chg_person] = " + SqlLiteral(changer.name) +
           ", [chg_person_phone] = " + SqlLiteral(changer.phone) + ",mr_mark=" + SqlLiteral(mark) +
           ",t_from=" + SqlLiteral(service::kClientFrom);
}

std::string ProviderRow(const std::string& provider, const std::string& mallId) {
    // Begins with a space and WHERE so that it can follow a SET list directly; it matches rows by
    // both provider and store.
    return " WHERE [zh_name] =" + SqlLiteral(provider) + " and [mall_id] = " + SqlLiteral(mallId);
}

}  // namespace

std::string MallListSql(const std::string& db) {
    if (!Safe(db)) return {};
    // The grid binds its columns to these fields by name.
    return "SELECT  [mall_id], [mall_name], [fy_money], [stop_time],[zb_xf_yn], [state] FROM " +
           db + ".[dbo].[mall_info]";
}

std::string ResetPasswordSql(const std::string& db, const std::string& password) {
    if (!Safe(db)) return {};
    // The user id is the fixed literal "1001", so only that account's password changes.
    return "UPDATE " + db + ".[dbo].[user_info] SET [user_psw]  = " + SqlLiteral(password) +
           " WHERE [user_id] = " + SqlLiteral("1001");
}

std::string FbAccountSql(const std::string& db, const std::string& mallId) {
    if (!Safe(db)) return {};
    // mr_mark beside the account: the tabs say which provider is the default.
    return "SELECT [zh_user_name],[zh_user_phone],[app_id], [app_secret],[app_mall_id],"
           "[user_memo],[mr_mark] FROM " +
           db + ".dbo.online_skzh_info where [zh_name]=" + SqlLiteral(kFubei) +
           " and [mall_id]=" + SqlLiteral(mallId);
}

std::string SxfAccountSql(const std::string& db, const std::string& mallId) {
    if (!Safe(db)) return {};
    // The same table and filter as the 付呗 read, for the kSuixingfu row.
    return "SELECT [zh_user_name],[zh_user_phone],[app_id],[app_mall_id],[user_memo],[mr_mark] "
           "FROM " +
           db + ".dbo.online_skzh_info where [zh_name]=" + SqlLiteral(kSuixingfu) +
           " and [mall_id]=" + SqlLiteral(mallId);
}

std::string AccountExistsSql(const std::string& db, const std::string& provider,
                             const std::string& mallId) {
    if (!Safe(db)) return {};
    // TOP 1 because only whether a row exists matters; the caller counts the rows and inserts when
    // there are none.
    return "SELECT TOP 1 zh_name from " + AccountTable(db) + ProviderRow(provider, mallId);
}

std::string AccountInsertSql(const std::string& db, const std::string& provider,
                             const std::string& mallId, const std::string& creator) {
    if (!Safe(db)) return {};
    // Inserts only the key columns, the creator and the creation time; the account columns are
    // filled by the update that follows in the save.
    return "insert into " + AccountTable(db) +
           " ([zh_name], [mall_id],[creat_person],[creat_time]) VALUES (" + SqlLiteral(provider) +
           "," + SqlLiteral(mallId) + "," + SqlLiteral(creator) + ",getdate())";
}

std::string ClearDefaultMarkSql(const std::string& db, const std::string& mallId,
                                const Changer& changer) {
    if (!Safe(db)) return {};
    // Only mall_id narrows this update, so every provider's row of the store gets mark 否 and a
    // fresh change stamp.
    return "UPDATE " + AccountTable(db) + " SET " + ChangeStamp(changer, "否") +
           " WHERE  [mall_id] = " + SqlLiteral(mallId);
}

std::string FbAccountUpdateSql(const std::string& db, const std::string& mallId, const FbAccount& a,
                               const Changer& changer) {
    if (!Safe(db)) return {};
    // Sets the 付呗 boxes and then the change stamp with mark 是, on the kFubei row of the store
    // only.
    return "UPDATE " + AccountTable(db) + " SET " + "[app_id] = " + SqlLiteral(a.appId) +
           ", [app_secret] = " + SqlLiteral(a.appSecret) +
           ", [app_mall_id] = " + SqlLiteral(a.mallId) +
           ",[zh_user_name]=" + SqlLiteral(a.userName) +
           ",[zh_user_phone]=" + SqlLiteral(a.userPhone) + ", [user_memo] = " + SqlLiteral(a.memo) +
           ", " + ChangeStamp(changer, "是") + ProviderRow(kFubei, mallId);
}

std::string SxfAccountUpdateSql(const std::string& db, const std::string& mallId,
                                const SxfAccount& a, const Changer& changer) {
    if (!Safe(db)) return {};
    // orgId goes into app_id and shId into app_mall_id, the columns the 付呗 update fills from appId
    // and mallId; SxfAccountSql reads them back into the same boxes.
    return "UPDATE " + AccountTable(db) + " SET " + "[app_id] = " + SqlLiteral(a.orgId) +
           ", [app_mall_id] = " + SqlLiteral(a.shId) + ",[zh_user_name]=" + SqlLiteral(a.userName) +
           ",[zh_user_phone]=" + SqlLiteral(a.userPhone) + ", [user_memo] = " + SqlLiteral(a.memo) +
           ", " + ChangeStamp(changer, "是") + ProviderRow(kSuixingfu, mallId);
}

}  // namespace store
