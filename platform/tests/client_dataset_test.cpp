/*
 * Exercises ClientDataSet from the outside. Packets come from fixture files through a MemoryStream
 * or from XML built in the test. The tests check field metadata, which rows the change log leaves
 * current, cursor movement, errors with their exact text, typed reads refused outside their range,
 * index ordering, a refused load that leaves the earlier state intact, and row editing through
 * Append, Edit, Post and Cancel. Each test builds its own data set, so no state carries from one
 * test to the next.
 */
#include "platform/client_dataset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "platform/memory_stream.h"
#include "testsupport/fixtures.h"

namespace platform {
namespace {

// Rewinds the stream after writing so the load starts at the first byte. The closing check
// requires the load to consume the stream to its very end, so a reader that stops before trailing
// bytes fails here.
void LoadFixture(ClientDataSet& ds, const std::string& name) {
    auto bytes = qv::test::ReadFileBytes(qv::test::FixturePath("datapacket/" + name));
    MemoryStream s;
    s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s.SetPosition(0);
    ds.LoadFromStream(s);
    EXPECT_EQ(s.Position(), s.Size());
}

TEST(ClientDataSet, CountryShowsTheChangeLogsCurrentRows) {
    ClientDataSet ds;
    LoadFixture(ds, "country.cds");
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(ds.FieldCount(), 6);
    EXPECT_EQ(ds.RecordCount(), 18);  // 19 entries, entry 1 superseded by entry 19
    EXPECT_EQ(ds.FieldByName("Name").DataType(), FieldType::kString);
    EXPECT_EQ(ds.FieldByName("Name").Size(), 24);
    EXPECT_EQ(ds.FieldByName("Text").DataType(), FieldType::kMemo);

    // The modified Argentina row stays first, with the memo of its new version.
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Argentina");
    EXPECT_EQ(ds.FieldByName("Capital").AsString(), "Buenos Aires");
    EXPECT_EQ(ds.FieldByName("Continent").AsString(), "South America");
    EXPECT_EQ(ds.FieldByName("Text").AsString(),
              "This is memo line 1\r\nThis is memo line 2\r\nThis is memo line 3\r\nThis is memo "
              "line 4\r\n");
    EXPECT_DOUBLE_EQ(ds.FieldByName("Area").AsFloat(), 2777815.0);
    EXPECT_EQ(ds.FieldByName("Population").AsString(), "32300003");
    ds.Next();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Bolivia");
    EXPECT_EQ(ds.FieldByName("Text").AsString(), "This is memo 2");
    ds.Last();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Venezuela");
}

TEST(ClientDataSet, CustomerHasNullsAndDateTimes) {
    ClientDataSet ds;
    LoadFixture(ds, "customer.cds");
    EXPECT_EQ(ds.FieldCount(), 13);
    EXPECT_EQ(ds.RecordCount(), 55);  // 59 entries, 2 -> 56 -> 57 -> 58 -> 59 one row

    Field& date = ds.FieldByName("LastInvoiceDate");
    EXPECT_EQ(date.DataType(), FieldType::kDateTime);
    EXPECT_EQ(ds.FieldByName("CustNo").AsInteger(), 1221);
    // The same instant is read three ways: a day number and milliseconds since midnight (3903000
    // ms is 1 h 5 min 3 s), and AsDateTime's fractional day, whose fraction 0.045174 is 3903000 /
    // 86400000 and whose day count starts later by 728326 − 34732 = 693594 days.
    EXPECT_EQ(date.AsString(), "1995-02-02 01:05:03");
    EXPECT_EQ(date.AsTimeStamp().date, 728326);
    EXPECT_EQ(date.AsTimeStamp().time, 3903000);
    EXPECT_NEAR(date.AsDateTime(), 34732.045174, 1e-6);
    EXPECT_EQ(ds.FieldByName("TaxRate").AsString(), "8.5");
    // Currency counts ten-thousandths, so 8.5 is held as 85000.
    EXPECT_EQ(ds.FieldByName("TaxRate").AsCurrency(), Currency{85000});
    EXPECT_FALSE(ds.FieldByName("Addr2").IsNull());

    ds.Next();  // CustNo 1231 in its latest version, where its first version stood
    EXPECT_EQ(ds.FieldByName("CustNo").AsInteger(), 1231);
    EXPECT_EQ(ds.FieldByName("Company").AsString(), "Unisco - this some extra few w");
    // A NULL cell reads as an empty string and as 0 rather than raising an error.
    for (const char* name : {"Addr2", "State", "Zip"}) {
        EXPECT_TRUE(ds.FieldByName(name).IsNull()) << name;
        EXPECT_EQ(ds.FieldByName(name).AsString(), "") << name;
        EXPECT_EQ(ds.FieldByName(name).AsInteger(), 0) << name;
    }
    EXPECT_FALSE(ds.FieldByName("City").IsNull());
}

// The flags follow the component's rules. Prior on the first row and Next on the last row set the
// flag but keep the row. Last sets Eof at once, and Close leaves RecNo at -1 with both flags set.
TEST(ClientDataSet, NavigatesLikeTheComponent) {
    ClientDataSet ds;
    LoadFixture(ds, "customer.cds");
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 1);
    ds.Prior();
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.RecNo(), 1);
    ds.Next();
    EXPECT_FALSE(ds.Bof());
    EXPECT_EQ(ds.RecNo(), 2);
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 55);
    ds.Prior();
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 54);
    ds.Next();
    ds.Next();  // past the last row: Eof, still on the last row
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 55);
    // RecNo counts from 1, so 10 is the tenth row in the current order.
    ds.SetRecNo(10);
    EXPECT_EQ(ds.RecNo(), 10);

    // Each of the 55 rows is counted once, because Eof turns true only on the Next taken from the
    // last row.
    int seen = 0;
    for (ds.First(); !ds.Eof(); ds.Next())
        ++seen;
    EXPECT_EQ(seen, 55);

    ds.Close();
    EXPECT_FALSE(ds.Active());
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_EQ(ds.RecNo(), -1);
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.Bof());
}

TEST(ClientDataSet, MissingFieldAndBadConversionsAreClearErrors) {
    ClientDataSet ds;
    LoadFixture(ds, "customer.cds");
    // The name lookup ignores case, and FieldName gives back the spelling stored in the packet.
    EXPECT_EQ(ds.FieldByName("custno").FieldName(), "CustNo");
    EXPECT_EQ(ds.FindField("nope"), nullptr);
    try {
        ds.FieldByName("nope");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'nope' not found");
        EXPECT_STREQ(e.ClassName(), "EDatabaseError");
    }
    // Once the data set has a name, every message is prefixed with that name and a colon.
    ds.SetName("cdsData");
    try {
        ds.FieldByName("TP");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "cdsData: Field 'TP' not found");
    }
    try {
        // The State value "HI" is text, so the integer conversion raises an error naming the
        // value.
        ds.FieldByName("State").AsInteger();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "cdsData: 'HI' is not a valid integer value");
    }
    EXPECT_THROW(ds.FieldByName("LastInvoiceDate").AsBoolean(), EDatabaseError);
    // Setters work only while a row is in Append or Edit state; a loaded data set is browsing.
    EXPECT_THROW(ds.FieldByName("CustNo").SetAsInteger(1), EDatabaseError);  // not editing
}

// Conversions past the result's range raise the data-set error; they used to wrap into a
// wrong amount or date (1e15 read as -922337203685477.5808).
TEST(ClientDataSet, TypedReadsRefuseValuesOutOfTheirRange) {
    // Each flag says whether that accessor returns for the value; a false flag means it must raise
    // EDatabaseError.
    struct Case {
        const char* type;
        const char* value;
        bool currency;   // AsCurrency answers
        bool timeStamp;  // AsTimeStamp answers
        bool integer;    // AsInteger answers
    };
    // The currency bound is the int64 limit over 10000, about 922337203685477.58, so
    // 922337203685477 fits and 922337203685478 does not. AsInteger stops at 2147483647, which
    // refuses 3e9. AsTimeStamp needs a day from 1 to kMaxDay.
    const Case cases[] = {
        {"r8", "12.5", true, true, true},
        {"r8", "1e15", false, false, false},
        {"r8", "-1e15", false, false, false},
        {"r8", "922337203685477", true, false, false},
        {"r8", "3e9", true, false, false},
        {"r8", "2958465.5", true, true, true},  // 9999-12-31 12:00
        {"r8", "2958466", true, false, true},   // 10000-01-01
        {"r8", "-693593.5", true, true, true},  // 0001-01-01 12:00
        {"r8", "-693594", true, false, true},   // before 0001-01-01
        {"r8", "1e308", false, false, false},
        {"i8", "922337203685477", true, false, false},
        {"i8", "922337203685478", false, false, false},
        {"i8", "-9223372036854775808", false, false, false},
        {"string", "1e300", false, false, false},
        {"string", "+5", true, false, true},
        {"string", "+-5", false, false, false},  // once read as -5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        // Builds a one-field, one-row XML packet. WIDTH 30 leaves room for every string case.
        const std::string xml = std::string("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>") +
                                "<FIELD attrname=\"v\" fieldtype=\"" + c.type +
                                "\" WIDTH=\"30\"/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW v=\"" +
                                c.value + "\"/></ROWDATA></DATAPACKET>";
        ClientDataSet ds;
        ds.LoadFromBytes(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
        const Field& v = ds.FieldByName("v");
        if (c.currency) {
            EXPECT_NO_THROW(v.AsCurrency());
        } else {
            EXPECT_THROW(v.AsCurrency(), EDatabaseError);
        }
        if (c.timeStamp) {
            // A value that converts must land on a day from 1 to kMaxDay.
            const TimeStamp ts = v.AsTimeStamp();
            EXPECT_GE(ts.date, 1);
            EXPECT_LE(ts.date, kMaxDay);
        } else {
            EXPECT_THROW(v.AsTimeStamp(), EDatabaseError);
        }
        if (c.integer) {
            EXPECT_NO_THROW(v.AsInteger());
        } else {
            EXPECT_THROW(v.AsInteger(), EDatabaseError);
        }
    }
    // Half a ten-thousandth becomes zero and prints with no minus sign.
    EXPECT_EQ(Currency::FromDouble(-0.00005).ToString(), "0");
    // NaN lies outside the currency range, and an infinite double raises the data-set error
    // instead of wrapping.
    EXPECT_FALSE(Currency::InRange(std::nan("")));
    EXPECT_THROW(Currency::FromDouble(HUGE_VAL), EDatabaseError);
}

TEST(ClientDataSet, IndexesOrderTheRows) {
    ClientDataSet ds;
    LoadFixture(ds, "country.cds");
    // Descending by Population puts the largest country first and the smallest last.
    ds.IndexDefs().Add("byPopulation", "Population", kIxDescending);
    // "Continent;Name" is a two-part key, continent first and then name within it, compared
    // without regard to case.
    ds.IndexDefs().Add("byContinentName", "Continent;Name", kIxCaseInsensitive);
    // Naming an index that was never added is refused.
    EXPECT_THROW(ds.SetIndexName("nope"), EDatabaseError);

    ds.SetIndexName("byPopulation");
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "United States of America");
    ds.Last();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Guyana");

    ds.SetIndexName("byContinentName");
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Canada");  // first of North America
    ds.Last();
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Venezuela");

    // What the data-set fetch does before a load.
    ds.IndexDefs().Clear();
    // An empty index name goes back to the order the packet was loaded in, so Argentina is first
    // again.
    ds.SetIndexName("");
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Argentina");
}

TEST(ClientDataSet, RefusedLoadLeavesTheDataSetAsItWas) {
    ClientDataSet ds;
    LoadFixture(ds, "country.cds");
    ds.Next();
    MemoryStream bad;
    // Thirty bytes the reader cannot parse as a packet.
    bad.Write("\x96\x19\xE0\xBD garbage that is long enough", 30);
    bad.SetPosition(0);
    // A malformed packet raises EDBClient, not the data-set error.
    EXPECT_THROW(ds.LoadFromStream(bad), EDBClient);
    // Both the row count and the cursor, moved to Bolivia above, survive the refused load.
    EXPECT_EQ(ds.RecordCount(), 18);
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Bolivia");
}

TEST(ClientDataSet, BuildsRowsWithAppendEditPostAndCancel) {
    ClientDataSet ds;
    // The fifth member set to true makes id required, as the Post below shows.
    ds.FieldDefs() = {{"id", FieldType::kInteger, 0, 0, true}, {"name", FieldType::kString, 10}};
    ds.CreateDataSet();
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("id").AsString(), "");  // no current row reads as NULL

    ds.Append();
    ds.FieldByName("name").SetAsString("x");
    // Post refuses while the required id is NULL. The row stays in Append state, so id can still
    // be set and the row posted.
    EXPECT_THROW(ds.Post(), EDatabaseError);  // id is required
    ds.FieldByName("id").SetAsString("7");
    ds.Post();
    ds.Append();
    ds.FieldByName("id").SetAsInteger(8);
    // Cancel drops the appended row, so only the posted row with id 7 remains.
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 1);
    ds.First();
    ds.Edit();
    ds.FieldByName("name").SetAsString("changed");
    // Cancel in Edit state restores the values the row had before the edit.
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("name").AsString(), "x");
    ds.Edit();
    // Clear makes the cell NULL. After Post it reads as NULL, while the other fields keep their
    // values.
    ds.FieldByName("name").Clear();
    ds.Post();
    EXPECT_TRUE(ds.FieldByName("name").IsNull());
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 7);
    ds.Edit();
    // 2^40 lies outside the range of an integer field, so the setter refuses it.
    EXPECT_THROW(ds.FieldByName("id").SetAsInteger(1ll << 40), EDatabaseError);
}

// Strips trailing blanks, which a fixed-width field may pad with, so all four field kinds can be
// compared alike.
std::string TrimmedRight(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Text a field cannot hold is refused when it is set, not turned into "?" by a later save.
TEST(ClientDataSet, TextFieldsRefuseWhatTheyCannotHold) {
    ClientDataSet ds;
    ds.FieldDefs() = {{"s", FieldType::kString, 20},
                      {"f", FieldType::kFixedChar, 20},
                      {"m", FieldType::kMemo},
                      {"w", FieldType::kWideString, 20}};
    ds.CreateDataSet();
    ds.Append();
    for (const char* name : {"s", "f", "m", "w"}) {
        SCOPED_TRACE(name);
        // Each string is malformed UTF-8, of the kinds IsStrictUtf8 rejects, so every text field
        // kind refuses it at once.
        for (const char* bad : {"a\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
            EXPECT_THROW(ds.FieldByName(name).SetAsString(bad), EDatabaseError);
        // Well-formed multibyte text is accepted by every text kind and reads back unchanged.
        ds.FieldByName(name).SetAsString("中文 ok");
        EXPECT_EQ(TrimmedRight(ds.FieldByName(name).AsString()), "中文 ok");
    }
    // Past the width, or outside the code page the packet is saved in (found by fuzzing: the
    // save refused what the set had taken).
    EXPECT_THROW(ds.FieldByName("s").SetAsString(std::string(21, 'x')), EDatabaseError);
    // Twelve Chinese characters take 24 bytes in code page 936, two bytes each, which is past the
    // width of 20.
    EXPECT_THROW(ds.FieldByName("s").SetAsString("中文中文中文中文中文中文"), EDatabaseError);
    EXPECT_THROW(ds.FieldByName("s").SetAsString("Ќ"), EDatabaseError);
    ds.Post();
    MemoryStream saved;
    // Only values the field accepted were posted, so the save has to succeed.
    ds.SaveToStream(saved);
}

}  // namespace
}  // namespace platform
