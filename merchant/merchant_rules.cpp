/*
 * Turns the merchant editor's control texts into checks, SQL statements and a registration JSON,
 * and runs the two save paths through callers' runners, so no widget or network code lives here.
 * Edit mode goes through SaveMerchantChanges, which updates the central merchant list and then the
 * merchant's own registration record. Add mode goes through RegisterMerchant, which posts one JSON
 * object to the partner's server. Both paths pass the server address through IsPlainHostAddress
 * before anything is sent. The area helpers build the province, city and district queries against
 * one table and read the returned names back from a data set.
 */
#include "merchant/merchant_rules.h"

#include <nlohmann/json.hpp>

#include "service/json_text.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "service/text.h"

namespace merchant {
namespace {

using service::SqlLiteral;
using service::Trim;

// Every area query, the nested parent lookups included, reads this one table; levels 1, 2 and 3
// are told apart by level_type, and a child row points at its parent's id through pid.
constexpr const char* kAreaTable = "[zaRorudIdodiv].[dbo].[area]";

// A result counts as done only when it equals service::kSuccess ignoring case, so the tests'
// "SUCESS" passes; any other text, a JSON reply included, is a failure to show.
bool IsSuccess(const std::string& result) {
    return service::SameTextIgnoreCase(result, service::kSuccess);
}

}  // namespace

// Returns false for any other caption, kAddCaption included.
bool IsEditCaption(std::string_view caption) {
    return service::SameTextIgnoreCase(caption, kEditCaption);
}

std::string MerchantPhoneError(std::string_view phone) {
    const std::string digits = Trim(phone);
    // The && chain reads front() only once the size is 11, so an empty or short phone never
    // touches it; the loop below then needs every char to be an ASCII digit, so "1380000000a",
    // "138 0000 001" and full-width digits all fail.
    bool mobile = digits.size() == 11 && digits.front() == '1';
    for (char c : digits)
        mobile = mobile && c >= '0' && c <= '9';
    return mobile ? std::string() : std::string("手机号码格式不正确");
}

// Walks the table in MerchantControl order and returns the first failure, so one blank box hides
// every problem after it.
std::optional<ValidationFailure> ValidateMerchant(const MerchantTexts& t, bool newMerchant) {
    struct Check {
        const std::string* text;
        MerchantControl control;
        const char* message;
    };
    const Check checks[] = {
        {&t.rjBb, MerchantControl::kRjBb, "请选择软件版本"},
        {&t.ssHy, MerchantControl::kSsHy, "请选择所属行业"},
        {&t.phone, MerchantControl::kPhone, "手机号码不能为空"},
        // The box is labelled 门店名称.
        {&t.gsMc, MerchantControl::kGsMc, "门店名称不能为空"},
        {&t.lxr, MerchantControl::kLxr, "联系人不能为空"},
        {&t.zyJy, MerchantControl::kZyJy, "主要经营不能为空"},
        {&t.shen, MerchantControl::kShen, "请选择所属省"},
        {&t.shi, MerchantControl::kShi, "请选择所属市"},
        {&t.qu, MerchantControl::kQu, "请选择所属区"},
        {&t.mdDz, MerchantControl::kMdDz, "门店地址不能为空"},
    };
    for (const Check& check : checks) {
        if (Trim(*check.text).empty()) return ValidationFailure{check.control, check.message};
        // The format check runs right after the phone's emptiness check and only for a new
        // merchant, so a malformed phone is reported before a blank store name further down.
        if (check.control == MerchantControl::kPhone && newMerchant) {
            std::string error = MerchantPhoneError(t.phone);
            if (!error.empty()) return ValidationFailure{MerchantControl::kPhone, std::move(error)};
        }
    }
    return std::nullopt;
}

std::string YesNo(bool ticked) {
    return ticked ? "Y" : "N";
}

// The phone is trimmed before SqlLiteral quotes it, and a quote inside is doubled: " 1'3 " becomes
// '1''3'.
std::string MerchantListSelectSql(std::string_view phone) {
    return "SELECT TOP 1 nf_money,bz_memo FROM [zaRorudIdodiv].[dbo].[user_list]  where "
           "user_phone=" +
           SqlLiteral(Trim(phone));
}

std::string RegInfoSelectSql(std::string_view phone) {
    return "SELECT TOP 1 bus_type,user_phone,mall_name,user_name,bus_memo,shen,shi,qu,address,"
           "[main_url],[gg_url], [gg_ty_yn] ,[shop_url],[shop_url_to_yn],[oem_yn],[user_type] "
           "FROM [qvUserList].[dbo].[reg_info] where user_phone=" +
           SqlLiteral(Trim(phone));
}

// Writes the box texts untrimmed, so spaces are stored as typed; only the WHERE key is trimmed.
// chg_time is stamped by the database's getdate(), and the fee goes in as quoted text.
std::string MerchantListUpdateSql(const MerchantTexts& t) {
    return "UPDATE [zaRorudIdodiv].[dbo].[user_list] SET [user_name] = " + SqlLiteral(t.lxr) +
           ", [mall_name] = " + SqlLiteral(t.gsMc) + ", [shen] = " + SqlLiteral(t.shen) +
           ",[shi] = " + SqlLiteral(t.shi) + ", [qu] = " + SqlLiteral(t.qu) +
           ",[address] = " + SqlLiteral(t.mdDz) + ",[bus_type] = " + SqlLiteral(t.ssHy) +
           ", [bus_memo] = " + SqlLiteral(t.zyJy) +
           ",[chg_time] = getdate(), [bz_memo] = " + SqlLiteral(t.memo) +
           ",[nf_money] =" + SqlLiteral(t.nf) +
           " WHERE [user_phone] = " + SqlLiteral(Trim(t.phone));
}

// Runs at the merchant's own server; besides the shared fields it writes the three links and the
// two ticks as 'Y' or 'N', and neither the memo nor the fee.
std::string RegInfoUpdateSql(const MerchantTexts& t) {
    return "UPDATE [qvUserList].[dbo].[reg_info] SET [user_name] = " + SqlLiteral(t.lxr) +
           ", [shen] = " + SqlLiteral(t.shen) + ", [shi] = " + SqlLiteral(t.shi) +
           ",[qu] = " + SqlLiteral(t.qu) + ",[address] = " + SqlLiteral(t.mdDz) +
           ", [mall_name] = " + SqlLiteral(t.gsMc) + ",[bus_type] = " + SqlLiteral(t.ssHy) +
           ", [bus_memo] = " + SqlLiteral(t.zyJy) +
           ",[chg_time] = getdate(), [main_url] = " + SqlLiteral(t.mainUrl) +
           ", [gg_ty_yn] = " + SqlLiteral(YesNo(t.fpGgTyGl)) +
           ",[gg_url] = " + SqlLiteral(t.ggUrl) +
           ",[shop_url_to_yn] = " + SqlLiteral(YesNo(t.openUrl)) +
           ",[shop_url] = " + SqlLiteral(t.shopUrl) +
           " WHERE [user_phone] =" + SqlLiteral(Trim(t.phone));
}

// Every box value is trimmed here, unlike in the edit statements; USER_IP, TOKEN, OEM_YN and
// PARTNER_PHONE come from the partner session. Keys are written in the order added, which the
// tests read from the text.
std::string RegistrationJson(const MerchantTexts& t, const service::PartnerSession& session) {
    return service::JsonObjectWriter(service::JsonEscape::kPlain)
        .Add("USER_IP", session.fwq_ip)
        .Add("TOKEN", session.token)
        .Add("OEM_YN", session.oem_yn)
        .Add("USER_PHONE", Trim(t.phone))
        .Add("USER_NAME", Trim(t.lxr))
        .Add("SHEN", Trim(t.shen))
        .Add("SHI", Trim(t.shi))
        .Add("QU", Trim(t.qu))
        .Add("ADDRESS", Trim(t.mdDz))
        .Add("MALL_NAME", Trim(t.gsMc))
        .Add("BUS_TYPE", Trim(t.ssHy))
        .Add("BUS_MEMO", Trim(t.zyJy))
        .Add("PARTNER_PHONE", session.user_phone)
        .Add("FY_MONEY", Trim(t.nf))
        .Add("MAIN_URL", Trim(t.mainUrl))
        .Add("GG_TY_YN", YesNo(t.fpGgTyGl))
        .Add("GG_URL", Trim(t.ggUrl))
        .Add("SHOP_URL_TO_YN", YesNo(t.openUrl))
        .Add("SHOP_URL", Trim(t.shopUrl))
        .Add("MEMO", "")
        .Text();
}

// Ignores letter case but not spaces: the untrimmed "零售 " gives nothing.
std::optional<std::string> RegistrationMethod(std::string_view rjBb) {
    if (service::SameTextIgnoreCase(rjBb, "餐饮")) return "QV_CY_USER_REG";
    if (service::SameTextIgnoreCase(rjBb, "零售")) return "QV_SELL_USER_REG";
    return std::nullopt;
}

// A failed POST already carries its failure text, shown as it came. A JSON reply gives its trimmed
// msg (empty when missing, "12" for the number 12); one nested too deep is replaced by the
// parser's error text; a reply that is not JSON is shown whole.
std::string RegistrationReplyMessage(bool posted, const std::string& reply) {
    if (!posted) return reply;
    nlohmann::json parsed;
    const service::JsonParse read = service::ParseJsonReply(reply, parsed);
    if (read == service::JsonParse::kTooDeep) return service::JsonReplyError(read, "");
    if (read != service::JsonParse::kOk) return reply;
    return Trim(service::JsonMemberText(parsed, "msg"));
}

// Empty is refused, so an address that trims to nothing fails; '/', '?', '@', '#', ':' and spaces
// are all outside the set, so the address cannot add a path, query, user part or port.
bool IsPlainHostAddress(std::string_view address) {
    if (address.empty()) return false;
    for (char c : address) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

MerchantSaveOutcome SaveMerchantChanges(const MerchantTexts& texts,
                                        const std::string& merchantServer,
                                        const std::string& centralUrl, const SqlExecutor& execute,
                                        int fromStep, int toStep) {
    // The address comes from the merchant list; it must not redirect the token elsewhere.
    // Checked before anything is written, so that both tables change or neither is tried.
    const std::string server = Trim(merchantServer);
    // landed starts at fromStep - 1, counting the steps before fromStep as landed: a resume with
    // fromStep 2 reports landed 1 even when the address check then fails.
    MerchantSaveOutcome outcome;
    outcome.landed = fromStep - 1;
    if (!IsPlainHostAddress(server)) {
        outcome.text = "商户服务器地址不正确";
        return outcome;
    }
    // On failure step 1's own result is returned with landed unchanged, and step 2 is never tried.
    if (fromStep <= 1) {
        outcome.text = execute(centralUrl, MerchantListUpdateSql(texts));
        if (!IsSuccess(outcome.text)) return outcome;
        outcome.landed = 1;
    }
    // With toStep 1 the call stops after the list update, and done stays false.
    if (toStep < 2) return outcome;
    const std::string result =
        execute(service::CloudRegistrationUrl(server), RegInfoUpdateSql(texts));
    // landed is 1 whether step 1 ran now or before a resume; then the message names both steps, so
    // the user sees the list changed but the record did not.
    if (!IsSuccess(result)) {
        outcome.text = outcome.landed == 1
                           ? "第 1 步（商户列表）已保存；第 2 步（商户注册信息）失败：" + result
                           : result;
        return outcome;
    }
    outcome.landed = 2;
    outcome.done = true;
    outcome.text = "修改成功";
    return outcome;
}

// The JSON is built first, but nothing is posted until both the version and the partner's server
// address pass; each failure returns its own message.
std::string RegisterMerchant(const MerchantTexts& texts, const service::PartnerSession& session,
                             const RegistrationPoster& post) {
    const std::string json = RegistrationJson(texts, session);
    const std::optional<std::string> method = RegistrationMethod(texts.rjBb);
    if (!method) return "软件版本不正确";
    if (!IsPlainHostAddress(session.fwq_ip)) return "商户服务器地址不正确";
    std::string reply;
    const bool posted = post(*method, service::CloudRegistrationUrl(session.fwq_ip), json, reply);
    return RegistrationReplyMessage(posted, reply);
}

std::optional<AreaLevel> AreaLevelOf(std::string_view word) {
    if (service::SameTextIgnoreCase(word, "SHENG")) return AreaLevel::kProvince;
    if (service::SameTextIgnoreCase(word, "SHI")) return AreaLevel::kCity;
    if (service::SameTextIgnoreCase(word, "QU")) return AreaLevel::kDistrict;
    return std::nullopt;
}

// top 1 takes a single id where a name repeats under one parent. Both parent texts are trimmed
// before the blank check, so a province of spaces gives nothing.
std::optional<std::string> AreaListSql(AreaLevel level, std::string_view provinceText,
                                       std::string_view cityText) {
    const std::string select = std::string("SELECT [name] FROM ") + kAreaTable;
    if (level == AreaLevel::kProvince) return select + " where level_type = 1";
    const std::string province = Trim(provinceText);
    if (province.empty()) return std::nullopt;
    const std::string provinceId = "(select top 1 id FROM " + std::string(kAreaTable) +
                                   " where level_type = 1 and name = " + SqlLiteral(province) + ")";
    if (level == AreaLevel::kCity) return select + " where level_type = 2 and pid = " + provinceId;
    const std::string city = Trim(cityText);
    // A district list needs both parents: an empty city or an empty province gives nothing.
    if (city.empty()) return std::nullopt;
    return select + " where level_type = 3 and pid = (select top 1 id FROM " + kAreaTable +
           " where level_type = 2 and name = " + SqlLiteral(city) + " and pid = " + provinceId +
           ")";
}

std::vector<std::string> AreaNames(platform::ClientDataSet& dataSet) {
    std::vector<std::string> names;
    // An empty data set returns before FieldByName, so no field lookup is made; otherwise the
    // cursor is moved to First and walked to Eof, where it is left.
    if (dataSet.IsEmpty()) return names;
    platform::Field& name = dataSet.FieldByName("name");
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
        names.push_back(Trim(name.AsString()));
    return names;
}

// Built on the first call and shared. The empty item at index 4 can be picked like the others, and
// ValidateMerchant then rejects it as an industry not chosen.
const std::vector<std::string>& IndustryItems() {
    static const std::vector<std::string> items = {
        "饮品奶茶", "中式餐厅", "西式餐厅", "火锅店",   "",         "果蔬生鲜", "便利店",
        "小型超市", "休闲食品", "烟酒糖茶", "母婴用品", "化妆品",   "饰品礼品", "家居家纺",
        "保健食品", "办公用品", "体育用品", "服装鞋帽", "皮具箱包", "家电数码", "户外用品",
        "汽车用品", "农资用品", "农副产品", "宠物店",   "其他"};
    return items;
}

}  // namespace merchant
