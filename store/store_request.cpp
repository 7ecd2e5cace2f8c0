/*
 * Checks and converts the texts of the store tab, builds the MALL_MANGER object, and reads the
 * service's JSON replies into a token, a saved flag and a message for the user. The fee has two
 * paths: ParseStoreFee judges a typed fee strictly and in hundredths, while FeeAfterFloor reads a
 * fee the user cannot edit leniently with from_chars. Both raise anything below kFeeFloor to
 * "36.5". The reply readers fall back to the raw reply whenever it is no JSON object or a refusal
 * carries no msg.
 */
#include "store/store_request.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "service/json_text.h"
#include "service/text.h"

namespace store {
namespace {

// ParseAmount refuses any amount whose magnitude is at or above this bound.
constexpr double kMaxCurrency = 922337203685477.0;

// A member as text: strings as they are, numbers and flags as written, else "".
std::string MemberText(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    // A missing member and a JSON null both read as empty.
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    // Numbers and booleans come back in their JSON form, e.g. 12.5 as "12.5" and true as "true".
    if (it->is_primitive()) return it->dump();
    // Arrays and objects read as empty rather than as their JSON text.
    return {};
}

// A decimal number as the C library reads it, blanks around it allowed; no group separators.
bool ParseAmount(std::string_view text, double& value) {
    std::string_view t = service::TrimView(text);
    // from_chars takes no leading '+', so it is dropped here; "+-5" is then refused, so that no
    // more than one sign can appear.
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && t.front() == '-') return false;
    }
    // from_chars ignores the locale and stops at the first character it cannot use, so end must
    // reach the end of t for the whole text to count. Exponents pass ("1e2" reads 100); inf and
    // nan parse but fail isfinite.
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    return !t.empty() && error == std::errc() && end == t.data() + t.size() &&
           std::isfinite(value) && std::fabs(value) < kMaxCurrency;
}

// UTF-16 code units of UTF-8 text: one per character, two beyond U+FFFF.
std::size_t Utf16Length(std::string_view text) {
    // Every byte that is not a continuation byte (10xxxxxx) starts a character. A lead byte of
    // 0xF0 or above starts a four-byte sequence, which is a surrogate pair in UTF-16. For example
    // "0001门店" is 10 bytes but 6 units.
    std::size_t units = 0;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u & 0xC0) != 0x80) ++units;
        if (u >= 0xF0) ++units;
    }
    return units;
}

}  // namespace

std::string TrimText(std::string_view text) {
    return std::string(service::TrimView(text));
}

std::optional<StoreFormFailure> CheckStoreForm(std::string_view mallId, std::string_view mallName) {
    // The empty and prefix checks use the trimmed code, while the length is counted on the text as
    // given.
    const std::string code = TrimText(mallId);
    // The checks run in order and only the first failure is returned, so the field always names
    // one box to focus.
    if (code.empty()) return StoreFormFailure{StoreField::kMallId, "门店编码不能为空"};
    if (Utf16Length(mallId) != 8) return StoreFormFailure{StoreField::kMallId, "门店编码必须 8 位"};
    if (code.compare(0, 4, "0001") != 0)
        return StoreFormFailure{StoreField::kMallId, "门店编码前 4 位必须为 0001"};
    if (TrimText(mallName).empty())
        return StoreFormFailure{StoreField::kMallName, "门店名称不能为空"};
    return std::nullopt;
}

std::string StoreFormError(std::string_view mallId, std::string_view mallName) {
    // Nullopt becomes the empty string, which callers read as all checks passed.
    const std::optional<StoreFormFailure> failure = CheckStoreForm(mallId, mallName);
    return failure ? failure->message : std::string();
}

std::string FeeAfterFloor(std::string_view text) {
    double amount = 0;
    // Text that is no amount counts as 0, so it falls below the floor and becomes "36.5".
    if (!ParseAmount(text, amount)) amount = 0;
    // Compared as a currency amount: four decimals.
    const long long scaled = std::llround(amount * 10000.0);
    if (scaled < std::llround(kFeeFloor * 10000.0)) return "36.5";
    // The original text is returned untrimmed, not a reformatted number.
    return std::string(text);
}

StoreFee ParseStoreFee(std::string_view text) {
    const std::string fee = service::Trim(text);
    // Digits, at most one point, at most two digits after it, at least one digit in all; no
    // sign, no separators, no exponent.
    const std::size_t point = fee.find('.');
    const std::string whole = fee.substr(0, point);
    const std::string decimals = point == std::string::npos ? "" : fee.substr(point + 1);
    auto digits = [](const std::string& part) {
        for (char c : part)
            if (c < '0' || c > '9') return false;
        return true;
    };
    // Up to the largest currency amount's fifteen digits.
    const bool number = !(whole.empty() && decimals.empty()) && digits(whole) && digits(decimals) &&
                        decimals.size() <= 2 && whole.size() <= 15;
    if (!number) return {{}, false, "门店年费格式不正确"};
    // Compared in hundredths: exact for two decimals.
    long long cents = 0;
    for (char c : whole)
        cents = cents * 10 + (c - '0');
    cents *= 100;
    // The first decimal is tenths, worth ten hundredths each.
    if (!decimals.empty()) cents += (decimals[0] - '0') * 10;
    if (decimals.size() == 2) cents += decimals[1] - '0';
    // Traced: "36.5" gives 3600 + 50 = 3650, which is not below and is sent as typed; "36.49"
    // gives 3649 and becomes "36.5" with raisedToFloor set; "36." gives 3600 and is raised.
    if (cents < std::llround(kFeeFloor * 100)) return {"36.5", true, {}};
    // Returns the trimmed text as typed, e.g. " 40 " becomes "40", not a reformatted number.
    return {fee, false, {}};
}

std::string StoreSavedMessage(const std::string& message, bool feeRaised) {
    // Only the exact success text that ReadStoreReply produces gets the note; any other message is
    // returned unchanged.
    if (!feeRaised || message != "操作成功！") return message;
    return message + "年费低于 36.5，已按 36.5 保存";
}

std::string StoreRequestJson(const std::string& token, const std::string& oper,
                             const StoreForm& form) {
    const std::string empty;
    service::JsonObjectWriter w(service::JsonEscape::kPlain);
    // The members are written in this order. Only TOKEN, OPER, MALL_ID, MALL_NAME, NF_MONEY and
    // STOP_TIME come from the caller, all trimmed except the token; every other member is fixed
    // text.
    w.Add("TOKEN", token)
        .Add("OPER", service::Trim(oper))
        .Add("AREA_ID", "0001")
        .Add("CLS_ID", "0001")
        .Add("MALL_ID", TrimText(form.mallId))
        .Add("MALL_NAME", TrimText(form.mallName))
        .Add("ADDRESS", empty)
        .Add("TEL", empty)
        .Add("EMAIL", empty)
        .Add("DR_PRICE_ZK_VALUE", "100")
        .Add("DC_PRICE_WAY", "档案进价")
        .Add("MJ", empty)
        .Add("IMG_URL", empty)
        .Add("DW_ADR", empty)
        .Add("LATIUDE", empty)
        .Add("LONGITUDE", empty)
        .Add("ONLINE_SHOW", "否")
        .Add("ONLINE_SALE_YN", "否")
        .Add("ONLINE_GL_KC_YN", "否")
        .Add("QS_MONEY", "0")
        .Add("SH_MONEY", "0")
        .Add("SH_MONEY_TO_ZERO_MONEY", "0")
        .Add("SH_MEMO", empty)
        .Add("SH_FW_KM", "3")
        .Add("TS_PHONE1", empty)
        .Add("TS_PHONE2", empty)
        .Add("ASC_DESC", "99")
        .Add("USER_MEMO", empty)
        .Add("USER1_ID", empty)
        .Add("USER2_ID", empty)
        .Add("CHG_USER_ID", "1001")
        .Add("STATE", "正常")
        .Add("NF_MONEY", TrimText(form.nfMoney))
        .Add("STOP_TIME", TrimText(form.stopTime))
        .Add("SHEN", empty)
        .Add("SHI", empty)
        .Add("QU", empty)
        .Add("STORE_MEMO", empty)
        .Add("BUS_TIME", empty)
        .Add("BUS_STATE", empty);
    return w.Text();
}

TokenOutcome ReadTokenReply(bool posted, const std::string& reply) {
    // When the POST did not complete, reply already holds the failure text and is shown as it is.
    if (!posted) return {{}, reply};
    nlohmann::json parsed;
    const service::JsonParse read = service::ParseJsonReply(reply, parsed);
    // A reply nested too deeply gets the parser's own message in place of the raw text.
    if (read == service::JsonParse::kTooDeep) return {{}, service::JsonReplyError(read, "")};
    if (read != service::JsonParse::kOk || !parsed.is_object()) return {{}, reply};
    // Success here means the result member, trimmed and compared without case, equals kSuccess.
    if (!service::SameTextIgnoreCase(service::Trim(MemberText(parsed, "result")),
                                     service::kSuccess)) {
        const std::string msg = service::Trim(MemberText(parsed, "msg"));
        // A refusal without a msg would show an empty box: show what came instead.
        return {{}, msg.empty() ? reply : msg};
    }
    // A success without a token member gives an empty token with no message; ReadUserToken treats
    // the empty token as a failure.
    return {service::Trim(MemberText(parsed, "token")), {}};
}

StoreReply ReadStoreReply(bool posted, const std::string& reply) {
    if (!posted) return {false, reply};
    nlohmann::json parsed;
    const service::JsonParse read = service::ParseJsonReply(reply, parsed);
    if (read == service::JsonParse::kTooDeep) return {false, service::JsonReplyError(read, "")};
    if (read != service::JsonParse::kOk || !parsed.is_object()) return {false, reply};
    if (service::SameTextIgnoreCase(MemberText(parsed, "result"), service::kSuccess))
        return {true, "操作成功！"};
    const std::string msg = service::Trim(MemberText(parsed, "msg"));
    // A refusal shows the service's msg, or the whole reply when msg is empty.
    return {false, msg.empty() ? reply : msg};
}

std::string StoreReplyMessage(bool posted, const std::string& reply) {
    // Drops the saved flag for callers that only show the text.
    return ReadStoreReply(posted, reply).message;
}

}  // namespace store
