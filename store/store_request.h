#pragma once

// The store tab's checks, the fee floor, the store object sent to the store service and the
// reading of the replies: everything of a store request but the widgets.

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace store {

// Texts as the store tab holds them.
struct StoreForm {
    QString mallId;    // edtMallId, as typed
    QString mallName;  // edtMallName
    QString nfMoney;   // edtNfMoney, after the fee floor
    QString stopTime;  // edtStopTime as displayed; blank when the editor is empty
};

// Trimmed as every box text is before use: characters up to U+0020 off both ends.
QString TrimText(const QString& text);

// The boxes of the store tab a check can fail on.
enum class StoreField { kMallId, kMallName, kNfMoney };

struct StoreFormFailure {
    StoreField field;
    QString message;
};

// The first check the code and name fail, with the box it concerns; nothing when all pass.
std::optional<StoreFormFailure> CheckStoreForm(const QString& mallId, const QString& mallName);
// The same as its message alone; empty when all pass.
QString StoreFormError(const QString& mallId, const QString& mallName);

inline constexpr double kFeeFloor = 36.5;
// The fee text to send: "36.5" when text is below the floor or is no amount, else text itself.
// For a fee box the user cannot change: what the user types goes through ParseStoreFee.
QString FeeAfterFloor(const QString& text);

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

// What MALL_MANGER's reply means to the user: "操作成功！", the service's msg, or the reply.
std::string StoreReplyMessage(bool posted, const std::string& reply);

}  // namespace store
