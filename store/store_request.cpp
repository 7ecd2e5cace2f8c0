#include "store/store_request.h"

#include <QLocale>
#include <cmath>
#include <nlohmann/json.hpp>

#include "service/json_text.h"
#include "service/text.h"

namespace store {
namespace {

constexpr double kMaxCurrency = 922337203685477.0;

// A member as text: strings as they are, numbers and flags as written, else "".
std::string MemberText(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_primitive()) return it->dump();
    return {};
}

bool ParseAmount(const QString& text, double& value) {
    bool ok = false;
    QLocale system = QLocale::system();
    system.setNumberOptions(QLocale::RejectGroupSeparator);
    value = system.toDouble(text, &ok);
    // The boxes are filled with a decimal point whatever the system's separator.
    if (!ok) {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        value = c.toDouble(text, &ok);
    }
    return ok && std::isfinite(value) && std::fabs(value) < kMaxCurrency;
}

}  // namespace

QString TrimText(const QString& text) {
    return QString::fromStdString(service::Trim(text.toStdString()));
}

QString StoreFormError(const QString& mallId, const QString& mallName) {
    const QString code = TrimText(mallId);
    if (code.isEmpty()) return QStringLiteral("门店编码不能为空");
    if (mallId.length() != 8) return QStringLiteral("门店编码必须 8 位");
    if (code.left(4).compare(QStringLiteral("0001"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("门店编码前 4 位必须为 0001");
    if (TrimText(mallName).isEmpty()) return QStringLiteral("门店名称不能为空");
    return {};
}

QString FeeAfterFloor(const QString& text) {
    double amount = 0;
    if (!ParseAmount(text, amount)) amount = 0;
    // Compared as a currency amount: four decimals.
    const long long scaled = std::llround(amount * 10000.0);
    if (scaled < std::llround(kFeeFloor * 10000.0)) return QStringLiteral("36.5");
    return text;
}

std::string StoreRequestJson(const std::string& token, const std::string& oper,
                             const StoreForm& form) {
    const std::string empty;
    service::JsonObjectWriter w(service::JsonEscape::kPlain);
    w.Add("TOKEN", token)
        .Add("OPER", service::Trim(oper))
        .Add("AREA_ID", "0001")
        .Add("CLS_ID", "0001")
        .Add("MALL_ID", TrimText(form.mallId).toStdString())
        .Add("MALL_NAME", TrimText(form.mallName).toStdString())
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
        .Add("NF_MONEY", TrimText(form.nfMoney).toStdString())
        .Add("STOP_TIME", TrimText(form.stopTime).toStdString())
        .Add("SHEN", empty)
        .Add("SHI", empty)
        .Add("QU", empty)
        .Add("STORE_MEMO", empty)
        .Add("BUS_TIME", empty)
        .Add("BUS_STATE", empty);
    return w.Text();
}

TokenOutcome ReadTokenReply(bool posted, const std::string& reply) {
    if (!posted) return {{}, reply};
    nlohmann::json parsed;
    const service::JsonParse read = service::ParseJsonReply(reply, parsed);
    if (read == service::JsonParse::kTooDeep) return {{}, service::JsonReplyError(read, "")};
    if (read != service::JsonParse::kOk || !parsed.is_object()) return {{}, reply};
    if (!service::SameTextIgnoreCase(service::Trim(MemberText(parsed, "result")),
                                     service::kSuccess)) {
        const std::string msg = service::Trim(MemberText(parsed, "msg"));
        // A refusal without a msg would show an empty box: show what came instead.
        return {{}, msg.empty() ? reply : msg};
    }
    return {service::Trim(MemberText(parsed, "token")), {}};
}

std::string StoreReplyMessage(bool posted, const std::string& reply) {
    if (!posted) return reply;
    nlohmann::json parsed;
    const service::JsonParse read = service::ParseJsonReply(reply, parsed);
    if (read == service::JsonParse::kTooDeep) return service::JsonReplyError(read, "");
    if (read != service::JsonParse::kOk || !parsed.is_object()) return reply;
    if (service::SameTextIgnoreCase(MemberText(parsed, "result"), service::kSuccess))
        return "操作成功！";
    const std::string msg = service::Trim(MemberText(parsed, "msg"));
    return msg.empty() ? reply : msg;
}

}  // namespace store
