/*
 * Turns a merchant's field values into the journal's list of changes. Fields flattens a
 * MerchantTexts into label and value pairs in a fixed order. MerchantChanges walks the new values
 * by position, comparing trimmed text with the old values when there are any.
 */
#include "merchant/merchant_changes.h"

#include <string>
#include <utility>

#include "service/text.h"

namespace merchant {
namespace {

// MerchantChanges pairs before and after by index, so both calls must give the same labels in the
// same order. The two check boxes become 是 or 否, so they compare as text like every other field.
std::vector<std::pair<const char*, std::string>> Fields(const MerchantTexts& t) {
    auto yesNo = [](bool value) { return std::string(value ? "是" : "否"); };
    return {{"软件版本", t.rjBb},    {"所属行业", t.ssHy},
            {"手机号码", t.phone},   {"门店名称", t.gsMc},
            {"联系人名", t.lxr},     {"主要经营", t.zyJy},
            {"所属省", t.shen},      {"所属市", t.shi},
            {"所属区", t.qu},        {"门店地址", t.mdDz},
            {"备注", t.memo},        {"主页网址", t.mainUrl},
            {"广告网址", t.ggUrl},   {"副屏广告统一管理", yesNo(t.fpGgTyGl)},
            {"硬件商城", t.shopUrl}, {"硬件采购打开独立浏览器", yesNo(t.openUrl)}};
}

}  // namespace

std::vector<journal::Change> MerchantChanges(const MerchantTexts* before,
                                             const MerchantTexts& after) {
    std::vector<journal::Change> changes;
    const auto now = Fields(after);
    // With no before, then stays empty, and it is never indexed because the registration branch
    // continues first.
    const auto then = before ? Fields(*before) : decltype(now){};
    for (std::size_t i = 0; i < now.size(); ++i) {
        const std::string value = service::Trim(now[i].second);
        if (!before) {
            if (!value.empty()) changes.push_back({now[i].first, "", value, false});
            continue;
        }
        const std::string old = service::Trim(then[i].second);
        // Values that differ only in surrounding spaces are not a change, since both sides are
        // trimmed before the comparison.
        if (old != value) changes.push_back({now[i].first, old, value, true});
    }
    return changes;
}

}  // namespace merchant
