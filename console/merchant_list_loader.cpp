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
    std::string sql = "select " + selectList + " from " + kMerchantView +
                      "  where ([partner_phone] = " + SqlLiteral(partnerPhone) +
                      " or isnull([p_user_phone],'')=" + SqlLiteral(partnerPhone) + ")";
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

MerchantListLoad::MerchantListLoad(int page, bool loadAll)
    : first_(page), loadAll_(loadAll), next_(page) {
    result_.nowPage = page;
}

void MerchantListLoad::Take(const std::string& msg, platform::ClientDataSet& dataSet,
                            const MerchantListSteps& steps) {
    if (!next_) return;
    try {
        TakePage(msg, dataSet, steps);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}

void MerchantListLoad::Fail(std::string message) {
    result_.messages.push_back(std::move(message));
    next_.reset();
}

void MerchantListLoad::TakePage(const std::string& msg, platform::ClientDataSet& dataSet,
                                const MerchantListSteps& steps) {
    const int page = *next_;
    if (!IsSuccess(msg)) return Fail(msg);
    if (page == first_) {
        result_.fetched = true;
        if (dataSet.IsEmpty()) {
            result_.nowPage = 1;
            next_.reset();
            return;
        }
        result_.rowsFound = dataSet.RecordCount();
        dataSet.First();
        for (const char* name : {"TP", "TR"}) {
            if (!dataSet.FindField(name))
                return Fail(std::string(service::kMissingFieldText) + name);
        }
        result_.totalPage = dataSet.FieldByName("TP").AsInteger();
        result_.totalRows = dataSet.FieldByName("TR").AsString();
        result_.totalPages = dataSet.FieldByName("TP").AsString();
        if (const std::string shown = steps.show(dataSet, false); shown != "1") return Fail(shown);
        next_.reset();
        if (!loadAll_) return;
        if (!steps.askLoadAll()) {
            result_.pagingChecked = true;
            return;
        }
        result_.allLoaded = true;
    } else {
        if (const std::string shown = steps.show(dataSet, true); shown != "1") return Fail(shown);
        result_.nowPage = page;
        next_.reset();
    }
    if (page + 1 <= result_.totalPage) {
        next_ = page + 1;
        if (steps.progress) steps.progress(*next_, result_.totalPage);
    }
}

MerchantListResult LoadMerchants(int page, bool loadAll, platform::ClientDataSet& dataSet,
                                 const MerchantListSteps& steps) {
    MerchantListLoad load(page, loadAll);
    while (const std::optional<int> next = load.NextPage()) {
        std::string msg;
        try {
            msg = steps.fetch(*next, dataSet);
        } catch (const std::exception& e) {
            msg = e.what();
        }
        load.Take(msg, dataSet, steps);
    }
    return load.Result();
}

std::string MerchantCounterText(const MerchantListResult& result) {
    if (!result.fetched || result.rowsFound == 0) return "共：0 条";
    return "共：" + result.totalRows + " 条，" + result.totalPages + " 页";
}

}  // namespace console
