#pragma once

// The store tab's checks, the fee floor, the store object sent to the store service and the
// reading of the replies: everything of a store request but the widgets.

#include <QString>
#include <string>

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

// The first check the form fails, as its message; empty when all pass.
QString StoreFormError(const QString& mallId, const QString& mallName);

inline constexpr double kFeeFloor = 36.5;
// The fee text to send: "36.5" when text is below the floor or is no amount, else text itself.
QString FeeAfterFloor(const QString& text);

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
