// Workbooks in and out: files written by openpyxl and LibreOffice read exactly as their CSV
// twins, cells read as a person typed them, hostile archives refused in one line, and what
// libxlsxwriter writes for us read back (here, and by openpyxl).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bulk/import_plan.h"
#include "bulk/import_workbooks.h"
#include "bulk/table_output.h"
#include "bulk/table_source.h"
#include "bulk/xlsx_reader.h"
#include "bulk/xlsx_writer.h"
#include "testsupport/files.h"
#include "testsupport/fixtures.h"
#include "testsupport/temp_dir.h"
#include "testsupport/zip_forge.h"

namespace {

using bulk::CellKind;
using bulk::ImportKind;
using qv::test::MinimalWorkbook;
using qv::test::WorkbookParts;

// Reads a file from the workbooks fixture directory as raw bytes, for the xlsx and CSV fixtures
// alike.
std::string Fixture(const std::string& name) {
    return qv::test::ReadFile(qv::test::FixturePath("workbooks/" + name));
}

// A one-row sheet (after a header) whose cells are given as <c> elements.
bulk::WorkbookRead ReadCells(const std::string& cells, WorkbookParts parts = {}) {
    // Replaces any sheetData in parts. Row 1 is a one-cell header "h", so the given cells form row
    // 2, the only data row. Styles, shared strings and the 1904 flag in parts pass through
    // unchanged.
    parts.sheetData =
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c></row>"
        "<row r=\"2\">" +
        cells + "</row>";
    return bulk::ReadWorkbook(MinimalWorkbook(parts));
}

// Each workbook fixture is planned beside a CSV with the same content. The header, cells, row
// errors and derived stop time, phone and 副屏 flag must all match, so a workbook may differ from
// its CSV only in how it is read.
TEST(WorkbookTwinTest, WorkbooksOfOtherProgramsImportExactlyAsTheirCsvTwins) {
    const struct {
        const char* workbook;
        const char* csv;
        ImportKind kind;
    } twins[] = {
        {"stores-openpyxl.xlsx", "stores-openpyxl.csv", ImportKind::kStores},
        {"stores-libreoffice.xlsx", "stores-libreoffice.csv", ImportKind::kStores},
        {"merchants-phones-as-numbers.xlsx", "merchants-phones-as-numbers.csv",
         ImportKind::kMerchants},
    };
    for (const auto& twin : twins) {
        SCOPED_TRACE(twin.workbook);
        const bulk::PlanRead book =
            bulk::PlanImportFile(twin.kind, Fixture(twin.workbook), twin.workbook);
        const bulk::PlanRead csv = bulk::PlanImportFile(twin.kind, Fixture(twin.csv), twin.csv);
        ASSERT_TRUE(book.ok) << book.error;
        ASSERT_TRUE(csv.ok) << csv.error;
        EXPECT_EQ(book.plan.header, csv.plan.header);
        ASSERT_EQ(book.plan.rows.size(), csv.plan.rows.size());
        // Compared row by row, so a failure names the row rather than dumping both tables.
        for (std::size_t r = 0; r < csv.plan.rows.size(); ++r) {
            EXPECT_EQ(book.plan.rows[r].cells, csv.plan.rows[r].cells) << "row " << r;
            EXPECT_EQ(book.plan.rows[r].error, csv.plan.rows[r].error) << "row " << r;
            EXPECT_EQ(book.plan.rows[r].store.stopTime, csv.plan.rows[r].store.stopTime);
            EXPECT_EQ(book.plan.rows[r].merchant.phone, csv.plan.rows[r].merchant.phone);
            EXPECT_EQ(book.plan.rows[r].merchant.fpGgTyGl, csv.plan.rows[r].merchant.fpGgTyGl);
        }
    }
    // The empty row of the openpyxl sheet is skipped, and rows keep their sheet numbers.
    const bulk::PlanRead book =
        bulk::PlanImportFile(ImportKind::kStores, Fixture("stores-openpyxl.xlsx"), "");
    // The call above passes an empty name, so xlsx bytes are recognised without a file name.
    ASSERT_EQ(book.plan.rows.size(), 4u);
    // Line numbers come from the sheet's row numbers, not from positions among kept rows. After
    // the skipped empty row, the second kept row is sheet row 4, so a message points at the
    // spreadsheet row a person sees.
    EXPECT_EQ(book.plan.rows[1].line, 4);
    // A date-time cell is turned into the same normalised stop time a typed one gets.
    EXPECT_EQ(book.plan.rows[1].store.stopTime, "2031-01-05 08:30:00");
}

TEST(WorkbookTwinTest, ACodeTypedAsANumberAndAnErrorCellRefuseTheirRowsOnly) {
    const bulk::PlanRead read =
        bulk::PlanImportFile(ImportKind::kStores, Fixture("stores-mistakes.xlsx"), "");
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.plan.rows.size(), 3u);
    // A code held in a number cell is refused with advice to set the column to text format, rather
    // than planned from its numeric text.
    EXPECT_NE(read.plan.rows[0].error.find("门店编码是数字单元格"), std::string::npos);
    EXPECT_NE(read.plan.rows[0].error.find("设为文本格式"), std::string::npos);
    // An error cell is named by its reference and its error value, and only its own row is
    // refused; the third row still plans.
    EXPECT_EQ(read.plan.rows[1].error, "单元格 C3 是错误值 #N/A，请改正后再导入");
    // The workbook counts its days from 1904.
    EXPECT_TRUE(read.plan.rows[2].Valid()) << read.plan.rows[2].error;
    // cells[3] is the 到期时间 column. A 1904-based serial reads to the same text a 1900-based
    // workbook would give.
    EXPECT_EQ(read.plan.rows[2].cells[3], "2030-12-31");
}

TEST(WorkbookCellTest, CellsReadAsAPersonTypedThem) {
    // Six style entries holding built-in date 14, built-in date-time 22, custom formats 164 to
    // 166, and built-in time 20. The expected texts show s=1 to s=6 taking them in this order.
    const std::string dates =
        "<xf numFmtId=\"14\"/><xf numFmtId=\"22\"/><xf numFmtId=\"164\"/>"
        "<xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"20\"/>";
    // 164 is a date with quoted literal text, 165 a number format with a colour tag, and 166 a
    // date-time behind a locale tag. Only the tags' position, not a bracket as such, decides
    // whether a format is a date.
    const std::string formats =
        "<numFmt numFmtId=\"164\" formatCode=\"yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"[Red]#,##0.00\"/>"
        "<numFmt numFmtId=\"166\" formatCode=\"[$-804]yyyy/m/d h:mm\"/>";
    // Numbers print without exponent or float noise (1.3900001880E10 to 13900001880, 1E-7 to
    // 0.0000001), and 12.345 stays as typed so the fee check can refuse it. 47848 and 46386 under
    // date1904 are both 2030-12-31, since 1904 serials run 1462 days lower. Serial 60 is the
    // 1900-02-29 spreadsheets count, between 59 and 61. Day 0 shows as 1899-12-31. 0.999988425923
    // × 86400 is 86398.9999998 seconds, so 23:59:59 shows rounding to the nearest second, not
    // truncation.
    const struct {
        const char* cell;
        const char* text;
        CellKind kind;
        bool date1904;
    } cases[] = {
        {"<c r=\"A2\"><v>13900001880</v></c>", "13900001880", CellKind::kNumber, false},
        {"<c r=\"A2\"><v>1.3900001880E10</v></c>", "13900001880", CellKind::kNumber, false},
        {"<c r=\"A2\"><v>0.1</v></c>", "0.1", CellKind::kNumber, false},
        {"<c r=\"A2\"><v>1E-7</v></c>", "0.0000001", CellKind::kNumber, false},
        {"<c r=\"A2\"><v>-36.5</v></c>", "-36.5", CellKind::kNumber, false},
        {"<c r=\"A2\"><v>12.345</v></c>", "12.345", CellKind::kNumber, false},
        {"<c r=\"A2\" s=\"1\"><v>47848</v></c>", "2030-12-31", CellKind::kDate, false},
        {"<c r=\"A2\" s=\"1\"><v>46386</v></c>", "2030-12-31", CellKind::kDate, true},
        {"<c r=\"A2\" s=\"1\"><v>59</v></c>", "1900-02-28", CellKind::kDate, false},
        {"<c r=\"A2\" s=\"1\"><v>61</v></c>", "1900-03-01", CellKind::kDate, false},
        {"<c r=\"A2\" s=\"1\"><v>60</v></c>", "1900-02-29", CellKind::kDate, false},
        {"<c r=\"A2\" s=\"2\"><v>0.5</v></c>", "1899-12-31 12:00:00", CellKind::kDate, false},
        {"<c r=\"A2\" s=\"2\"><v>47848.999988425923</v></c>", "2030-12-31 23:59:59",
         CellKind::kDate, false},
        {"<c r=\"A2\" s=\"3\"><v>47848</v></c>", "2030-12-31", CellKind::kDate, false},
        {"<c r=\"A2\" s=\"4\"><v>365</v></c>", "365", CellKind::kNumber, false},
        {"<c r=\"A2\" s=\"5\"><v>47848.5</v></c>", "2030-12-31 12:00:00", CellKind::kDate, false},
        {"<c r=\"A2\" s=\"6\"><v>0.75</v></c>", "18:00:00", CellKind::kDate, false},
        {"<c r=\"A2\" t=\"b\"><v>1</v></c>", "TRUE", CellKind::kBoolean, false},
        {"<c r=\"A2\" t=\"e\"><v>#N/A</v></c>", "#N/A", CellKind::kError, false},
        {"<c r=\"A2\" t=\"str\"><f>A1&amp;\"x\"</f><v>hx</v></c>", "hx", CellKind::kText, false},
        {"<c r=\"A2\"><f>1+1</f><v>2</v></c>", "2", CellKind::kNumber, false},
        {"<c r=\"A2\" t=\"s\"><v>1</v></c>", "一号店", CellKind::kText, false},
        {"<c r=\"A2\" t=\"s\"><v>2</v></c>", "加粗 与普通", CellKind::kText, false},
        {"<c r=\"A2\" t=\"inlineStr\"><is><r><t>行</t></r><r><t>内</t></r><rPh><t>ぎょう</t>"
         "</rPh></is></c>",
         "行内", CellKind::kText, false},
        {"<c r=\"A2\" t=\"inlineStr\"><is><t>a_x000D_b</t></is></c>", "a\rb", CellKind::kText,
         false},
        {"<c r=\"A2\" t=\"d\"><v>2030-12-31T00:00:00</v></c>", "2030-12-31", CellKind::kDate,
         false},
    };
    // Each case builds its own workbook with the same styles and shared strings, so only the cell
    // and the 1904 flag change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        WorkbookParts parts;
        parts.cellXfs = dates;
        parts.numFmts = formats;
        parts.date1904 = c.date1904;
        // Index 0 is the header "h", index 1 a plain string, and index 2 rich text. Its two runs
        // join into "加粗 与普通", keeping the preserved leading space, and its phonetic rPh run is
        // left out.
        parts.sharedStrings =
            "<si><t>h</t></si><si><t>一号店</t></si>"
            "<si><r><rPr><b/></rPr><t>加粗</t></r><r><t xml:space=\"preserve\"> 与普通</t></r>"
            "<rPh sb=\"0\" eb=\"1\"><t>カ</t></rPh></si>";
        const bulk::WorkbookRead read = ReadCells(c.cell, parts);
        ASSERT_TRUE(read.ok) << read.error;
        ASSERT_EQ(read.sheet.table.rows.size(), 1u);
        EXPECT_EQ(read.sheet.table.rows[0].at(0), c.text);
        // KindOf(0, 0) is the kind of data row 0, column 0, kept beside the text so later checks
        // can tell a number cell from typed text.
        EXPECT_EQ(read.sheet.KindOf(0, 0), c.kind);
    }
}

TEST(WorkbookCellTest, CellsSitByTheirReferencesAndTheFirstVisibleSheetIsRead) {
    WorkbookParts parts;
    parts.sheetData =
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c>"
        "<c r=\"C1\" t=\"inlineStr\"><is><t>c</t></is></c></row>"
        "<row r=\"3\"><c r=\"A3\"/><c r=\"B3\" t=\"inlineStr\"><is><t> </t></is></c></row>"
        "<row r=\"7\"><c r=\"C7\"><v>3</v></c></row>";
    // The first sheet listed is hidden, so the second, 表1, is read. The choice follows listing
    // order and state, not sheetId.
    parts.sheetsXml =
        "<sheet name=\"隐藏\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
        "<sheet name=\"表1\" sheetId=\"1\" r:id=\"rId1\"/>";
    // The hidden sheet's own part; its text "hidden" must not appear in the table read.
    parts.extra = {{"xl/worksheets/sheet2.xml",
                    "<worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>hidden</t>"
                    "</is></c></row></sheetData></worksheet>"}};
    const bulk::WorkbookRead read = bulk::ReadWorkbook(MinimalWorkbook(parts));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.sheet.table.header, (std::vector<std::string>{"a", "", "c"}));
    ASSERT_EQ(read.sheet.table.rows.size(), 1u);
    EXPECT_EQ(read.sheet.table.rows[0], (std::vector<std::string>{"", "", "3"}));
    EXPECT_EQ(read.sheet.table.lines[0], 7);
}

// Every case must fail with a non-empty, single-line error containing the given fragment. Cases
// with limits go straight to ReadWorkbook. The rest go through ReadTableFile with a name, which
// covers CSV text named .xlsx and the old-format bytes named .xls. Where the fragment is "", find
// returns 0, so only the failure and the one-line rule are checked.
TEST(WorkbookRefusalTest, HostileOrBrokenFilesAreRefusedInOneLine) {
    const std::string good = Fixture("stores-libreoffice.xlsx");
    WorkbookParts entities;
    entities.sheetData = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
    // The shared strings declare nested entities, each &b; standing for ten &a;. The reader must
    // refuse the DOCTYPE rather than expand it.
    entities.extra = {{"xl/sharedStrings.xml",
                       "<?xml version=\"1.0\"?><!DOCTYPE sst [<!ENTITY a \"aaaaaaaaaa\">"
                       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><sst><si><t>&b;</t></si>"
                       "</sst>"}};
    WorkbookParts noSheet;
    noSheet.sheetsXml = "<sheet name=\"x\" sheetId=\"1\" state=\"hidden\" r:id=\"rId1\"/>";
    WorkbookParts wide;
    // GS is column 7 × 26 + 19 = 201, one past the 200-column bound.
    wide.sheetData = "<row r=\"1\"><c r=\"GS1\"><v>1</v></c></row>";
    std::string rows;
    // Twelve rows, checked against maxRows = 10 in small.
    for (int r = 1; r <= 12; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\"><v>1</v></c></row>";
    WorkbookParts tall;
    tall.sheetData = rows;
    WorkbookParts badString;
    // Shared string index 7 does not exist, and the refusal must name cell B1.
    badString.sheetData = "<row r=\"1\"><c r=\"B1\" t=\"s\"><v>7</v></c></row>";

    bulk::WorkbookLimits small;
    small.maxRows = 10;
    // 4 << 20 is 4 MiB of unpacked data, so the 64 MiB bomb case trips this bound while the
    // default bound is the 256 MiB named in the first case.
    small.maxUnpacked = 4 << 20;
    const struct {
        const char* what;
        std::string bytes;
        const char* name;
        const char* message;
        const bulk::WorkbookLimits* limits;  // read as a workbook with these, else as a file
    } cases[] = {
        {"a sheet that unpacks to 1.5 GiB", qv::test::WorkbookBomb(std::uint64_t{1536} << 20),
         "bomb.xlsx", "工作簿解压后超过 256 MiB", nullptr},
        {"a sheet whose headers hide its size", qv::test::WorkbookBomb(64 << 20, 1000), "", "",
         &small},
        {"entity expansion", MinimalWorkbook(entities), "", "DOCTYPE", nullptr},
        {"a cut archive", good.substr(0, good.size() / 2), "", "压缩包已损坏或不完整", nullptr},
        {"an archive cut inside a part", good.substr(0, good.size() - 200), "", "", nullptr},
        {"no zip at all", "门店编码,门店名称\n", "stores.xlsx", "不是 zip 压缩包", nullptr},
        {"an old .xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest", "s.xls",
         ".xls", nullptr},
        {"a zip that is no workbook", qv::test::ZipArchive({{"a.txt", "x"}}), "", "xl/workbook.xml",
         nullptr},
        {"no visible sheet", MinimalWorkbook(noSheet), "", "没有可见的工作表", nullptr},
        {"201 columns", MinimalWorkbook(wide), "", "超过 200 列", nullptr},
        {"more rows than allowed", MinimalWorkbook(tall), "", "超过 10 行", &small},
        {"a shared string that is not there", MinimalWorkbook(badString), "", "B1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bulk::TableRead read;
        if (c.limits) {
            const bulk::WorkbookRead book = bulk::ReadWorkbook(c.bytes, *c.limits);
            read.ok = book.ok;
            read.error = book.error;
        } else {
            read = bulk::ReadTableFile(c.bytes, c.name);
        }
        EXPECT_FALSE(read.ok);
        EXPECT_FALSE(read.error.empty());
        // Errors are shown on one line, so a newline anywhere in the message fails.
        EXPECT_EQ(read.error.find('\n'), std::string::npos);
        EXPECT_NE(read.error.find(c.message), std::string::npos) << read.error;
    }
}

// A large sheet's rows are parsed in pieces on other threads: whatever the sheet holds between
// its rows, cut anywhere, the table (or the refusal) is the one the whole sheet gives.
TEST(WorkbookApartTest, RowsParsedInPiecesGiveTheSameTableOrTheSameRefusal) {
    // 3,000 rows written by WriteWorkbook give a sheet long enough to cut into many pieces. Codes
    // run "00011000" to "00013999", keeping 8 characters.
    bulk::SheetContent big;
    big.name = "门店";
    big.columns = {{"门店编码", bulk::ColumnType::kText, 12, {}},
                   {"门店年费", bulk::ColumnType::kMoney, 10, {}},
                   {"到期时间", bulk::ColumnType::kDateTime, 20, {}}};
    for (int r = 0; r < 3000; ++r)
        big.rows.push_back(
            {"0001" + std::to_string(1000 + r), std::to_string(r) + ".5", "2030-12-31 23:59:59"});
    const bulk::WorkbookBytes written = bulk::WriteWorkbook({big});
    ASSERT_TRUE(written.ok()) << written.error;
    // Wraps the given sheetData in a minimal workbook, with no header row unless the data brings
    // one.
    const auto sheet = [](const std::string& data) {
        WorkbookParts parts;
        parts.sheetData = data;
        return MinimalWorkbook(parts);
    };
    const std::string header =
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>h</t></is></c></row>";
    // row3's text holds an escaped "<" that a piece boundary must not mistake for a tag.
    const std::string row2 = "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>";
    const std::string row3 =
        "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>a&lt;b</t></is></c></row>";
    // Pieces must give the same result as one whole read, whether ok or refused. apart says
    // whether the pieced read went ahead or fell back to the whole read. Missing row numbers, a
    // cut row, bad nesting, a DOCTYPE, a bad shared string or a vast run of blanks must all fall
    // back.
    const struct {
        const char* what;
        std::string bytes;
        bool apart;  // read in pieces, not given up for the ordinary way
    } cases[] = {
        {"libxlsxwriter, 3,000 rows", written.bytes, true},
        {"openpyxl", Fixture("stores-openpyxl.xlsx"), true},
        {"LibreOffice", Fixture("stores-libreoffice.xlsx"), true},
        {"phones as numbers", Fixture("merchants-phones-as-numbers.xlsx"), true},
        {"a code as a number, #N/A, 1904", Fixture("stores-mistakes.xlsx"), true},
        {"comments, CDATA and instructions between rows",
         sheet(header + "<!-- <row r=\"9\"> -->" + row2 + "<?pi <row?><![CDATA[<row>]]>" + row3),
         true},
        {"a '>' and quotes inside attributes",
         sheet("<row r=\"1\" x=\"a>b\" y='\"'><c r=\"A1\"><v>1</v></c></row>" + row2), true},
        {"prefixed elements",
         sheet(header +
               "<x:row xmlns:x=\"urn:x\" r=\"2\"><x:c r=\"B2\"><x:v>5</x:v></x:c></x:row>"),
         true},
        {"rows without their numbers",
         sheet("<row><c><v>1</v></c></row><row><c><v>2</v></c></row>"), false},
        {"a row cut off", sheet(header + "<row r=\"2\"><c r=\"A2\"><v>2</v></c>"), false},
        {"a tag closed out of order", sheet(header + "<row r=\"2\"><c></row></c>"), false},
        {"a DOCTYPE among rows", sheet(header + "<!DOCTYPE x>" + row2), false},
        {"a shared string that is not there",
         sheet(header + "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>7</v></c></row>"), false},
        // Held a few pieces' worth, not the 64 MiB.
        {"a sea of blanks between rows", qv::test::WorkbookBomb(64 << 20, 1000), false},
    };
    // apartFrom = 0 lets any sheet be read in pieces; the plain ReadWorkbook call below must never
    // read apart.
    bulk::WorkbookLimits apart;
    apart.apartFrom = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bulk::WorkbookRead whole = bulk::ReadWorkbook(c.bytes);
        EXPECT_FALSE(whole.apart);
        // A 1-byte piece cuts inside every tag and attribute. 100 bytes cuts between and inside
        // rows. 1 MiB leaves most of these sheets in one piece.
        for (std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{1} << 20}) {
            SCOPED_TRACE(piece);
            apart.apartPiece = piece;
            const bulk::WorkbookRead pieces = bulk::ReadWorkbook(c.bytes, apart);
            EXPECT_EQ(pieces.apart, c.apart);
            EXPECT_EQ(pieces.ok, whole.ok);
            EXPECT_EQ(pieces.error, whole.error);
            EXPECT_EQ(pieces.sheet.table.header, whole.sheet.table.header);
            EXPECT_EQ(pieces.sheet.table.rows, whole.sheet.table.rows);
            EXPECT_EQ(pieces.sheet.table.lines, whole.sheet.table.lines);
            // kinds is compared as well, so number, date and error cells keep their kind across
            // pieces.
            EXPECT_EQ(pieces.sheet.kinds, whole.sheet.kinds);
        }
    }
    // The bounds hold in pieces too.
    std::string rows;
    for (int r = 1; r <= 12; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A1\"><v>1</v></c></row>";
    // The row limit is still enforced when reading in 30-byte pieces: 12 rows against maxRows =
    // 10.
    apart.maxRows = 10;
    apart.apartPiece = 30;
    const bulk::WorkbookRead tall = bulk::ReadWorkbook(sheet(rows), apart);
    EXPECT_FALSE(tall.ok);
    EXPECT_NE(tall.error.find("超过 10 行"), std::string::npos) << tall.error;
    // apart leaves maxUnpacked at its default, so the bomb is refused by the same 256 MiB bound in
    // pieces.
    const bulk::WorkbookRead bomb =
        bulk::ReadWorkbook(qv::test::WorkbookBomb(std::uint64_t{1536} << 20), apart);
    EXPECT_NE(bomb.error.find("工作簿解压后超过 256 MiB"), std::string::npos) << bomb.error;
}

// Only bytes valid under strict UTF-8 rules are read as UTF-8. Overlong forms, surrogates and code
// points past U+10FFFF fall back to GB18030 and still read ok, as do the GB18030 bytes themselves.
TEST(CsvEncodingTest, OnlyStrictUtf8IsReadAsUtf8) {
    const struct {
        const char* what;
        std::string bytes;
        bulk::CsvEncoding expected;
    } cases[] = {
        {"plain UTF-8", "门店编码\n", bulk::CsvEncoding::kUtf8},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80\n", bulk::CsvEncoding::kUtf8},
        {"an overlong slash", "a\xE0\x80\xAF\n", bulk::CsvEncoding::kGb18030},
        {"a surrogate", "a\xED\xA0\x80\n", bulk::CsvEncoding::kGb18030},
        {"past U+10FFFF", "a\xF4\x90\x80\x80\n", bulk::CsvEncoding::kGb18030},
        {"an overlong four-byte form", "a\xF0\x8F\xBF\xBF\n", bulk::CsvEncoding::kGb18030},
        {"GB18030 of 门店", "\xC3\xC5\xB5\xEA\n", bulk::CsvEncoding::kGb18030},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bulk::CsvRead read = bulk::ReadCsv(c.bytes);
        EXPECT_TRUE(read.ok) << read.error;
        EXPECT_EQ(read.encoding, c.expected);
    }
}

// What we write reads back as it was given, through our reader and through openpyxl.
class WorkbookWriteTest : public ::testing::Test {
protected:
    // Writes a script that loads the workbook given as argv[1] and then runs code, sending stdout
    // and stderr to out.txt. A nonzero exit prefixes the output with "FAILED ", so a test
    // comparing exact output fails and shows the traceback. /usr/bin/python3 with openpyxl must be
    // installed.
    static std::string Openpyxl(const std::filesystem::path& file, const std::string& code) {
        const std::filesystem::path script = dir_ / "check.py";
        std::ofstream(script) << "import sys, openpyxl\nwb = openpyxl.load_workbook(sys.argv[1])\n"
                              << code;
        const std::string command = "/usr/bin/python3 " + script.string() + " " + file.string() +
                                    " > " + (dir_ / "out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        return (status == 0 ? "" : "FAILED ") + qv::test::ReadFile(dir_ / "out.txt");
    }
    // One temporary directory serves the whole suite. dir_ caches its path for Openpyxl and the
    // tests. TearDownTestSuite deletes it along with every file the tests wrote.
    static void SetUpTestSuite() {
        temp_ = new qv::test::TempDir;
        dir_ = temp_->path();
    }
    static void TearDownTestSuite() { delete temp_; }
    static qv::test::TempDir* temp_;
    static std::filesystem::path dir_;
};
qv::test::TempDir* WorkbookWriteTest::temp_ = nullptr;
std::filesystem::path WorkbookWriteTest::dir_;

// Each kind's template is written as xlsx, with TableFileBytes choosing the format from the
// ".xlsx" name. Read back, it must have no data rows and a header of exactly ColumnsOf(kind), in
// order. openpyxl then reports the notes sheet name, the freeze at A2, the bold header, the column
// formats and the list validations.
TEST_F(WorkbookWriteTest, TemplatesHaveTheHeaderTextColumnsListsAndANotesSheet) {
    for (ImportKind kind : {ImportKind::kMerchants, ImportKind::kStores, ImportKind::kFubei,
                            ImportKind::kSuixingfu}) {
        SCOPED_TRACE(bulk::KindName(kind));
        const bulk::WorkbookBytes book = bulk::TableFileBytes("t.xlsx", bulk::TemplateSheets(kind));
        ASSERT_TRUE(book.ok()) << book.error;
        const bulk::PlanRead read = bulk::PlanImportFile(kind, book.bytes, "t.xlsx");
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_TRUE(read.plan.rows.empty());
        ASSERT_EQ(read.plan.header.size(), bulk::ColumnsOf(kind).size());
        EXPECT_EQ(read.plan.header[0], bulk::ColumnsOf(kind)[0].label);
        qv::test::WriteFile(dir_ / "t.xlsx", book.bytes);
        const std::string seen = Openpyxl(
            dir_ / "t.xlsx",
            "ws = wb.worksheets[0]\n"
            "print(wb.sheetnames[1], ws.freeze_panes, ws['A1'].font.b)\n"
            "print(','.join(c.value for c in ws[1]))\n"
            "print(','.join(ws.column_dimensions[c.column_letter].number_format for c in ws[1]))\n"
            "print(';'.join(v.formula1 for v in ws.data_validations.dataValidation))\n"
            "print(wb['说明'].max_row)\n");
        // Builds the expected output lines: labels in column order, then each column's number
        // format from its type. Money is 0.00, date-time is yyyy-mm-dd hh:mm:ss, and anything else
        // is "@", the text format.
        std::string labels, formats;
        for (const bulk::ImportColumn& column : bulk::ColumnsOf(kind)) {
            labels += (labels.empty() ? "" : ",") + std::string(column.label);
            const bulk::ColumnType type = bulk::TypeOf(column);
            formats += (formats.empty() ? "" : ",") +
                       std::string(type == bulk::ColumnType::kMoney      ? "0.00"
                                   : type == bulk::ColumnType::kDateTime ? "yyyy-mm-dd hh:mm:ss"
                                                                         : "@");
        }
        // One find over the first three printed lines checks their order and exact content. The
        // notes sheet's max_row is printed but not asserted.
        EXPECT_NE(seen.find("说明 A2 True\n" + labels + "\n" + formats + "\n"), std::string::npos)
            << seen;
        if (kind == ImportKind::kMerchants) {
            // Short lists are written inline as one quoted comma list.
            EXPECT_NE(seen.find("\"是,否\""), std::string::npos) << seen;
            EXPECT_NE(seen.find("\"零售,餐饮\""), std::string::npos) << seen;
            EXPECT_NE(seen.find("选项!$"), std::string::npos) << seen;  // 所属行业, too long inline
        }
    }
}

TEST_F(WorkbookWriteTest, FailedRowsWorkbookHighlightsAndImportsAgainAsItIs) {
    const bulk::PlanRead read =
        bulk::PlanImportFile(ImportKind::kStores, Fixture("stores-openpyxl.xlsx"), "");
    ASSERT_TRUE(read.ok);
    // Four rows get four outcomes, and the fourth is left as constructed. FailedSheet writes that
    // row as 未执行 and leaves out the succeeded first row.
    std::vector<bulk::RowOutcome> outcomes(read.plan.rows.size());
    outcomes[0] = {bulk::RowResult::kSucceeded, "操作成功！"};
    outcomes[1] = {bulk::RowResult::kUnknown, "请求已发出，未收到应答：超时"};
    outcomes[2] = {bulk::RowResult::kFailed, read.plan.rows[2].error};
    const bulk::WorkbookBytes failed =
        bulk::TableFileBytes("f.xlsx", {bulk::FailedSheet(read.plan, outcomes)});
    const bulk::WorkbookBytes result =
        bulk::TableFileBytes("r.xlsx", {bulk::ResultSheet(read.plan, outcomes)});
    ASSERT_TRUE(failed.ok() && result.ok());
    qv::test::WriteFile(dir_ / "f.xlsx", failed.bytes);
    qv::test::WriteFile(dir_ / "r.xlsx", result.bytes);
    // Unknown and failed rows are filled with FFFFE2DE, and their 说明 carries a 结果未知：or 失败：prefix.
    // Cells are written as read, so '12.345' and '2030/1/5' stay text and an empty fee is None.
    EXPECT_EQ(Openpyxl(dir_ / "f.xlsx",
                       "ws = wb.active\n"
                       "for row in ws.iter_rows():\n"
                       "    print([c.value for c in row], row[0].fill.fgColor.rgb)\n"),
              "['门店编码', '门店名称', '门店年费', '到期时间', '说明'] 00000000\n"
              "['00010002', '二号店', '36.5', '2031-01-05 08:30:00', "
              "'结果未知：请求已发出，未收到应答：超时'] FFFFE2DE\n"
              "['00010003', '三号店', '12.345', None, '失败：" +
                  read.plan.rows[2].error +
                  "'] FFFFE2DE\n"
                  "['00010004', '四号店', None, '2030/1/5', '未执行'] 00000000\n");
    // The result sheet ends its header with 结果 and 说明.
    EXPECT_NE(Openpyxl(dir_ / "r.xlsx", "print([c.value for c in wb.active[1]])\n")
                  .find("'结果', '说明'"),
              std::string::npos);

    // Mended and imported again: the 说明 column is read past, the rows read as they were.
    const bulk::PlanRead again = bulk::PlanImportFile(ImportKind::kStores, failed.bytes, "f.xlsx");
    ASSERT_TRUE(again.ok) << again.error;
    // Three rows, not four: the succeeded row is not in the failed file.
    ASSERT_EQ(again.plan.rows.size(), 3u);
    EXPECT_EQ(again.plan.rows[0].cells[0], "00010002");
    EXPECT_EQ(again.plan.rows[0].store.stopTime, "2031-01-05 08:30:00");
    // A result file imports too, 结果 and all.
    EXPECT_TRUE(bulk::PlanImportFile(ImportKind::kStores, result.bytes, "r.xlsx").ok);
    // As CSV by its name.
    const bulk::WorkbookBytes csv =
        bulk::TableFileBytes("f.csv", {bulk::FailedSheet(read.plan, outcomes)});
    // rfind(..., 0) == 0 is a starts-with test. A name ending .csv yields CSV with the byte-order
    // mark and CRLF line ends.
    EXPECT_EQ(csv.bytes.rfind("\xEF\xBB\xBF门店编码,门店名称,门店年费,到期时间,说明\r\n", 0), 0u);
}

// Money and date columns are written as real numbers and dates with their formats, while text
// columns use "@" so "013900001880" keeps its leading zero. Text that is not money or a date falls
// back to a "@" string cell. An empty date cell is written as no cell at all (None, General).
TEST_F(WorkbookWriteTest, MoneyAndDatesAreWrittenAsNumbersAndDatesAndTextStaysText) {
    bulk::SheetContent sheet;
    sheet.name = "商户";
    sheet.columns = {{"user_phone", bulk::ColumnType::kText, 0, {}},
                     {"nf_money", bulk::ColumnType::kMoney, 0, {}},
                     {"creat_time", bulk::ColumnType::kDateTime, 0, {}},
                     {"stop", bulk::ColumnType::kDate, 0, {}}};
    sheet.rows = {{"013900001880", "365", "2026-01-02 03:04:05", "2030-12-31"},
                  {"13900001881", "不是钱", "不是时间", ""}};
    const bulk::WorkbookBytes book = bulk::TableFileBytes("m.xlsx", {sheet});
    ASSERT_TRUE(book.ok());
    qv::test::WriteFile(dir_ / "m.xlsx", book.bytes);
    EXPECT_EQ(Openpyxl(dir_ / "m.xlsx",
                       "for row in wb.active.iter_rows(min_row=2):\n"
                       "    print([(c.value, c.number_format) for c in row])\n"),
              "[('013900001880', '@'), (365, '0.00'), (datetime.datetime(2026, 1, 2, 3, 4, 5), "
              "'yyyy-mm-dd hh:mm:ss'), (datetime.datetime(2030, 12, 31, 0, 0), 'yyyy-mm-dd')]\n"
              "[('13900001881', '@'), ('不是钱', '@'), ('不是时间', '@'), (None, 'General')]\n");
    // Our own reader turns the written numbers and dates back into the strings they were given.
    const bulk::WorkbookRead back = bulk::ReadWorkbook(book.bytes);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(
        back.sheet.table.rows[0],
        (std::vector<std::string>{"013900001880", "365", "2026-01-02 03:04:05", "2030-12-31"}));
}

}  // namespace
