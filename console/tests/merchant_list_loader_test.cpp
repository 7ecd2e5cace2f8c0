// The merchant list's loading without widgets: pages, counters, load-all and failures, over a
// scripted list of merchants.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "console/merchant_list_loader.h"

namespace {

using console::LoadMerchants;
using console::MerchantListResult;
using console::MerchantListSteps;

// A result of rows merchants served page by page, as the data service pages them.
class ScriptedList {
public:
    // Holds only the row count and page size; everything else a test sets or reads through the
    // public fields below.
    ScriptedList(int rows, int pageSize) : rows_(rows), pageSize_(pageSize) {}

    // Pages listed here make fetch return an error text instead of filling the data set; the page
    // is still recorded in fetched before that.
    std::set<int> failingPages;
    // Returned by askLoadAll, so each test decides whether the load-all question is accepted.
    bool answerYes = false;
    std::vector<int> fetched;   // pages asked for
    std::vector<int> shownIds;  // the "grid"
    std::vector<std::string> progress;
    // Counts askLoadAll calls: a plain page load must leave it at 0 and a load-all request at 1.
    int questions = 0;

    // Each step lambda captures this, so the ScriptedList must outlive every LoadMerchants call
    // that uses the returned steps.
    MerchantListSteps Steps() {
        MerchantListSteps steps;
        steps.fetch = [this](int page, platform::ClientDataSet& dataSet) {
            fetched.push_back(page);
            // The failure text is returned as it is; the failure tests expect it verbatim among
            // the result's messages.
            if (failingPages.count(page)) return std::string("查询数据失败：断了");
            Fill(page, dataSet);
            // The text fetch returns for a filled page; the failing-page text above differs from
            // it and is the one that ends up in the result's messages.
            return std::string("sucess");
        };
        steps.show = [this](platform::ClientDataSet& dataSet, bool append) {
            // Without append the grid is replaced; load-all appends the later pages, so shownIds
            // builds up to every id in order, e.g. 0 to 119 for 120 rows.
            if (!append) shownIds.clear();
            for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
                shownIds.push_back(dataSet.FieldByName("id").AsInteger());
            // With this answer OnePageAtATime expects no messages, while the copy case below
            // returns an error text that is reported.
            return std::string("1");
        };
        steps.askLoadAll = [this] {
            ++questions;
            return answerYes;
        };
        // Records each progress call as page/total; load-all over 3 pages yields only 2/3 and 3/3,
        // nothing for the first page.
        steps.progress = [this](int page, int total) {
            progress.push_back(std::to_string(page) + "/" + std::to_string(total));
        };
        return steps;
    }

private:
    // Defines id, TR and TP and appends one row per merchant of the page, each carrying the total
    // rows in TR and the page count in TP. For 120 rows of 50, page 3 holds ids 100 to 119 with TR
    // 120 and TP 3.
    void Fill(int page, platform::ClientDataSet& dataSet) const {
        dataSet.FieldDefs() = {{"id", platform::FieldType::kInteger},
                               {"TR", platform::FieldType::kInteger},
                               {"TP", platform::FieldType::kInteger}};
        dataSet.CreateDataSet();
        // Ceiling division: 120 rows of 50 gives (120 + 49) / 50 = 3 pages, and 0 rows gives 0.
        const int pages = (rows_ + pageSize_ - 1) / pageSize_;
        // With 0 rows the loop adds nothing, so the data set has its fields but no record; the
        // loader then reports totalPage 0, nowPage 1 and a counter without a page count.
        for (int id = (page - 1) * pageSize_; id < std::min(rows_, page * pageSize_); ++id) {
            dataSet.Append();
            dataSet.FieldByName("id").SetAsInteger(id);
            dataSet.FieldByName("TR").SetAsInteger(rows_);
            dataSet.FieldByName("TP").SetAsInteger(pages);
            dataSet.Post();
        }
    }

    int rows_;
    int pageSize_;
};

// Ids in the half-open range from from to to, e.g. Ids(0, 3) is 0, 1, 2.
std::vector<int> Ids(int from, int to) {
    std::vector<int> ids;
    for (int id = from; id < to; ++id)
        ids.push_back(id);
    return ids;
}

TEST(MerchantListLoaderTest, OnePageAtATime) {
    struct Case {
        int rows;
        int page;
        int firstId;
        int shown;
        const char* counter;
        int totalPage;
    };
    // The firstId of -1 is never compared, since the empty case shows no row.
    const Case cases[] = {
        {120, 1, 0, 50, "共：120 条，3 页", 3},
        {120, 3, 100, 20, "共：120 条，3 页", 3},  // the last page holds the rest
        {250, 4, 150, 50, "共：250 条，5 页", 5},
        {50, 1, 0, 50, "共：50 条，1 页", 1},
        {0, 1, -1, 0, "共：0 条", 0},
    };
    for (const Case& c : cases) {
        ScriptedList list(c.rows, 50);
        platform::ClientDataSet dataSet;
        // With false the loader never asks about loading all; only the requested page is fetched
        // and shown.
        const MerchantListResult result = LoadMerchants(c.page, false, dataSet, list.Steps());
        EXPECT_TRUE(result.fetched);
        EXPECT_TRUE(result.messages.empty());
        EXPECT_EQ(console::MerchantCounterText(result), c.counter) << c.rows;
        EXPECT_EQ(result.totalPage, c.totalPage) << c.rows;
        // An empty result reports page 1 rather than the page asked for.
        EXPECT_EQ(result.nowPage, c.rows ? c.page : 1) << c.rows;
        EXPECT_EQ(static_cast<int>(list.shownIds.size()), c.shown) << c.rows;
        if (c.shown) {
            EXPECT_EQ(list.shownIds.front(), c.firstId) << c.rows;
        }
        EXPECT_EQ(list.questions, 0);
    }
}

TEST(MerchantListLoaderTest, LoadAllAskedOnceThenEveryPage) {
    ScriptedList yes(120, 50);
    yes.answerYes = true;
    platform::ClientDataSet dataSet;
    // Asked once and accepted, the loader fetches pages 2 and 3, reports progress for each,
    // appends them and ends on page 3.
    MerchantListResult result = LoadMerchants(1, true, dataSet, yes.Steps());
    EXPECT_EQ(yes.questions, 1);
    EXPECT_EQ(yes.fetched, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(yes.progress, (std::vector<std::string>{"2/3", "3/3"}));
    EXPECT_EQ(yes.shownIds, Ids(0, 120));
    EXPECT_EQ(result.nowPage, 3);
    // Once every page is in, paging is no longer checked; when load-all is declined it stays
    // checked and only page 1 is shown.
    EXPECT_FALSE(result.pagingChecked);
    EXPECT_TRUE(result.allLoaded);

    ScriptedList no(120, 50);
    result = LoadMerchants(1, true, dataSet, no.Steps());
    EXPECT_EQ(no.questions, 1);
    EXPECT_EQ(no.fetched, std::vector<int>{1});
    EXPECT_EQ(no.shownIds, Ids(0, 50));
    EXPECT_TRUE(result.pagingChecked);
    EXPECT_FALSE(result.allLoaded);
    // The counter still describes all 120 rows although only 50 are shown.
    EXPECT_EQ(console::MerchantCounterText(result), "共：120 条，3 页");

    // One page in all: asked, and nothing more to fetch.
    ScriptedList single(30, 50);
    single.answerYes = true;
    // Even when page 1 already holds every row the question is asked, but no second page is
    // fetched.
    result = LoadMerchants(1, true, dataSet, single.Steps());
    EXPECT_EQ(single.questions, 1);
    EXPECT_EQ(single.fetched, std::vector<int>{1});
}

TEST(MerchantListLoaderTest, FailuresKeepWhatIsShown) {
    // The first page fails: nothing changes and the text is reported.
    ScriptedList first(120, 50);
    first.failingPages = {1};
    // Preset grid contents show that a failed first page leaves the grid untouched.
    first.shownIds = {7, 8};
    platform::ClientDataSet dataSet;
    MerchantListResult result = LoadMerchants(1, false, dataSet, first.Steps());
    EXPECT_FALSE(result.fetched);
    EXPECT_EQ(result.messages, std::vector<std::string>{"查询数据失败：断了"});
    EXPECT_EQ(first.shownIds, (std::vector<int>{7, 8}));

    // A later page of load-all fails: the pages before it stay, the loop stops there.
    ScriptedList later(200, 50);
    later.answerYes = true;
    later.failingPages = {3};
    // Pages 1 and 2 load and page 3 fails: ids 0 to 99 stay shown, nowPage is the last page that
    // loaded, and no fourth page is requested.
    result = LoadMerchants(1, true, dataSet, later.Steps());
    EXPECT_TRUE(result.fetched);
    EXPECT_EQ(later.fetched, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(later.shownIds, Ids(0, 100));
    EXPECT_EQ(result.nowPage, 2);
    EXPECT_EQ(result.messages, std::vector<std::string>{"查询数据失败：断了"});

    // A copy that fails is reported with the rows copied so far.
    ScriptedList copy(120, 50);
    MerchantListSteps steps = copy.Steps();
    // This show step's error text is reported as the only message.
    steps.show = [](platform::ClientDataSet&, bool) { return std::string("Field 'x' not found"); };
    result = LoadMerchants(1, false, dataSet, steps);
    EXPECT_EQ(result.messages, std::vector<std::string>{"Field 'x' not found"});

    // A packet without its paging fields says so in Chinese and shows nothing.
    for (const char* missing : {"TP", "TR"}) {
        ScriptedList bare(10, 50);
        bare.shownIds = {7};
        steps = bare.Steps();
        // Builds a packet with id and only the other paging field, so the loader must notice the
        // missing one before showing anything.
        steps.fetch = [&](int, platform::ClientDataSet& ds) {
            ds.FieldDefs() = {
                {"id", platform::FieldType::kInteger},
                {std::string(missing) == "TP" ? "TR" : "TP", platform::FieldType::kInteger}};
            ds.CreateDataSet();
            ds.Append();
            ds.FieldByName("id").SetAsInteger(1);
            ds.Post();
            return std::string("sucess");
        };
        result = LoadMerchants(1, false, dataSet, steps);
        EXPECT_EQ(result.messages,
                  std::vector<std::string>{std::string("数据包缺少字段 ") + missing});
        EXPECT_EQ(bare.shownIds, std::vector<int>{7});
    }
}

// Checks the filter built from the partner phone and the search text: an empty search adds
// nothing, other text is trimmed and quoted with single quotes doubled, and the same value is
// matched against user_phone, user_name and mall_name.
TEST(MerchantListSqlTest, Statements) {
    const std::string head =
        "select a,b from [zaRorudIdodiv].[dbo].[v_user_list]  where ([partner_phone] = "
        "'139' or isnull([p_user_phone],'')='139')";
    struct Case {
        const char* search;
        bool fuzzy;
        std::string tail;
    };
    // Blank search is not empty: it is trimmed to '' and still adds the clause, and fuzzy mode
    // puts % around the text as it stands, so 5_% becomes '%5_%%'.
    const Case cases[] = {
        {"", true, ""},
        {"", false, ""},
        {" 135 ", true,
         " and (user_phone like '%135%' or user_name like '%135%' or mall_name like '%135%')"},
        {" 135 ", false, " and (user_phone = '135' or user_name = '135' or mall_name = '135')"},
        {"O'Brien", false,
         " and (user_phone = 'O''Brien' or user_name = 'O''Brien' or mall_name = 'O''Brien')"},
        {"   ", false, " and (user_phone = '' or user_name = '' or mall_name = '')"},
        {"   ", true, " and (user_phone like '%%' or user_name like '%%' or mall_name like '%%')"},
        {"5_%", true,
         " and (user_phone like '%5_%%' or user_name like '%5_%%' or mall_name like '%5_%%')"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console::MerchantListSql("a,b", "139", c.search, c.fuzzy), head + c.tail)
            << c.search;
    }
    // The partner phone is quoted the same way, with its single quote doubled in both places it
    // appears.
    EXPECT_EQ(console::MerchantListSql("a", "1'; drop", "", true),
              "select a from [zaRorudIdodiv].[dbo].[v_user_list]  where ([partner_phone] = "
              "'1''; drop' or isnull([p_user_phone],'')='1''; drop')");
}

}  // namespace
