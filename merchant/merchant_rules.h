#pragma once

// The merchant editor without widgets: the checks before a save, the statements and the
// registration request, the area lists of the region pickers, and the two save paths. The
// window supplies the texts of its controls and runs the requests through the request runner.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client_dataset.h"
#include "service/partner_login.h"

namespace merchant {

inline constexpr const char* kAddCaption = "商户新增";
inline constexpr const char* kEditCaption = "商户修改";

// The window is in edit mode when its caption reads 商户修改, in any letter case.
bool IsEditCaption(std::string_view caption);

// The texts of the editor's controls as they stand (untrimmed).
struct MerchantTexts {
    std::string rjBb;   // software version: 餐饮 or 零售
    std::string ssHy;   // industry
    std::string phone;  // the merchant's phone number, its key
    std::string gsMc;   // store (company) name
    std::string lxr;    // contact
    std::string zyJy;   // main business
    std::string shen, shi, qu;
    std::string mdDz;  // street address
    std::string memo;
    std::string mainUrl;
    std::string ggUrl;
    bool fpGgTyGl = false;  // second-screen ads managed centrally
    std::string shopUrl;
    bool openUrl = false;  // hardware shop in its own browser
    std::string nf;        // fee text, shown only
};

// The controls a failed check sends the focus to, in the order they are checked.
enum class MerchantControl { kRjBb, kSsHy, kPhone, kGsMc, kLxr, kZyJy, kShen, kShi, kQu, kMdDz };

struct ValidationFailure {
    MerchantControl control;
    std::string message;
};

// The first control whose trimmed text is empty, with its message; for a new merchant also a
// phone that is not a mobile number. Nothing when all pass. An existing merchant's phone is
// its key and cannot be changed, so its form is not held against the save.
std::optional<ValidationFailure> ValidateMerchant(const MerchantTexts& texts,
                                                  bool newMerchant = true);

// "手机号码格式不正确" unless phone (trimmed) is 11 digits beginning with 1; "" when it is.
std::string MerchantPhoneError(std::string_view phone);

// "Y" for a ticked box, "N" otherwise.
std::string YesNo(bool ticked);

// The two loads of edit mode, for the trimmed phone.
std::string MerchantListSelectSql(std::string_view phone);
std::string RegInfoSelectSql(std::string_view phone);

// The edit path's statements: the box texts as they stand, only the phone key trimmed.
std::string MerchantListUpdateSql(const MerchantTexts& texts);
std::string RegInfoUpdateSql(const MerchantTexts& texts);

// The registration object of the add path, every value trimmed; MEMO is always empty.
std::string RegistrationJson(const MerchantTexts& texts, const service::PartnerSession& session);

// QV_CY_USER_REG for 餐饮, QV_SELL_USER_REG for 零售; nothing for any other version.
std::optional<std::string> RegistrationMethod(std::string_view rjBb);

// What the add path shows for a registration reply: the failure text when the POST failed,
// the trimmed "msg" of a JSON reply (empty without one), else the reply as it came.
std::string RegistrationReplyMessage(bool posted, const std::string& reply);

// True for a server address that can stand between "http://" and ":1880" without changing
// where the request goes: letters, digits, '.', '-' and '_' only.
bool IsPlainHostAddress(std::string_view address);

// Runs one statement at a registration service: "sucess" or the text to show.
using SqlExecutor = std::function<std::string(const std::string& url, const std::string& sql)>;

// What came of the edit path's steps.
struct MerchantSaveOutcome {
    int landed = 0;     // the steps that landed, in order (1: the merchant list)
    bool done = false;  // every step landed
    std::string text;   // what to show; names the steps when some but not all landed
};

// The edit path: the merchant-list statement at the central service (step 1), then, only after
// it succeeded, the registration-record statement at the merchant's server (step 2), from
// fromStep to toStep. Each statement is idempotent: the steps not done may be sent again.
MerchantSaveOutcome SaveMerchantChanges(const MerchantTexts& texts,
                                        const std::string& merchantServer,
                                        const std::string& centralUrl, const SqlExecutor& execute,
                                        int fromStep = 1, int toStep = 2);

// Posts a registration: true when the POST completed, with the reply text.
using RegistrationPoster = std::function<bool(const std::string& method, const std::string& url,
                                              const std::string& json, std::string& reply)>;

// The add path; the text to show. Nothing is sent for an unknown version or server address.
std::string RegisterMerchant(const MerchantTexts& texts, const service::PartnerSession& session,
                             const RegistrationPoster& post);

// The region pickers' levels, named by the words SHENG, SHI and QU (any letter case).
enum class AreaLevel { kProvince, kCity, kDistrict };
std::optional<AreaLevel> AreaLevelOf(std::string_view word);

// The statement that lists the names of a level: provinces need no parent; cities are those of
// the province named provinceText, districts those of the city named cityText within that
// province (texts trimmed). Each parent is looked up at its own level under its own parent, so
// that a repeated name (the four municipalities' 市辖区) finds its own districts. Nothing when a
// parent the level needs is blank.
std::optional<std::string> AreaListSql(AreaLevel level, std::string_view provinceText,
                                       std::string_view cityText = {});

// The trimmed "name" of every record, in the order the service returned them. Throws when
// the data set has no such field.
std::vector<std::string> AreaNames(platform::ClientDataSet& dataSet);

// The industries of the industry picker; the empty item separates catering from retail.
const std::vector<std::string>& IndustryItems();

}  // namespace merchant
