/*
 * Reads merchant, store, payment-account and update-flag records back from the cloud. Each reader
 * builds SQL, runs it through Fetch into a ClientDataSet, and turns fields into trimmed text. Each
 * returns a ReadBack: error is set when the SQL or the fetch fails, found stays false with no
 * error when no row matches, and otherwise found is set with the record. The merchant query goes
 * to the data service under a fixed caller string. The other readers go to the server URL built
 * from a MerchantRecord's ip, under its phone, and use its dbName.
 */
#include "reconcile/cloud_records.h"

#include <cstdio>

#include "console/merchant_list_loader.h"
#include "platform/client_dataset.h"
#include "service/data_set_fetch.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "service/text.h"
#include "store/store_statements.h"

namespace reconcile {
namespace {

// A missing or null field reads as empty text, so callers can compare blanks without separate
// checks.
std::string FieldText(platform::ClientDataSet& ds, const char* name) {
    platform::Field* f = ds.FindField(name);
    return f && !f->IsNull() ? service::Trim(f->AsString()) : std::string();
}

// Fetches sql; the failure text, or nothing.
std::optional<std::string> Fetch(const std::string& phone, const std::string& url,
                                 const std::string& sql, platform::ClientDataSet& ds) {
    std::string msg;
    service::FetchDataSet(phone, url, sql, ds, "N", "1", "1", "getdate()", msg);
    // Success is judged only by the message, compared with kSuccess ignoring case; a failure with
    // an empty message gets a fixed failure text.
    if (service::SameTextIgnoreCase(msg, service::kSuccess)) return std::nullopt;
    return msg.empty() ? std::string("读取失败") : msg;
}

std::string AmountText(platform::Field& field) {
    char text[64];
    // Formats through a double to two decimals, so 12.5 becomes "12.50", as the store list shows
    // it.
    std::snprintf(text, sizeof text, "%.2f", field.AsCurrency().ToDouble());
    return text;
}

std::string TimeText(platform::Field& field) {
    const platform::TimeStamp ts = field.AsTimeStamp();
    int year = 0;
    unsigned month = 0, day = 0;
    platform::DayToDate(ts.date, year, month, day);
    // ts.time is divided into whole seconds; for example 45296000 gives 45296 s, shown as 12:34:56
    // (45296/3600 = 12, 754 % 60 = 34, % 60 = 56).
    const int seconds = static_cast<int>(ts.time / 1000);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d", year, month, day,
                  seconds / 3600, seconds / 60 % 60, seconds % 60);
    return out;
}

}  // namespace

ReadBack<MerchantRecord> ReadMerchant(const service::PartnerSession& session,
                                      const std::string& phone) {
    ReadBack<MerchantRecord> read;
    platform::ClientDataSet ds;
    const std::string sql = console::MerchantListSql(
        "user_phone, mall_name, user_name, user_ip, db_name", session.user_phone, phone, false);
    if (auto failure = Fetch("jwGetCds", service::DataServiceUrl(), sql, ds)) {
        read.error = *failure;
        return read;
    }
    // No rows means not found, with no error.
    if (ds.IsEmpty()) return read;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        // Rows whose trimmed phone differs from the trimmed request are skipped, and the first
        // match wins.
        if (FieldText(ds, "user_phone") != service::Trim(phone)) continue;
        read.found = true;
        read.record = {FieldText(ds, "user_phone"), FieldText(ds, "mall_name"),
                       FieldText(ds, "user_name"), FieldText(ds, "user_ip"),
                       FieldText(ds, "db_name")};
        break;
    }
    return read;
}

ReadBack<std::map<std::string, StoreRecord>> ReadStores(const MerchantRecord& merchant) {
    ReadBack<std::map<std::string, StoreRecord>> read;
    const std::string sql = store::MallListSql(merchant.dbName);
    // Empty SQL means the database name was rejected, so it is reported without any fetch.
    if (sql.empty()) {
        read.error = "数据库名不正确：" + merchant.dbName;
        return read;
    }
    platform::ClientDataSet ds;
    if (auto failure = Fetch(merchant.phone, service::CloudDataUrl(merchant.ip), sql, ds)) {
        read.error = *failure;
        return read;
    }
    // Found is set even when there are no stores, so an empty map is a valid answer, unlike a
    // failed fetch.
    read.found = true;
    if (ds.IsEmpty()) return read;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        StoreRecord store;
        store.name = FieldText(ds, "mall_name");
        try {
            // If a conversion throws, later values are skipped: a fee already set is kept, but the
            // stop time stays empty.
            if (platform::Field* fee = ds.FindField("fy_money"); fee && !fee->IsNull())
                store.fee = AmountText(*fee);
            if (platform::Field* stop = ds.FindField("stop_time"); stop && !stop->IsNull())
                store.stopTime = TimeText(*stop);
        } catch (const platform::EDatabaseError&) {
            // A value that is no amount or time is left out of the comparison.
        }
        // Keyed by trimmed mall_id, so duplicate ids keep the last row, and a missing id maps to
        // the empty key.
        read.record[FieldText(ds, "mall_id")] = store;
    }
    return read;
}

ReadBack<std::string> ReadAccountOwner(const MerchantRecord& merchant, const std::string& provider,
                                       const std::string& mallId) {
    ReadBack<std::string> read;
    // Any provider other than kFubei uses the SxfAccountSql query.
    const std::string sql = provider == store::kFubei
                                ? store::FbAccountSql(merchant.dbName, mallId)
                                : store::SxfAccountSql(merchant.dbName, mallId);
    if (sql.empty()) {
        read.error = "数据库名不正确：" + merchant.dbName;
        return read;
    }
    platform::ClientDataSet ds;
    if (auto failure = Fetch(merchant.phone, service::CloudDataUrl(merchant.ip), sql, ds)) {
        read.error = *failure;
        return read;
    }
    if (ds.IsEmpty()) return read;
    // Only the first row is read; any further rows are ignored.
    ds.First();
    read.found = true;
    read.record = FieldText(ds, "zh_user_name");
    return read;
}

ReadBack<long long> ReadUpdateFlag(const std::string& address, const std::string& phone) {
    ReadBack<long long> read;
    platform::ClientDataSet ds;
    if (auto failure =
            Fetch(phone, service::CloudDataUrl(address),
                  "SELECT db_ver FROM [qvUserList].[dbo].[db_ver_info] WHERE id = 1", ds)) {
        read.error = *failure;
        return read;
    }
    if (ds.IsEmpty()) return read;
    ds.First();
    const std::string text = FieldText(ds, "db_ver");
    // Only plain digits pass, so a sign, inner space or decimal point is reported as an error
    // instead of being partly parsed by stoll.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        read.error = "更新标志不是数字：" + text;
        return read;
    }
    read.found = true;
    read.record = std::stoll(text);
    return read;
}

}  // namespace reconcile
