#pragma once

// The store tab's checks, the fee floor, the store object sent to the store service and the
// reading of the replies: everything of a store request but the widgets.

#include <optional>
#include <string>
#include <string_view>

namespace store {

// Texts (UTF-8) as the store tab holds them.
struct StoreForm {
    std::string mallId;    // edtMallId, as typed
    std::string mallName;  // edtMallName
    std::string nfMoney;   // edtNfMoney, after the fee floor
    std::string stopTime;  // edtStopTime as displayed; blank when the editor is empty
};

// Trimmed as every box text is before use: characters up to U+0020 off both ends.
std::string TrimText(std::string_view text);

// The boxes of the store tab a check can fail on.
enum class StoreField { kMallId, kMallName, kNfMoney };

struct StoreFormFailure {
    StoreField field;
    std::string message;
};

// The first check the code and name fail, with the box it concerns; nothing when all pass.
// Lengths count as the box counts them, in UTF-16 code units.
std::optional<StoreFormFailure> CheckStoreForm(std::string_view mallId, std::string_view mallName);
// The same as its message alone; empty when all pass.
std::string StoreFormError(std::string_view mallId, std::string_view mallName);

inline constexpr double kFeeFloor = 36.5;
// The fee text to send: "36.5" when text is below the floor or is no amount (a number with a
// decimal point, as the program fills the box), else text itself. For a fee box the user
// cannot change: what the user types goes through ParseStoreFee.
std::string FeeAfterFloor(std::string_view text);

// A typed annual fee: a number >= 0 with at most two decimals, raised to the floor when below.
struct StoreFee {
    std::string value;           // the fee to send (trimmed text, or "36.5"); "" on error
    bool raisedToFloor = false;  // value is the floor in place of a lower fee
    std::string error;           // "门店年费格式不正确" when the text is no such number
};
StoreFee ParseStoreFee(std::string_view text);

// The message after a store was saved: message, and when the fee was raised to the floor and
// the save succeeded, a note saying so.
std::string StoreSavedMessage(const std::string& message, bool feeRaised);

// The store object of MALL_MANGER for oper ("PARTNER_ADD" or "PARTNER_EDIT").
std::string StoreRequestJson(const std::string& token, const std::string& oper,
                             const StoreForm& form);

// GET_USER_TOKEN's reply: the token, or the message to show with an empty token.
struct TokenOutcome {
    std::string token;
    std::string message;
};
TokenOutcome ReadTokenReply(bool posted, const std::string& reply);

// Whether MALL_MANGER saved, and what its reply means to the user.
struct StoreReply {
    bool saved = false;
    std::string message;
};
StoreReply ReadStoreReply(bool posted, const std::string& reply);

// What MALL_MANGER's reply means to the user: "操作成功！", the service's msg, or the reply.
std::string StoreReplyMessage(bool posted, const std::string& reply);

}  // namespace store
