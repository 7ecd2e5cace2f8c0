// Filling a grid from a data set: the texts the grid shows, wide strings read straight from
// their UTF-16 bytes, and texts repeated down a column.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/grid.h"
#include "app/grid_fill.h"
#include "platform/client_dataset.h"
#include "platform/memory_stream.h"
#include "service/text.h"

namespace {

using platform::FieldType;

constexpr int kFrom = 7;  // "Grd_T_" + field

std::unique_ptr<app::QvGrid> MakeGrid() {
    auto grid = std::make_unique<app::QvGrid>(QStringLiteral("Grd_T"));
    // Each column is named as the grid prefix plus the field, and fieldName holds the bare field.
    // The missing-field test below shows that the fill takes the field name from the part of the
    // column name after the prefix.
    auto add = [&](const char* field, app::ValueType type) {
        app::GridColumn column;
        column.name = QStringLiteral("Grd_T_") + QString::fromUtf8(field);
        column.caption = QString::fromUtf8(field);
        column.type = type;
        column.fieldName = QString::fromUtf8(field);
        grid->AddColumn(column);
    };
    add("name", app::ValueType::kText);
    add("code", app::ValueType::kText);
    add("fee", app::ValueType::kCurrency);
    add("at", app::ValueType::kText);
    return grid;
}

// A null name leaves the field unset. at is a date-time number.
struct Row {
    const char* name;  // nullptr: NULL
    const char* code;
    const char* fee;
    double at;
};

// The rows saved and read back, as a data set arrives from the data service.
void Load(const std::vector<Row>& rows, platform::ClientDataSet& ds,
          const std::vector<std::pair<std::string, std::string>>& patches = {}) {
    // name and fee are wide strings, code is an ANSI string and at is a date-time. fee arrives as
    // text even though its grid column is currency.
    platform::ClientDataSet source;
    source.FieldDefs() = {{"name", FieldType::kWideString, 40},
                          {"code", FieldType::kString, 20},  // ANSI: ASCII texts only
                          {"fee", FieldType::kWideString, 20},
                          {"at", FieldType::kDateTime}};
    source.CreateDataSet();
    for (const Row& r : rows) {
        source.Append();
        // With a null name the setter is skipped, so the field stays null in the saved packet.
        if (r.name) source.FieldByName("name").SetAsString(r.name);
        source.FieldByName("code").SetAsString(r.code);
        source.FieldByName("fee").SetAsString(r.fee);
        source.FieldByName("at").SetAsDateTime(r.at);
        source.Post();
    }
    platform::MemoryStream stream;
    // The data set goes through a byte stream and is loaded back, so ds holds data read from a
    // packet rather than records built in memory.
    source.SaveToStream(stream);
    std::string bytes(reinterpret_cast<const char*>(stream.Memory()),
                      static_cast<size_t>(stream.Size()));
    // Each patch must match exactly one place in the saved bytes. A missing or repeated match
    // fails the test before anything is loaded.
    for (const auto& [from, to] : patches) {
        const auto at = bytes.find(from);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(bytes.find(from, at + 1), std::string::npos) << "patch must be unique";
        bytes.replace(at, from.size(), to);
    }
    platform::MemoryStream packet;
    packet.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // Rewinding to the start lets LoadFromStream read the whole packet.
    packet.SetPosition(0);
    ds.LoadFromStream(packet);
}

// What the grid showed before wide strings skipped the trip through UTF-8.
QString Reference(platform::ClientDataSet& ds, const char* field) {
    // The reference text is the field's AsString passed through service::Trim. The grid must show
    // this same text for every row, including rows with patched bytes.
    return QString::fromStdString(service::Trim(ds.FieldByName(field).AsString()));
}

void ExpectSameAsReference(platform::ClientDataSet& ds, const app::QvGrid& grid) {
    // The row counts must match first. The loop then steps ds with First and Next alongside the
    // grid row counter, so grid row n is compared with record n.
    ASSERT_EQ(grid.RowCount(), ds.RecordCount());
    int row = 0;
    for (ds.First(); !ds.Eof(); ds.Next(), ++row) {
        EXPECT_EQ(grid.Value(row, 0).toString(), Reference(ds, "name")) << "row " << row;
        EXPECT_EQ(grid.Value(row, 1).toString(), Reference(ds, "code")) << "row " << row;
        // fee is compared as a number: the grid value against the field read as currency.
        EXPECT_DOUBLE_EQ(grid.Value(row, 2).toDouble(),
                         ds.FieldByName("fee").AsCurrency().ToDouble())
            << "row " << row;
        EXPECT_EQ(grid.Value(row, 3).toString(), Reference(ds, "at")) << "row " << row;
    }
}

TEST(GridFillTest, ShowsTrimmedTextsMoneyAndTimes) {
    platform::ClientDataSet ds;
    // 45292.5 is 2024-01-01 12:00.
    Load({{" \t张三 \r\n", " A1 ", "980.00", 45292.5},
          {nullptr, "", "0", 45292.0},
          {"😀 smile", "\x01x\x1f", "12.5", 1.25},
          {"   ", "a b", "-3", 0}},
         ds);
    auto grid = MakeGrid();
    std::string result;
    // result is "1" on success; otherwise it carries an error text, as the missing-field test
    // shows.
    app::FillGridFromDataSet(ds, *grid, result, kFrom);
    ASSERT_EQ(result, "1");
    ASSERT_EQ(grid->RowCount(), 4);
    // Leading and trailing spaces, tabs, CR and LF are removed.
    EXPECT_EQ(grid->Value(0, 0).toString(), QStringLiteral("张三"));
    EXPECT_EQ(grid->Value(0, 1).toString(), QStringLiteral("A1"));
    EXPECT_DOUBLE_EQ(grid->Value(0, 2).toDouble(), 980.0);
    // A date-time with a fraction of a day shows the date and the time. The whole day in row 1
    // shows the date only.
    EXPECT_EQ(grid->Value(0, 3).toString(), QStringLiteral("2024-01-01 12:00:00"));
    // Both a null field and an all-space field (row 3) end up as an empty string.
    EXPECT_EQ(grid->Value(1, 0).toString(), QString());
    EXPECT_EQ(grid->Value(1, 3).toString(), QStringLiteral("2024-01-01"));
    EXPECT_EQ(grid->Value(2, 0).toString(), QString::fromUtf8("😀 smile"));
    // The \x01 and \x1f around the x are removed as well, leaving only x.
    EXPECT_EQ(grid->Value(2, 1).toString(), QStringLiteral("x"));
    EXPECT_EQ(grid->Value(3, 0).toString(), QString());
    // Spaces inside the text are kept.
    EXPECT_EQ(grid->Value(3, 1).toString(), QStringLiteral("a b"));
    ExpectSameAsReference(ds, *grid);
}

// An amount past the currency range used to show as a wrapped, wrong number.
TEST(GridFillTest, AnAmountThatCannotBeReadShowsAsAFailedRead) {
    platform::ClientDataSet ds;
    // 1e15 lies past the currency range, so only that cell fails. The next row's 12.5 reads
    // normally.
    Load({{"a", "1", "1e15", 0}, {"b", "2", "12.5", 0}}, ds);
    auto grid = MakeGrid();
    std::string result;
    app::FillGridFromDataSet(ds, *grid, result, kFrom);
    ASSERT_EQ(result, "1");
    ASSERT_EQ(grid->RowCount(), 2);
    // The unreadable amount is shown as UnreadableCellText, not as a number.
    EXPECT_EQ(grid->DisplayText(0, 2), app::UnreadableCellText());
    EXPECT_EQ(grid->DisplayText(1, 2), QStringLiteral("12.50"));
    // The sum counts only the readable 12.5, so the failed cell adds nothing.
    EXPECT_DOUBLE_EQ(grid->Model()->Sum(2), 12.5);
}

TEST(GridFillTest, LoneSurrogatesBecomeReplacementCharacters) {
    platform::ClientDataSet ds;
    // 中 U+4E2D, 文 U+6587 and 国 U+56FD, made into a high, a low and a trailing high
    // surrogate in the packet's UTF-16 bytes.
    Load({{"A中B", "x", "1", 1}, {"C文D", "x", "1", 1}, {"E国 ", "x", "1", 1}}, ds,
         {{std::string("\x2D\x4E", 2), std::string("\x00\xD8", 2)},
          {std::string("\x87\x65", 2), std::string("\x00\xDC", 2)},
          {std::string("\xFD\x56", 2), std::string("\x3D\xD8", 2)}});
    auto grid = MakeGrid();
    std::string result;
    app::FillGridFromDataSet(ds, *grid, result, kFrom);
    ASSERT_EQ(result, "1");
    // Each lone surrogate becomes one U+FFFD and its neighbours are kept. In row 2 the trailing
    // space is trimmed, so the replacement character ends the text.
    const QString replacement(QChar(QChar::ReplacementCharacter));
    EXPECT_EQ(grid->Value(0, 0).toString(), u'A' + replacement + u'B');
    EXPECT_EQ(grid->Value(1, 0).toString(), u'C' + replacement + u'D');
    EXPECT_EQ(grid->Value(2, 0).toString(), u'E' + replacement);
    ExpectSameAsReference(ds, *grid);
}

TEST(GridFillTest, RepeatedTextsStayIndependentCells) {
    // Runs of equal values and more distinct values than a column keeps at hand.
    const char* names[] = {"王伟", "李娜", "王伟", "张敏", "刘洋", "陈静", "杨磊", "王伟", "王伟"};
    std::vector<Row> rows;
    // 36 rows run through the nine names four times and alternate two codes. Equal texts therefore
    // repeat both in runs (王伟 at rows 7 and 8) and at gaps (王伟 at rows 0 and 2).
    for (int i = 0; i < 36; ++i)
        rows.push_back({names[i % 9], i % 2 ? "retail" : "catering", "980.00", 45000.0 + i});
    platform::ClientDataSet ds;
    Load(rows, ds);
    auto grid = MakeGrid();
    std::string result;
    app::FillGridFromDataSet(ds, *grid, result, kFrom);
    ASSERT_EQ(result, "1");
    ExpectSameAsReference(ds, *grid);

    // A change to one cell leaves the cells that showed the same text alone.
    grid->SetValue(0, 0, QStringLiteral("赵六"));
    // Rows 1 and 3 both hold retail because their indexes are odd, so changing row 1 must leave
    // row 3 alone.
    grid->SetValue(1, 1, QStringLiteral("wholesale"));
    EXPECT_EQ(grid->Value(0, 0).toString(), QStringLiteral("赵六"));
    EXPECT_EQ(grid->Value(2, 0).toString(), QStringLiteral("王伟"));
    EXPECT_EQ(grid->Value(7, 0).toString(), QStringLiteral("王伟"));
    EXPECT_EQ(grid->Value(1, 1).toString(), QStringLiteral("wholesale"));
    EXPECT_EQ(grid->Value(3, 1).toString(), QStringLiteral("retail"));
}

TEST(GridFillTest, AMissingFieldReportsItAndKeepsTheRowsBefore) {
    platform::ClientDataSet ds;
    Load({{"a", "b", "1", 1}}, ds);
    auto grid = MakeGrid();
    app::GridColumn extra;
    extra.name = QStringLiteral("Grd_T_missing");
    // The extra column has no fieldName. The part of its name after the prefix is missing, and the
    // packet has no such field.
    grid->AddColumn(extra);
    // One row exists before the fill, and the count is still one after the failed fill.
    grid->AppendRow();
    std::string result;
    app::FillGridFromDataSet(ds, *grid, result, kFrom);
    // The error names the field by the part of the column name after the prefix.
    EXPECT_EQ(result, "数据包缺少字段 missing");
    EXPECT_EQ(grid->RowCount(), 1);
}

// A cell from outside cannot turn its line around or break it: its controls show as escapes,
// while the value kept (which a window may send back) is exactly what the cloud holds.
TEST(GridFillTest, ControlsInsideACellShowAsEscapesAndItsValueStaysExact) {
    platform::ClientDataSet ds;
    // The rows carry a right-to-left override, a line feed, an isolate mark and an escape
    // sequence.
    Load({{"evil\u202Eexe.txt", "a\nb", "1", 1}, {"x\u2066y", "c\x1b[2Jd", "1", 1}}, ds);
    auto grid = MakeGrid();
    std::string result;
    app::FillGridFromDataSet(ds, *grid, result, kFrom);
    ASSERT_EQ(result, "1");
    const struct {
        int row, column;
        QString value, shown;
    } cases[] = {
        {0, 0, QStringLiteral("evil\u202Eexe.txt"), QStringLiteral("evil\\u202Eexe.txt")},
        {0, 1, QStringLiteral("a\nb"), QStringLiteral("a\\u000Ab")},
        {1, 0, QStringLiteral("x\u2066y"), QStringLiteral("x\\u2066y")},
        {1, 1, QStringLiteral("c\x1b[2Jd"), QStringLiteral("c\\u001B[2Jd")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grid->Value(c.row, c.column).toString(), c.value) << c.row << "," << c.column;
        const QModelIndex index = grid->Model()->index(c.row, c.column);
        EXPECT_EQ(grid->Model()->data(index, Qt::DisplayRole).toString(), c.shown)
            << c.row << "," << c.column;
    }
}

}  // namespace
