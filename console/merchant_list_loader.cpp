/*
 * Builds the merchant list statement and runs a whole load through the supplied steps, calling
 * steps.fetch for each page in turn. LoadMerchants fetches the requested page, reads the totals
 * from the TP and TR fields of its first row and shows the page. With loadAll and a Yes, it then
 * fetches and appends every later page. Failures end the load with a message rather than an
 * exception, and MerchantCounterText turns the result into the counter label.
 */
#include "console/merchant_list_loader.h"

#include <exception>

#include "service/sql_text.h"
#include "service/text.h"

namespace console {
namespace {

bool IsSuccess(const std::string& msg) {
    return service::SameTextIgnoreCase(msg, service::kSuccess);
}

}  // namespace

std::string MerchantListSql(const std::string& selectList, const std::string& partnerPhone,
                            const std::string& searchText, bool fuzzy) {
    using service::SqlLiteral;
    // The partner sees merchants opened under its own phone or whose p_user_phone is that phone;
    // isnull makes a null p_user_phone compare as empty.
    std::string sql = "select " + selectList + " from " + kMerchantView +
                      "  where ([partner_phone] = " + SqlLiteral(partnerPhone) +
                      " or isnull([p_user_phone],'')=" + SqlLiteral(partnerPhone) + ")";
    // Emptiness is tested before trimming, so text of only spaces still adds a clause, using the
    // trimmed empty text.
    if (!searchText.empty()) {
        const std::string t = service::Trim(searchText);
        if (fuzzy) {
            const std::string like = SqlLiteral("%" + t + "%");
            sql += " and (user_phone like " + like + " or user_name like " + like +
                   " or mall_name like " + like + ")";
        } else {
            const std::string exact = SqlLiteral(t);
            sql += " and (user_phone = " + exact + " or user_name = " + exact +
                   " or mall_name = " + exact + ")";
        }
    }
    return sql;
}

MerchantListResult LoadMerchants(int page, bool loadAll, platform::ClientDataSet& dataSet,
                                 const MerchantListSteps& steps) {
    MerchantListResult result;
    result.nowPage = page;
    try {
        std::string msg = steps.fetch(page, dataSet);
        // Any answer other than the success text, compared without regard to letter case, is a
        // failure and is reported as it came.
        if (!IsSuccess(msg)) {
            result.messages.push_back(msg);
            return result;
        }
        result.fetched = true;
        // An empty page counts as a success with no rows: page 1, totals left empty.
        if (dataSet.IsEmpty()) {
            result.nowPage = 1;
            return result;
        }
        result.rowsFound = dataSet.RecordCount();
        dataSet.First();
        // Both total fields must be present. The first one missing ends the load, with its name
        // appended to the missing-field text.
        for (const char* name : {"TP", "TR"}) {
            if (!dataSet.FindField(name)) {
                result.messages.push_back(std::string(service::kMissingFieldText) + name);
                return result;
            }
        }
        result.totalPage = dataSet.FieldByName("TP").AsInteger();
        result.totalRows = dataSet.FieldByName("TR").AsString();
        result.totalPages = dataSet.FieldByName("TP").AsString();
        std::string shown = steps.show(dataSet, false);
        if (shown != "1") {
            result.messages.push_back(shown);
            return result;
        }
        if (!loadAll) return result;

        if (!steps.askLoadAll()) {
            result.pagingChecked = true;
            return result;
        }
        result.allLoaded = true;
        // Example: page 1, TP 4 and a Yes fetch pages 2 to 4, each appended, and nowPage ends at
        // 4. A failure at page 3 leaves pages 1 and 2 shown, with nowPage 2.
        for (int p = page + 1; p <= result.totalPage; ++p) {
            if (steps.progress) steps.progress(p, result.totalPage);
            msg = steps.fetch(p, dataSet);
            if (!IsSuccess(msg)) {
                result.messages.push_back(msg);
                return result;
            }
            shown = steps.show(dataSet, true);
            if (shown != "1") {
                result.messages.push_back(shown);
                return result;
            }
            result.nowPage = p;
        }
    } catch (const std::exception& e) {
        result.messages.push_back(e.what());
    }
    return result;
}

std::string MerchantCounterText(const MerchantListResult& result) {
    // Example: TR "37" and TP "4" give 共：37 条，4 页.
    if (!result.fetched || result.rowsFound == 0) return "共：0 条";
    return "共：" + result.totalRows + " 条，" + result.totalPages + " 页";
}

}  // namespace console
