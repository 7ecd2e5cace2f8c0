/*
 * Sends a plan's valid rows to the merchant services and records one outcome for each plan row.
 * ImportRun is a step machine: NextStep returns a closure that does the network work of the
 * current phase (the merchant token, then the current store list for a store update, then one row
 * at a time), and Ran must follow each closure to record its effect and advance. RunImport drives
 * that loop, and hooks decide how a step runs, when to stop and what to report. Outcomes tell a
 * request that went out without an answer (unknown) from one stopped before it left (not run).
 * DescribeRequests lists what a row would send without sending it.
 */
#include "bulk/import_run.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "bulk/import_workbooks.h"
#include "bulk/table_output.h"
#include "merchant/merchant_requests.h"
#include "platform/client_dataset.h"
#include "service/cancel.h"
#include "service/data_set_fetch.h"
#include "service/json_text.h"
#include "service/remote_sql.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "service/text.h"
#include "service/unanswered.h"
#include "store/store_calls.h"
#include "store/store_statements.h"

namespace bulk {
namespace {

// DescribeRequests writes this text where the token goes, since a preview fetches no token.
constexpr const char* kTokenPlaceholder = "<商户令牌>";

bool Succeeded(const std::string& result) {
    // Case is ignored, so a success answer in any letter case counts.
    return service::SameTextIgnoreCase(result, service::kSuccess);
}

// A reply of a service: its "result" says whether the service did it.
bool ReplySucceeded(const std::string& reply) {
    nlohmann::json parsed;
    // A reply that does not parse counts as failure, as does a result member other than success
    // after trimming.
    if (service::ParseJsonReply(reply, parsed) != service::JsonParse::kOk) return false;
    return Succeeded(service::Trim(service::JsonMemberText(parsed, "result")));
}

RowOutcome Outcome(RowResult result, std::string message) {
    return {result, std::move(message)};
}

// A write whose POST did not complete: unknown once it went out (its watch saw it unanswered),
// not run when a cancel stopped it before it left, else failed.
RowOutcome NotCompleted(const service::UnansweredWatch& watch, const std::string& failure) {
    // Seen is checked before the cancel flag, so a request that left and was then cancelled still
    // counts as unknown rather than not run.
    if (watch.Seen()) return Outcome(RowResult::kUnknown, "请求已发出，未收到应答：" + failure);
    if (service::CancelRequested()) return Outcome(RowResult::kNotRun, failure);
    return Outcome(RowResult::kFailed, failure);
}

// The watch is created before RegisterMerchant so that it covers the POST made in the callback.
// sent stays false when RegisterMerchant returns without calling back, and its shown text is then
// the failure. A POST that did not complete goes to NotCompleted with the reply text, and
// otherwise the reply's result decides.
RowOutcome RunMerchant(const PlannedRow& row, const ImportTarget& target) {
    service::UnansweredWatch watch;
    bool sent = false, posted = false;
    std::string reply;
    const std::string shown = merchant::RegisterMerchant(
        row.merchant, target.session,
        [&](const std::string& method, const std::string& url, const std::string& json,
            std::string& out) {
            sent = true;
            posted = merchant::PostRegistration(target.session, method, url, json, out);
            reply = out;
            return posted;
        });
    if (!sent) return Outcome(RowResult::kFailed, shown);
    if (!posted) return NotCompleted(watch, reply);
    return Outcome(ReplySucceeded(reply) ? RowResult::kSucceeded : RowResult::kFailed, shown);
}

// The merchant token every store and account request carries.
struct TokenFetch {
    std::string token;
    std::string message;
};
// An empty token marks failure; Ran then fails every queued row with the message.
TokenFetch FetchToken(const ImportTarget& target) {
    std::string reply;
    const bool posted = store::PostUserTokenRequest(target.session, target.merchantPhone, reply);
    const store::TokenOutcome outcome = store::ReadTokenReply(posted, reply);
    return {outcome.token, outcome.message};
}

std::string MerchantIp(const ImportTarget& target) {
    return service::Trim(target.merchantIp);
}

// As the store tab shows an amount: two decimals.
std::string AmountText(double amount) {
    // For example, 365 gives "365.00" and 36.5 gives "36.50"; FormToSend may send this text as the
    // fee.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", amount);
    return text;
}

std::string TimeStampText(const platform::TimeStamp& ts) {
    int year = 0;
    unsigned month = 0, day = 0;
    platform::DayToDate(ts.date, year, month, day);
    // ts.time is taken as milliseconds into the day: 86399000 gives 86399 seconds, printed as
    // 23:59:59.
    const int seconds = static_cast<int>(ts.time / 1000);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d", year, month, day,
                  seconds / 3600, seconds / 60 % 60, seconds % 60);
    return out;
}

// The merchant's stores by code, as the store list shows them; message on failure.
std::optional<std::string> LoadStores(const ImportTarget& target,
                                      std::map<std::string, StoreNow>& stores) {
    // The name is checked before it goes into SQL text; a refused name fails the load, and so
    // every row.
    if (!service::IsSafeSqlName(target.dbName)) return "数据库名不正确：" + target.dbName;
    platform::ClientDataSet ds;
    std::string msg;
    service::FetchDataSet(target.merchantPhone, service::CloudDataUrl(MerchantIp(target)),
                          store::MallListSql(target.dbName), ds, "N", "1", "1", "getdate()", msg);
    // Any message other than success is returned as the failure. An empty result set is not a
    // failure, just no stores to edit.
    if (!Succeeded(msg)) return msg;
    if (ds.IsEmpty()) return std::nullopt;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        StoreNow now;
        try {
            // As the tab shows them when the row is clicked.
            if (platform::Field* fee = ds.FindField("fy_money"); fee && !fee->IsNull())
                now.fee = AmountText(fee->AsCurrency().ToDouble());
            // This line is reached only when the fee did not throw, so a fee that throws leaves
            // that store's expiry empty as well.
            if (platform::Field* stop = ds.FindField("stop_time"); stop && !stop->IsNull())
                now.stopTime = TimeStampText(stop->AsTimeStamp());
        } catch (const platform::EDatabaseError&) {
            // A value that is no amount or time is left as the file has it.
        }
        // Codes are trimmed before keying. A code listed twice keeps the later record's values.
        stores[service::Trim(ds.FieldByName("mall_id").AsString())] = now;
    }
    return std::nullopt;
}

// With no existing store, the planned form goes out unchanged. On an update, a blank file fee
// takes the store's fee unless that is empty too: a blank file fee with a store at "365.00" sends
// 365.00, and with no store sends 36.5. A blank file expiry always takes the store's expiry, even
// an empty one.
store::StoreForm FormToSend(const PlannedRow& row, const StoreNow* existing) {
    store::StoreForm form = row.store;
    // An update keeps what the file leaves blank, as the tab keeps what the user leaves alone.
    if (existing) {
        if (!row.feeGiven && !existing->fee.empty()) form.nfMoney = existing->fee;
        if (!row.stopTimeGiven) form.stopTime = existing->stopTime;
    }
    return form;
}

RowOutcome RunStore(const PlannedRow& row, const ImportTarget& target, const std::string& token,
                    const std::map<std::string, StoreNow>& stores) {
    const std::string code = store::TrimText(row.store.mallId);
    // Without update every row is an add, even for a code that exists. With update, a code found
    // in the list becomes PARTNER_EDIT and any other code PARTNER_ADD.
    const auto found = target.update ? stores.find(code) : stores.end();
    const bool edit = found != stores.end();
    const store::StoreForm form = FormToSend(row, edit ? &found->second : nullptr);
    const std::string json =
        store::StoreRequestJson(token, edit ? "PARTNER_EDIT" : "PARTNER_ADD", form);
    service::UnansweredWatch watch;
    std::string reply;
    const bool posted =
        store::PostStoreRequest(target.merchantPhone, MerchantIp(target), json, reply);
    if (!posted) return NotCompleted(watch, reply);
    // true because the POST completed; the reply's own verdict decides saved.
    const store::StoreReply read = store::ReadStoreReply(true, reply);
    if (!read.saved) return Outcome(RowResult::kFailed, read.message);
    // A fee the file gave below the floor went out as the floor, and the window says so.
    return Outcome(RowResult::kSucceeded, store::StoreSavedMessage(read.message, row.feeRaised));
}

std::string AccountUpdateSql(ImportKind kind, const PlannedRow& row, const std::string& db,
                             const store::Changer& changer) {
    return kind == ImportKind::kFubei
               ? store::FbAccountUpdateSql(db, row.mallId, row.fubei, changer)
               : store::SxfAccountUpdateSql(db, row.mallId, row.suixingfu, changer);
}

const char* Provider(ImportKind kind) {
    // Any kind other than kFubei maps to store::kSuixingfu.
    return kind == ImportKind::kFubei ? store::kFubei : store::kSuixingfu;
}

// SavePaymentAccount sets the sequence and calls back through steps: fetch runs a query and exec
// runs a write. The callbacks record which writes landed, which step failed and whether a write
// went unanswered, and the outcome is built from those alone.
RowOutcome RunAccount(ImportKind kind, const PlannedRow& row, const ImportTarget& target,
                      const std::string& token) {
    const std::string db = target.dbName;
    const store::Changer changer{target.session.user_name, target.session.user_phone};
    const std::string dataUrl = service::CloudDataUrl(MerchantIp(target));
    const std::string regUrl = service::CloudRegistrationUrl(MerchantIp(target));
    const std::string insertSql =
        store::AccountInsertSql(db, Provider(kind), row.mallId, changer.name);
    const std::string clearSql = store::ClearDefaultMarkSql(db, row.mallId, changer);
    platform::ClientDataSet ds;
    bool unknown = false;             // a write went out and got no answer
    bool written = false;             // a write was answered
    std::vector<std::string> landed;  // the writes that landed, in order
    std::string failedStep;           // the step that failed or went unanswered
    store::AccountSaveSteps steps;
    steps.fetch = [&](const std::string& sql, int& rows) -> std::optional<std::string> {
        std::string result;
        service::FetchDataSet(target.merchantPhone, dataUrl, sql, ds, "N", "1", "1", "getdate()",
                              result);
        if (Succeeded(result))
            rows = ds.RecordCount();
        else
            failedStep = "读取收款账户";
        return result;
    };
    steps.exec = [&](const std::string& sql) -> std::optional<std::string> {
        // The step is named by comparing its SQL with the insert and clear statements built above;
        // any other write is the account update.
        const std::string step = sql == insertSql  ? "新增收款账户"
                                 : sql == clearSql ? "清除默认收款标记"
                                                   : "修改收款信息";
        service::UnansweredWatch watch;
        std::string result;
        service::ExecRemoteSql(token, regUrl, sql, result);
        // unknown reflects only the latest write, while written stays true once any write was
        // answered.
        unknown = watch.Seen();
        written = written || !unknown;
        if (Succeeded(result))
            landed.push_back(step);
        else
            failedStep = step;
        return result;
    };
    const std::optional<std::string> shown = store::SavePaymentAccount(
        db, Provider(kind), row.mallId, changer, AccountUpdateSql(kind, row, db, changer), steps);
    const std::string text = shown.value_or("");
    // The steps that landed before the one that did not, as the store window names them.
    std::string before;
    // For example, if the insert and the mark clear land and the update fails, the text is "第 1
    // 步（新增收款账户）已保存；第 2 步（清除默认收款标记）已保存；第 3 步（修改收款信息）失败：" followed by the shown text.
    for (std::size_t i = 0; i < landed.size(); ++i)
        before += "第 " + std::to_string(i + 1) + " 步（" + landed[i] + "）已保存；";
    if (unknown) return Outcome(RowResult::kUnknown, before + "请求已发出，未收到应答：" + text);
    // Success needs at least one landed write and no failed step. A failed step after landed
    // writes is partial, numbered one past the landed count.
    if (failedStep.empty() && !landed.empty()) return Outcome(RowResult::kSucceeded, text);
    if (!landed.empty()) {
        return Outcome(RowResult::kPartial, before + "第 " + std::to_string(landed.size() + 1) +
                                                " 步（" + failedStep + "）失败：" + text);
    }
    // Stopped before any write reached the server: the account is as it was.
    if (!written && service::CancelRequested()) return Outcome(RowResult::kNotRun, text);
    return Outcome(RowResult::kFailed, text);
}

RowOutcome RunRow(ImportKind kind, const PlannedRow& row, const ImportTarget& target,
                  const std::string& token, const std::map<std::string, StoreNow>& stores) {
    // A row reached after a cancel sends nothing.
    if (service::CancelRequested()) return {};
    // Store rows consult the list only on an update run; otherwise RunStore never looks into it.
    if (kind == ImportKind::kMerchants) return RunMerchant(row, target);
    if (kind == ImportKind::kStores) return RunStore(row, target, token, stores);
    return RunAccount(kind, row, target, token);
}

}  // namespace

const char* ResultText(RowResult result) {
    switch (result) {
        case RowResult::kNotRun:
            return "未执行";
        case RowResult::kSucceeded:
            return "成功";
        case RowResult::kFailed:
            return "失败";
        case RowResult::kPartial:
            return "部分成功";
        case RowResult::kUnknown:
            break;
    }
    return "结果未知";
}

// Every plan row gets an outcome slot. Invalid rows fail at once with their own error, and valid
// ones are queued in toSend_ in file order. The run ends before any step when nothing is valid, or
// when invalid rows exist and skipInvalid is false, leaving the valid rows' slots default-built.
// Other kinds start with the token phase; account kinds check the database name here, while stores
// check it only when the list is loaded.
ImportRun::ImportRun(const ImportPlan& plan, const ImportTarget& target, bool skipInvalid)
    : plan_(plan), target_(target), outcomes_(plan.rows.size()) {
    for (std::size_t r = 0; r < plan.rows.size(); ++r) {
        if (plan.rows[r].Valid())
            toSend_.push_back(r);
        else
            outcomes_[r] = Outcome(RowResult::kFailed, plan.rows[r].error);
    }
    if (toSend_.empty() || (!skipInvalid && plan.InvalidCount() > 0)) {
        ended_ = true;
        return;
    }
    if (plan.kind != ImportKind::kMerchants) {
        phase_ = Phase::kToken;
        if (plan.kind != ImportKind::kStores && !service::IsSafeSqlName(target.dbName))
            FailAll("数据库名不正确：" + target.dbName);
    }
}

// Only queued rows are overwritten, so invalid rows keep their own messages.
void ImportRun::FailAll(const std::string& message) {
    for (std::size_t r : toSend_)
        outcomes_[r] = Outcome(RowResult::kFailed, message);
    ended_ = true;
}

// finished_ and rowStep_ are cleared on each call so that Finished reports only the step just run.
// The closures capture this, so the run must outlive a step until Ran is called. The cancel flag
// is read after the token or list fetch so that Ran stops instead of failing every row.
std::function<void()> ImportRun::NextStep() {
    finished_ = nullptr;
    rowStep_ = false;
    if (ended_) return {};
    switch (phase_) {
        case Phase::kToken:
            return [this] {
                const TokenFetch fetched = FetchToken(target_);
                token_ = fetched.token;
                tokenMessage_ = fetched.message;
                cancelled_ = service::CancelRequested();
            };
        case Phase::kStores:
            return [this] {
                storesFailure_ = LoadStores(target_, stores_);
                cancelled_ = service::CancelRequested();
            };
        case Phase::kRows:
            break;
    }
    // With every queued row done, the run ends and the empty function tells the caller to stop.
    if (next_ >= RowCount()) {
        ended_ = true;
        return {};
    }
    rowStep_ = true;
    const std::size_t r = toSend_[static_cast<std::size_t>(next_)];
    return [this, r] { rowOutcome_ = RunRow(plan_.kind, plan_.rows[r], target_, token_, stores_); };
}

// ran false means the runner did not run the step. The run then ends, and rows not yet reached
// keep their current outcomes.
void ImportRun::Ran(bool ran) {
    if (!ran) {
        ended_ = true;
        rowStep_ = false;
        return;
    }
    switch (phase_) {
        case Phase::kToken:
            if (cancelled_) return Stop();
            if (token_.empty()) return FailAll(tokenMessage_);
            // The store list is loaded only for store imports that may update; other kinds go
            // straight to rows.
            phase_ =
                plan_.kind == ImportKind::kStores && target_.update ? Phase::kStores : Phase::kRows;
            return;
        case Phase::kStores:
            if (cancelled_) return Stop();
            if (storesFailure_) return FailAll(*storesFailure_);
            phase_ = Phase::kRows;
            return;
        case Phase::kRows:
            break;
    }
    // next_ still names the row the last step ran, and it advances only after the outcome is
    // stored.
    const std::size_t r = toSend_[static_cast<std::size_t>(next_)];
    outcomes_[r] = rowOutcome_;
    finished_ = &outcomes_[r];
    ++next_;
}

// Without a run hook each step runs inline and counts as run. Without a stopped hook, the global
// cancel flag decides.
std::vector<RowOutcome> RunImport(const ImportPlan& plan, const ImportTarget& target,
                                  bool skipInvalid, const RunHooks& hooks) {
    ImportRun run(plan, target, skipInvalid);
    const StepRunner runStep = hooks.run ? hooks.run : [](const std::function<void()>& send) {
        send();
        return true;
    };
    auto stopped = [&] { return hooks.stopped ? hooks.stopped() : service::CancelRequested(); };
    // A stop before the first step leaves every queued row unsent.
    if (!run.Ended() && stopped()) run.Stop();
    for (;;) {
        const std::function<void()> step = run.NextStep();
        if (!step) break;
        const int index = run.RowIndex();
        // The stop check and the starting hook apply only when RowIndex is positive; a step at
        // index 0 is checked for a stop only after it ran.
        if (index > 0) {
            if (stopped()) {
                run.Stop();
                break;
            }
            if (hooks.starting) hooks.starting(index, run.RowCount());
        }
        run.Ran(runStep(step));
        if (index == 0 && !run.Ended() && stopped()) run.Stop();
        // finished is called only after a row step, since Finished is null after the token and
        // list steps.
        if (const RowOutcome* outcome = run.Finished(); outcome && hooks.finished)
            hooks.finished(index, run.RowCount(), *outcome);
    }
    return run.Outcomes();
}

// The lines come in pairs, endpoint then body, in the order a run sends them. An invalid row gives
// no lines.
std::vector<std::string> DescribeRequests(const ImportPlan& plan, const PlannedRow& row,
                                          const ImportTarget& target) {
    std::vector<std::string> lines;
    if (!row.Valid()) return lines;
    const std::string ip = MerchantIp(target);
    if (plan.kind == ImportKind::kMerchants) {
        // Merchant registration goes to the session's server address, not to the merchant IP that
        // the other kinds use.
        const std::optional<std::string> method = merchant::RegistrationMethod(row.merchant.rjBb);
        lines.push_back(method.value_or("") + " " +
                        service::CloudRegistrationUrl(target.session.fwq_ip));
        lines.push_back(merchant::RegistrationJson(row.merchant, target.session));
    } else if (plan.kind == ImportKind::kStores) {
        lines.push_back("MALL_MANGER " + service::StoreServiceUrl(ip));
        // Whether a row edits depends on the store list, which a preview does not load. An update
        // run therefore shows both operations, and the form without a store's current values.
        const char* oper = target.update ? "PARTNER_ADD|PARTNER_EDIT" : "PARTNER_ADD";
        lines.push_back(store::StoreRequestJson(kTokenPlaceholder, oper, FormToSend(row, nullptr)));
    } else {
        const std::string db = target.dbName;
        const store::Changer changer{target.session.user_name, target.session.user_phone};
        const char* provider = Provider(plan.kind);
        lines.push_back("GET_CDS " + service::CloudDataUrl(ip));
        // The insert is always listed, with its label line saying it runs only when this query
        // finds no account.
        lines.push_back(store::AccountExistsSql(db, provider, row.mallId));
        lines.push_back("EXEC_SQL " + service::CloudRegistrationUrl(ip) + "（仅当没有该账户时）");
        lines.push_back(store::AccountInsertSql(db, provider, row.mallId, changer.name));
        lines.push_back("EXEC_SQL " + service::CloudRegistrationUrl(ip));
        lines.push_back(store::ClearDefaultMarkSql(db, row.mallId, changer));
        lines.push_back("EXEC_SQL " + service::CloudRegistrationUrl(ip));
        lines.push_back(AccountUpdateSql(plan.kind, row, db, changer));
    }
    return lines;
}

std::string ResultCsv(const ImportPlan& plan, const std::vector<RowOutcome>& outcomes) {
    // The result sheet's CSV form: an earlier run's 结果 and 说明 are written anew, not twice.
    return TableFileBytes("result.csv", {ResultSheet(plan, outcomes)}).bytes;
}

// Not-run, partial and unknown rows all count against it; an empty list gives true.
bool AllSucceeded(const std::vector<RowOutcome>& outcomes) {
    for (const RowOutcome& outcome : outcomes)
        if (outcome.result != RowResult::kSucceeded) return false;
    return true;
}

}  // namespace bulk
