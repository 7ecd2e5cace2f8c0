// The bulk engine without a cloud: reading files, mapping headers, the row checks and the
// result file.

#include <gtest/gtest.h>

#include "bulk/csv_table.h"
#include "bulk/import_columns.h"
#include "bulk/import_plan.h"
#include "bulk/import_run.h"
#include "bulk/row_checks.h"
#include "platform/codepage.h"
#include "service/transfer_error.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(CsvTable, ReadsTheFormsSpreadsheetsSave) {
    // The same text as the "utf8 without mark" case, encoded with code page 54936. Both cases must
    // give identical header and cells and differ only in the detected encoding.
    const std::string gb = platform::EncodeCodePage("门店编码,门店名称\n00010001,一号店\n", 54936);
    struct Case {
        const char* name;
        std::string bytes;
        bulk::CsvEncoding encoding;
        std::vector<std::string> header;
        Rows rows;
        // One entry per data row: the 1-based physical line where that row begins, so a quoted
        // cell that spans lines pushes the next row's number forward.
        std::vector<int> lines;
    };
    const Case cases[] = {
        {"utf8 with mark",
         "\xEF\xBB\xBF"
         "a,b\r\n1,2\r\n",
         bulk::CsvEncoding::kUtf8,
         {"a", "b"},
         {{"1", "2"}},
         {2}},
        {"utf8 without mark",
         "门店编码,门店名称\n00010001,一号店",
         bulk::CsvEncoding::kUtf8,
         {"门店编码", "门店名称"},
         {{"00010001", "一号店"}},
         {2}},
        {"gb18030",
         gb,
         bulk::CsvEncoding::kGb18030,
         {"门店编码", "门店名称"},
         {{"00010001", "一号店"}},
         {2}},
        {"tab",
         "a\tb\n1,5\t\"x\ty\"\n",
         bulk::CsvEncoding::kUtf8,
         {"a", "b"},
         {{"1,5", "x\ty"}},
         {2}},
        {"quoted comma, quote and newline",
         "a,b\n\"x,1\",\"say \"\"hi\"\"\nthere\"\n3,4\n",
         bulk::CsvEncoding::kUtf8,
         {"a", "b"},
         {{"x,1", "say \"hi\"\nthere"}, {"3", "4"}},
         {2, 4}},
        {"blank lines left out, short rows kept short",
         "a,b\n\n1\n,\n2,3\n",
         bulk::CsvEncoding::kUtf8,
         {"a", "b"},
         {{"1"}, {"2", "3"}},
         {3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bulk::CsvRead read = bulk::ReadCsv(c.bytes);
        // ASSERT ends this case on a refusal, so the comparisons below never run against an empty
        // table; read.error is printed to show why.
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(read.encoding, c.encoding);
        EXPECT_EQ(read.table.header, c.header);
        EXPECT_EQ(read.table.rows, c.rows);
        EXPECT_EQ(read.table.lines, c.lines);
    }
}

TEST(CsvTable, RefusesWhatIsNoTable) {
    struct Case {
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"", "文件为空"},
        {"\xEF\xBB\xBF\r\n \r\n", "文件为空"},
        {"a,b\n\"open,1\n", "第 2 行的引号没有闭合"},
    };
    for (const Case& c : cases) {
        const bulk::CsvRead read = bulk::ReadCsv(c.bytes);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, c.error);
    }
    // A file said to be UTF-8 that is not is refused, not misread.
    const bulk::CsvRead forced =
        bulk::ReadCsv(platform::EncodeCodePage("门店", 54936), bulk::CsvEncoding::kUtf8);
    // Only the message is compared here; the error text alone identifies this refusal.
    EXPECT_EQ(forced.error, "文件不是 UTF-8 编码");
}

// WriteCsv output must read back through ReadCsv unchanged. The rows are chosen to need quoting: a
// comma, an embedded quote plus newline, a leading space and a tab.
TEST(CsvTable, WrittenFilesReadBackTheSame) {
    const std::vector<std::string> header = {"门店编码", "说明"};
    // The third row's empty first cell is paired with a non-empty cell, because ReadCsv drops rows
    // whose cells are all empty, as the first test shows.
    const Rows rows = {{"00010001", "a,b"}, {" lead", "say \"x\"\nnext"}, {"", "x\ty"}};
    const std::string text = bulk::WriteCsv(header, rows);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    const bulk::CsvRead read = bulk::ReadCsv(text);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.table.header, header);
    EXPECT_EQ(read.table.rows, rows);
}

// A header cell can map by label, by alias or by English name, and English names match regardless
// of case (MALL_ID, Mall_Name). An empty header cell is ignored. The unknown and missing lists are
// joined with 、 and the two kinds of fault with ；. A duplicate is named by its later spelling as
// typed ("mall_id" after 门店编码).
TEST(ImportColumns, HeadersMapByLabelAliasOrEnglishNameAndRefuseTheRestByName) {
    struct Case {
        bulk::ImportKind kind;
        std::vector<std::string> header;
        const char* error;  // "" when it maps
    };
    const Case cases[] = {
        {bulk::ImportKind::kStores, {"门店编码", "门店名称", "门店年费", "到期时间"}, ""},
        {bulk::ImportKind::kStores, {"门店编号", "mall_name", ""}, ""},
        {bulk::ImportKind::kStores, {"MALL_ID", "Mall_Name"}, ""},
        {bulk::ImportKind::kFubei, {"门店ID", "门店编码"}, ""},
        {bulk::ImportKind::kStores,
         {"门店编码", "门店名称", "颜色", "size"},
         "未知的列：颜色、size"},
        {bulk::ImportKind::kStores, {"门店编码", "mall_id", "门店名称"}, "重复的列：mall_id"},
        {bulk::ImportKind::kStores, {"门店名称"}, "缺少必需的列：门店编码"},
        {bulk::ImportKind::kMerchants,
         {"手机号码", "x"},
         "未知的列：x；缺少必需的列：所属行业、门店名称、联系人名、主要经营、所属省、所属市、"
         "所属区、门店地址"},
    };
    for (const Case& c : cases) {
        const bulk::HeaderMapping map = bulk::MapHeader(c.kind, c.header);
        EXPECT_EQ(map.error, c.error);
        // ok must agree with an empty error, so a mapping never succeeds with a message or fails
        // without one.
        EXPECT_EQ(map.ok, std::string(c.error).empty());
    }
}

// TemplateCsv(kind) must plan to exactly one row, its example, with no error. A change to any
// kind's row checks has to keep that example passing.
TEST(ImportColumns, EveryTemplatePlansItsExampleAsAValidRow) {
    for (bulk::ImportKind kind : {bulk::ImportKind::kMerchants, bulk::ImportKind::kStores,
                                  bulk::ImportKind::kFubei, bulk::ImportKind::kSuixingfu}) {
        const bulk::PlanRead read = bulk::PlanImportFile(kind, bulk::TemplateCsv(kind));
        ASSERT_TRUE(read.ok) << read.error;
        ASSERT_EQ(read.plan.rows.size(), 1u);
        EXPECT_EQ(read.plan.rows[0].error, "") << bulk::KindName(kind);
    }
}

// An empty stop time gives "" (no stop time), not nullopt. Dates may use -, / or ., but only one
// separator per date ("2030-12/31" is refused). Missing time parts become zero and single digits
// are padded ("2030/1/5 8:07" to "2030-01-05 08:07:00"). The day is checked against its month and
// leap year (2028-02-29 passes, 2027-02-29 does not). Hour 24 and trailing text are refused.
TEST(RowChecks, StopTimeAndTickBoxes) {
    struct Stop {
        const char* text;
        std::optional<std::string> out;
    };
    const Stop stops[] = {
        {"", ""},
        {"2030-12-31", "2030-12-31 00:00:00"},
        {"2030/1/5 8:07", "2030-01-05 08:07:00"},
        {"2030.01.05 23:59:59", "2030-01-05 23:59:59"},
        {"2028-02-29", "2028-02-29 00:00:00"},
        {"2027-02-29", std::nullopt},
        {"2030-12-31x", std::nullopt},
        {"2030-12/31", std::nullopt},
        {"2030-12-31 24:00", std::nullopt},
        {"明天", std::nullopt},
    };
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.text);
        EXPECT_EQ(bulk::StopTimeText(s.text), s.out);
    }
    // TickedCell has three outcomes: true, false (an empty cell counts as unticked), or nullopt
    // for any other text.
    EXPECT_EQ(bulk::TickedCell("是"), true);
    EXPECT_EQ(bulk::TickedCell("y"), true);
    EXPECT_EQ(bulk::TickedCell(""), false);
    EXPECT_EQ(bulk::TickedCell("否"), false);
    EXPECT_EQ(bulk::TickedCell("maybe"), std::nullopt);
}

// The editor's ten checks in its order and words, the phone format right after the phone.
TEST(ImportPlan, MerchantRowsFailTheEditorsChecksInItsOrder) {
    // This header includes the 软件版本 column and the 副屏广告统一管理 column; the fee test below omits both
    // and still plans valid rows.
    const std::string header =
        "软件版本,所属行业,手机号码,门店名称,联系人名,主要经营,所属省,所属市,所属区,门店地址,"
        "副屏广告统一管理\n";
    struct Case {
        const char* row;
        const char* error;
    };
    // Each failing row breaks its first check while everything before it is valid. A row with
    // several faults shows which check wins. For example, " " for 所属行业 with phone "138" reports
    // the industry, so a space-only cell counts as empty and the industry check runs before the
    // phone format. "138" with no store name reports the phone format before the name.
    // "23800001234" has eleven digits and is still refused. A cell past the header's width is its
    // own error.
    const Case cases[] = {
        {"零售,便利店,13800001234,店,张三,百货,广东省,深圳市,南山区,路 1 号,是", ""},
        {"餐饮,便利店,13800001234,店,张三,百货,广东省,深圳市,南山区,路 1 号,", ""},
        {",便利店,13800001234,店,张三,百货,广东省,深圳市,南山区,路 1 号,", "请选择软件版本"},
        {"零售, ,138,店,张三,百货,广东省,深圳市,南山区,路 1 号,", "请选择所属行业"},
        {"零售,便利店,,店,张三,百货,广东省,深圳市,南山区,路 1 号,", "手机号码不能为空"},
        {"零售,便利店,138,,张三,百货,广东省,深圳市,南山区,路 1 号,", "手机号码格式不正确"},
        {"零售,便利店,23800001234,店,张三,百货,广东省,深圳市,南山区,路 1 号,",
         "手机号码格式不正确"},
        {"零售,便利店,13800001234,,张三,百货,广东省,深圳市,南山区,路 1 号,", "门店名称不能为空"},
        {"零售,便利店,13800001234,店,,百货,广东省,深圳市,南山区,路 1 号,", "联系人不能为空"},
        {"零售,便利店,13800001234,店,张三,,广东省,深圳市,南山区,路 1 号,", "主要经营不能为空"},
        {"零售,便利店,13800001234,店,张三,百货,,深圳市,南山区,路 1 号,", "请选择所属省"},
        {"零售,便利店,13800001234,店,张三,百货,广东省,,南山区,路 1 号,", "请选择所属市"},
        {"零售,便利店,13800001234,店,张三,百货,广东省,深圳市,,路 1 号,", "请选择所属区"},
        {"零售,便利店,13800001234,店,张三,百货,广东省,深圳市,南山区,,", "门店地址不能为空"},
        {"零售,便利店,13800001234,店,张三,百货,广东省,深圳市,南山区,路,也许",
         "副屏广告统一管理只能填写 是 或 否"},
        {"批发,便利店,13800001234,店,张三,百货,广东省,深圳市,南山区,路,", "软件版本不正确"},
        {"零售,便利店,13800001234,店,张三,百货,广东省,深圳市,南山区,路,,多余",
         "单元格多于表头的列"},
    };
    // The file itself must read (read.ok) even when its single row fails. Row faults land in
    // rows[0].error, never in read.error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const bulk::PlanRead read =
            bulk::PlanImportFile(bulk::ImportKind::kMerchants, header + c.row + "\n");
        ASSERT_TRUE(read.ok) << read.error;
        ASSERT_EQ(read.plan.rows.size(), 1u);
        EXPECT_EQ(read.plan.rows[0].error, c.error);
    }
}

// The template promises an amount with at most two decimals: a fee the cloud would round
// (12.345 saved as 12.35) or could not read is refused before anything is sent.
TEST(ImportPlan, AMerchantsFeeIsAnAmountWithAtMostTwoDecimals) {
    // No 软件版本 or 副屏广告统一管理 column here, and the valid cases still pass, so both columns may be left
    // out of a merchant file.
    const std::string header =
        "所属行业,手机号码,门店名称,联系人名,主要经营,所属省,所属市,所属区,门店地址,全部费用\n";
    struct Case {
        const char* fee;
        const char* sent;
        const char* error;
    };
    // An empty fee is sent as "0.00". Any other accepted fee is sent as typed after trimming
    // spaces, so "0" stays "0". Three decimals, letters, a sign and an exponent are all refused.
    const Case cases[] = {
        {"", "0.00", ""},
        {"0", "0", ""},
        {"980.5", "980.5", ""},
        {" 12.34 ", "12.34", ""},
        {"12.345", "", "全部费用格式不正确"},
        {"abc", "", "全部费用格式不正确"},
        {"-1", "", "全部费用格式不正确"},
        {"1e3", "", "全部费用格式不正确"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fee);
        const bulk::PlanRead read = bulk::PlanImportFile(
            bulk::ImportKind::kMerchants,
            header + "便利店,13800001234,店,张三,百货,广东省,深圳市,南山区,路 1 号," + c.fee +
                "\n");
        ASSERT_TRUE(read.ok) << read.error;
        ASSERT_EQ(read.plan.rows.size(), 1u);
        EXPECT_EQ(read.plan.rows[0].error, c.error);
        // Tests for an empty C string. The sent fee is compared only for accepted rows, because
        // refused rows are only checked for their message.
        if (*c.error == 0) {
            EXPECT_EQ(read.plan.rows[0].merchant.nf, c.sent);
        }
    }
}

// Store checks run in the order code, name, fee, stop time, and a row reports the first that
// fails. The rows with code "00010001" and "abc" show this: each reaches only as far as its first
// bad cell. The code must be non-empty, 8 characters and begin with 0001. An empty fee is planned
// as "36.5", and "36.50" is kept as typed. Rows have no trailing newline, so the last line is read
// without one.
TEST(ImportPlan, StoreRowsFailTheStoreTabsChecksThenFeeThenTime) {
    struct Case {
        const char* row;
        const char* error;
        const char* fee;
        const char* stop;
    };
    const Case cases[] = {
        {"00010001,一号店,365,2030-12-31", "", "365", "2030-12-31 00:00:00"},
        {"00010002,二号店,,", "", "36.5", ""},
        {"00010003,三号店, 20 ,", "", "36.5", ""},
        {"00010004,四号店,36.50,", "", "36.50", ""},
        {"00010001,店,1.234,", "门店年费格式不正确", "", ""},
        {"00010001,店,-1,", "门店年费格式不正确", "", ""},
        {",店,abc,x", "门店编码不能为空", "", ""},
        {"0001001,店,abc,x", "门店编码必须 8 位", "", ""},
        {"00020001,店,abc,x", "门店编码前 4 位必须为 0001", "", ""},
        {"00010001, ,abc,x", "门店名称不能为空", "", ""},
        {"00010001,店,abc,x", "门店年费格式不正确", "", ""},
        {"00010001,店,40,x", "到期时间格式不正确", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const bulk::PlanRead read =
            bulk::PlanImportFile(bulk::ImportKind::kStores,
                                 std::string("门店编码,门店名称,门店年费,到期时间\n") + c.row);
        ASSERT_TRUE(read.ok) << read.error;
        // at(0) throws instead of reading past an empty rows vector.
        const bulk::PlannedRow& row = read.plan.rows.at(0);
        EXPECT_EQ(row.error, c.error);
        // The fee and stop time are compared only for valid rows; the cases leave both "" for
        // refused ones.
        if (!row.Valid()) continue;
        EXPECT_EQ(row.store.nfMoney, c.fee);
        EXPECT_EQ(row.store.stopTime, c.stop);
    }
}

// Both rows fail planning, so RunImport turns each into kFailed with its plan error as the
// message, and no request is made against the empty target.
TEST(ImportRun, InvalidRowsSendNothingAndTheResultFileKeepsTheInput) {
    const bulk::PlanRead read =
        bulk::PlanImportFile(bulk::ImportKind::kStores, "门店编码,门店名称\n00020001,a\n,b\n");
    ASSERT_TRUE(read.ok);
    // No target at all: any request would fail on it, and none is tried.
    const std::vector<bulk::RowOutcome> outcomes = bulk::RunImport(read.plan, {}, true);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].result, bulk::RowResult::kFailed);
    EXPECT_EQ(outcomes[0].message, "门店编码前 4 位必须为 0001");
    EXPECT_EQ(outcomes[1].message, "门店编码不能为空");
    // The result file is fed back to ReadCsv, so it must itself be readable CSV: the input columns
    // followed by 结果 and 说明.
    const bulk::CsvRead result = bulk::ReadCsv(bulk::ResultCsv(read.plan, outcomes));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.table.header,
              (std::vector<std::string>{"门店编码", "门店名称", "结果", "说明"}));
    // rows[1] is the input ",b". Its empty code cell is kept as given, and 失败 is the text written
    // for kFailed.
    EXPECT_EQ(result.table.rows[1],
              (std::vector<std::string>{"", "b", "失败", "门店编码不能为空"}));
}

}  // namespace
