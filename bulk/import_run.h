#pragma once

// Runs a planned import: row after row in file order, each sent exactly as its window sends
// it. The caller's cancel scope (service/cancel.h) covers the whole run: once it is set, no
// further row starts. A failed row does not stop the others. A row whose request went out and
// got no answer (service/unanswered.h) is 结果未知; one cancelled before its request left is
// 未执行.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bulk/import_plan.h"
#include "service/partner_login.h"

namespace bulk {

enum class RowResult {
    kNotRun,     // 未执行: cancelled before it, or not run because other rows are invalid
    kSucceeded,  // 成功
    kFailed,     // 失败: refused, or a check failed; nothing changed
    kUnknown,    // 结果未知: the request went out and no answer came back
    kPartial,    // 部分成功: some steps of the row landed, a later one failed
};

const char* ResultText(RowResult result);

struct RowOutcome {
    RowResult result = RowResult::kNotRun;
    std::string message;  // the window's message, or why the result is unknown
};

// Whom the import acts for: the logged-in partner and, for stores and accounts, the merchant
// as the merchant list gives it (phone, server address, database name).
struct ImportTarget {
    service::PartnerSession session;
    std::string merchantPhone;
    std::string merchantIp;
    std::string dbName;
    bool update = false;  // stores: a row whose code exists is changed (修改门店)
};

// Runs send, the requests of one step of the import, and returns once it has run; false when it
// could not run at all (nothing was sent). send may run on another thread; the caller's own
// thread does nothing else meanwhile. The default runs it in place.
using StepRunner = std::function<bool(const std::function<void()>& send)>;

struct RunHooks {
    // Row index (1-based) of total rows to send, before it is sent.
    std::function<void(int index, int total)> starting;
    // The same, after its outcome is known.
    std::function<void(int index, int total, const RowOutcome& outcome)> finished;
    // Where each step's requests run (the console's request runner); in place when empty.
    StepRunner run;
    // Whether the user stopped the import, asked before each row; service::CancelRequested on
    // the calling thread when empty. A step that finds the cancel scope it runs under set
    // sends nothing either.
    std::function<bool()> stopped;
};

// A store as the store list shows it, for an update that keeps what the file leaves blank.
struct StoreNow {
    std::string fee;
    std::string stopTime;
};

// One import, step by step, for a caller that runs each step's requests where it likes (a
// coroutine awaiting the runner): the merchant token and the store list first where the kind
// needs them, then one step per row. Invalid rows fail with their check message; with
// skipInvalid false and any row invalid, nothing is sent and the valid rows stay 未执行.
class ImportRun {
public:
    ImportRun(const ImportPlan& plan, const ImportTarget& target, bool skipInvalid);

    // The requests of the next step, to be run once (on any thread) and followed by Ran;
    // empty once the run has ended. The plan and target must outlive the step.
    std::function<void()> NextStep();
    // The step handed out has run; false when it could not run at all (nothing was sent),
    // which ends the run.
    void Ran(bool ran = true);
    // No further step: the rows not sent stay 未执行.
    void Stop() { ended_ = true; }
    bool Ended() const { return ended_; }

    // The row (1-based, of RowCount) the step handed out sends; 0 for an opening step.
    int RowIndex() const { return rowStep_ ? next_ + 1 : 0; }
    int RowCount() const { return static_cast<int>(toSend_.size()); }
    // The outcome of the row the step just run sent; null after an opening step.
    const RowOutcome* Finished() const { return finished_; }
    const std::vector<RowOutcome>& Outcomes() const { return outcomes_; }

private:
    enum class Phase { kToken, kStores, kRows };
    void FailAll(const std::string& message);

    const ImportPlan& plan_;
    const ImportTarget& target_;
    std::vector<RowOutcome> outcomes_;
    std::vector<std::size_t> toSend_;
    Phase phase_ = Phase::kRows;
    bool ended_ = false;
    bool rowStep_ = false;  // the step handed out sends a row
    int next_ = 0;          // index into toSend_ of the row to send next
    const RowOutcome* finished_ = nullptr;
    // What the steps fill, on whichever thread runs them.
    std::string token_;
    std::string tokenMessage_;
    std::map<std::string, StoreNow> stores_;  // by code
    std::optional<std::string> storesFailure_;
    bool cancelled_ = false;
    RowOutcome rowOutcome_;
};

// Sends the valid rows, as ImportRun does, with each step run by hooks.run.
std::vector<RowOutcome> RunImport(const ImportPlan& plan, const ImportTarget& target,
                                  bool skipInvalid, const RunHooks& hooks = {});

// The requests a row would send, one per line ("METHOD URL" then the object or statement),
// with <…> standing for what only the cloud knows (the token). Sends nothing.
std::vector<std::string> DescribeRequests(const ImportPlan& plan, const PlannedRow& row,
                                          const ImportTarget& target);

// The input with 结果 and 说明 added to every row (an earlier run's replaced), as UTF-8 with a
// byte-order mark: the CSV form of ResultSheet (import_workbooks.h).
std::string ResultCsv(const ImportPlan& plan, const std::vector<RowOutcome>& outcomes);

bool AllSucceeded(const std::vector<RowOutcome>& outcomes);

}  // namespace bulk
