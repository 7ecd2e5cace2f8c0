#pragma once

// The merchant list without widgets: its statement, the fetch of one page or of every page,
// the counters and page numbers. The merchant page supplies the fetch (through the request
// runner), the copy into its grid and the load-all question, and shows what comes back.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/client_dataset.h"

namespace console {

inline constexpr const char* kMerchantView = "[zaRorudIdodiv].[dbo].[v_user_list]";

// The merchant statement for the partner phone, the search text as typed and the search mode.
std::string MerchantListSql(const std::string& selectList, const std::string& partnerPhone,
                            const std::string& searchText, bool fuzzy);

// What the loader needs from its page.
struct MerchantListSteps {
    // Fetches page of pageSize rows into dataSet; "sucess" or the failure text.
    std::function<std::string(int page, platform::ClientDataSet& dataSet)> fetch;
    // Shows dataSet's rows, replacing those shown (append false) or after them; "1" or the
    // error's message.
    std::function<std::string(platform::ClientDataSet& dataSet, bool append)> show;
    // The load-all question; true to go on.
    std::function<bool()> askLoadAll;
    // Page page of total is about to be fetched (load-all).
    std::function<void(int page, int total)> progress;
};

struct MerchantListResult {
    // The first fetch arrived (possibly without rows); otherwise nothing shown changed.
    bool fetched = false;
    int rowsFound = 0;           // rows of the first page fetched
    std::string totalRows;       // "TR" as text ("" without rows)
    std::string totalPages;      // "TP" as text
    int nowPage = 1;             // the last page fetched and shown
    int totalPage = 0;           // "TP" of the first page fetched
    bool pagingChecked = false;  // load-all declined: later searches are paged
    // Load-all went on past the question: the rows shown are not one page, so there is no page
    // to move to until the next search.
    bool allLoaded = false;
    std::vector<std::string> messages;  // failures to show, in order
};

// One load, fetch by fetch: the caller fetches NextPage() into the data set however it likes
// (a coroutine awaiting the runner) and hands what came to Take, until NextPage() is empty.
// A failed first fetch changes nothing; a failed later page keeps the pages shown so far.
class MerchantListLoad {
public:
    // page (from 1) and, with loadAll, every later page after a Yes to the question.
    MerchantListLoad(int page, bool loadAll);

    // The page to fetch next; none once the load has ended.
    std::optional<int> NextPage() const { return next_; }
    // The fetch of NextPage() answered msg ("sucess" or the failure) into dataSet. Uses the
    // steps' show, askLoadAll and progress, never their fetch.
    void Take(const std::string& msg, platform::ClientDataSet& dataSet,
              const MerchantListSteps& steps);
    // What came of it; complete once NextPage() is empty.
    const MerchantListResult& Result() const { return result_; }

private:
    void TakePage(const std::string& msg, platform::ClientDataSet& dataSet,
                  const MerchantListSteps& steps);
    void Fail(std::string message);

    int first_;
    bool loadAll_;
    std::optional<int> next_;
    MerchantListResult result_;
};

// The whole load with steps.fetch called in turn.
MerchantListResult LoadMerchants(int page, bool loadAll, platform::ClientDataSet& dataSet,
                                 const MerchantListSteps& steps);

// The counter label's text: "共：TR 条，TP 页", or "共：0 条" when nothing was found.
std::string MerchantCounterText(const MerchantListResult& result);

}  // namespace console
