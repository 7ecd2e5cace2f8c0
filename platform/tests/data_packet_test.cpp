/*
 * Tests the binary and XML packet forms at the byte level. Le, Prop, Desc and Packet assemble
 * binary packets by hand: a 24-byte header, one descriptor per field, the data-set properties,
 * then one record per row. Read calls the packet reader directly, and Load goes through
 * ClientDataSet. The tests decode each value type, compare what the writer produces with the
 * fixtures, round-trip every field type, read XML, refuse malformed input with an EDBClient
 * message, enforce the memory budget, and check the BCD, Base64, LCID and date-time text helpers.
 */
#include "platform/data_packet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/client_dataset.h"
#include "platform/codepage.h"
#include "platform/memory_stream.h"
#include "testsupport/fixtures.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the n low bytes of v, least significant first: Le(0x8000, 2) is "\x00\x80".
std::string Le(std::uint64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A property is its name with a one-byte length, a two-byte size, a two-byte type and then the
// value bytes as given.
std::string Prop(const std::string& name, unsigned size, unsigned type, const std::string& value) {
    return Le(name.size(), 1) + name + Le(size, 2) + Le(type, 2) + value;
}
std::string Width(unsigned w) {
    return Prop("WIDTH", 2, 2, Le(w, 2));
}
std::string Subtype(const std::string& s) {
    // A type with bit 0x40 carries a length prefix of size bytes ahead of its data; the length
    // counts the closing NUL, so "Text" is stored as 5 followed by "Text\0".
    return Prop("SUBTYPE", 2, 0x49, Le(s.size() + 1, 2) + s + '\0');
}

std::string Desc(const std::string& name, unsigned size, unsigned type,
                 const std::vector<std::string>& props = {}) {
    // Name with a one-byte length, size, type, a two-byte zero, the property count, then the
    // properties.
    std::string s =
        Le(name.size(), 1) + name + Le(size, 2) + Le(type, 2) + Le(0, 2) + Le(props.size(), 2);
    for (const auto& p : props)
        s += p;
    return s;
}

// A packet with the given descriptors, data-set properties and record entries.
std::string Packet(const std::vector<std::string>& fields, const std::vector<std::string>& records,
                   const std::vector<std::string>& dsProps = {}) {
    std::string meta;
    for (const auto& f : fields)
        meta += f;
    meta += Le(dsProps.size(), 2);
    for (const auto& p : dsProps)
        meta += p;
    // Header fields: signature, 1 at offset 4, 0, header size 24 at 8, field count at 12, record
    // count at 14, 3 at 18, and at 22 the offset where records begin. For one i4 field that offset
    // is 24 + 10 descriptor bytes + 2 property-count bytes = 36.
    std::string s = Le(0xBDE01996, 4) + Le(1, 2) + Le(0, 2) + Le(24, 4) + Le(fields.size(), 2) +
                    Le(records.size(), 4) + Le(3, 4) + Le(24 + meta.size(), 2) + meta;
    for (const auto& r : records)
        s += r;
    return s;
}

// Calls the packet reader with no data set involved, so the refusal tests see its exceptions
// directly.
PacketTable Read(const std::string& s) {
    return ReadDataPacket(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Answers with the first field of the current row, or "<no row>" so that an empty packet cannot be
// mistaken for an empty value.
std::string Load(ClientDataSet& ds, const std::string& s) {
    ds.LoadFromBytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    return ds.RecordCount() ? ds.Fields(0).AsString() : "<no row>";
}

std::string FixtureText(const std::string& name) {
    auto b = qv::test::ReadFileBytes(qv::test::FixturePath("datapacket/" + name));
    return std::string(b.begin(), b.end());
}

// ---- binary values, one hand-built packet per case ----

struct BinaryCase {
    const char* label;
    std::string field;
    // Each case is one record after its leading zero byte.
    std::string value;  // null bitmap byte and value bytes
    const char* expected;
};

TEST(DataPacket, DecodesEveryBinaryValueType) {
    // In the bcd cases the two bytes after the bitmap are a digit count and a scale whose top bit
    // is the sign (0x82 gives -1234.56). Digits follow two per byte, and every BCD value fills the
    // same 18 bytes whatever the descriptor size. A string's length prefix is one or two bytes as
    // its descriptor size says.
    const BinaryCase cases[] = {
        {"i1", Desc("v", 1, 1), std::string("\0\xFF", 2), "-1"},
        {"i2", Desc("v", 2, 1), std::string("\0", 1) + Le(0x8000, 2), "-32768"},
        {"i4", Desc("v", 4, 1), std::string("\0", 1) + Le(123456789, 4), "123456789"},
        {"i8", Desc("v", 8, 1), std::string("\0", 1) + Le(~0ull - 4, 8), "-5"},
        {"ui1", Desc("v", 1, 2), std::string("\0\xFF", 2), "255"},
        {"ui2", Desc("v", 2, 2), std::string("\0", 1) + Le(65535, 2), "65535"},
        {"ui4", Desc("v", 4, 2), std::string("\0", 1) + Le(0xFFFFFFFF, 4), "4294967295"},
        {"bool 0", Desc("v", 2, 3), std::string("\0\0\0", 3), "False"},
        {"bool 1", Desc("v", 2, 3), std::string("\0\x01\0", 3), "True"},
        {"bool FFFF", Desc("v", 2, 3), std::string("\0\xFF\xFF", 3), "True"},
        {"r8", Desc("v", 8, 4), std::string("\0", 1) + Le(0x4021000000000000, 8), "8.5"},
        {"r4", Desc("v", 4, 27), std::string("\0", 1) + Le(0x3FC00000, 4), "1.5"},
        {"r10", Desc("v", 10, 4), std::string("\0", 1) + Le(0xC000000000000000, 8) + Le(0x3FFF, 2),
         "1.5"},
        {"bcd", Desc("v", 5, 5), std::string("\0\x06\x02\x12\x34\x56", 6) + std::string(13, '\0'),
         "1234.56"},
        {"bcd neg", Desc("v", 5, 5),
         std::string("\0\x06\x82\x12\x34\x56", 6) + std::string(13, '\0'), "-1234.56"},
        {"bcd 1.250", Desc("v", 5, 18),
         std::string("\0\x05\x03\x01\x25\x00", 6) + std::string(13, '\0'), "1.25"},
        {"bcd zero", Desc("v", 2, 5), std::string("\0\x00\x80", 3) + std::string(16, '\0'), "0"},
        {"bcd odd", Desc("v", 4, 5), std::string("\0\x03\x00\x12\x3F", 5) + std::string(14, '\x99'),
         "123"},
        {"date", Desc("v", 4, 6), std::string("\0", 1) + Le(728326, 4), "1995-02-02"},
        {"time", Desc("v", 4, 7), std::string("\0", 1) + Le(3903000, 4), "01:05:03"},
        {"timestamp", Desc("v", 8, 8), std::string("\0", 1) + Le(0x42CC9DB5C6DB0C00, 8),
         "1995-02-02 01:05:03"},
        {"timestamp midnight", Desc("v", 8, 8),
         std::string("\0", 1) +
             [] {
                 // Day 728326 in milliseconds with no time of day, which the reader prints as a
                 // date alone.
                 double d = 728326.0 * 86400000.0;
                 std::string s(8, '\0');
                 std::memcpy(s.data(), &d, 8);
                 return s;
             }(),
         "1995-02-02"},
        {"sql timestamp", Desc("v", 16, 17),
         std::string("\0", 1) + Le(2020, 2) + Le(8, 2) + Le(29, 2) + Le(14, 2) + Le(5, 2) +
             Le(9, 2) + Le(0, 4),
         "2020-08-29 14:05:09"},
        {"zstring", Desc("v", 1, 0x49, {Width(10)}),
         std::string("\0\x03"
                     "abc",
                     5),
         "abc"},
        {"zstring empty 00", Desc("v", 1, 0x49, {Width(10)}), std::string("\0\x00", 2), ""},
        {"zstring empty 01 00", Desc("v", 1, 0x49, {Width(10)}), std::string("\0\x01\x00", 3), ""},
        {"zstring 2-byte prefix", Desc("v", 2, 0x49, {Width(300)}),
         std::string("\0\x02\x00"
                     "hi",
                     5),
         "hi"},
        {"zstring fixed", Desc("v", 4, 9), std::string("\0ab\0\0", 5), "ab"},
        {"unicode", Desc("v", 1, 0x4A, {Width(20)}), std::string("\0\x02\xE9\x00", 4), "\xC3\xA9"},
        {"bytes", Desc("v", 3, 11), std::string("\0\x01\x02\x03", 4), "\x01\x02\x03"},
        {"varbytes", Desc("v", 1, 0x4B, {Width(5), Subtype("Binary")}),
         std::string("\0\x02\xAB\xCD", 4), "\xAB\xCD"},
        {"memo", Desc("v", 4, 0x4B, {Subtype("Text")}), std::string("\0", 1) + Le(2, 4) + "hi",
         "hi"},
        {"blob not fetched", Desc("v", 4, 0x4B, {Subtype("Binary")}),
         std::string("\0", 1) + Le(0x80000000, 4), ""},
        {"null", Desc("v", 4, 1), std::string("\x01", 1), ""},
        {"date 0 is no date", Desc("v", 4, 6), std::string("\0", 1) + Le(0, 4), ""},
    };
    // Each case is a one-field packet with a single record. A decoding error becomes a failure
    // labelled with the case, so the remaining cases still run.
    for (const auto& c : cases) {
        ClientDataSet ds;
        try {
            EXPECT_EQ(Load(ds, Packet({c.field}, {std::string("\0", 1) + c.value})), c.expected)
                << c.label;
        } catch (const EDatabaseError& e) {
            ADD_FAILURE() << c.label << ": " << e.what();
        }
    }
    // A blob length with its top bit set marks a value left out of the packet. The value reads as
    // "" above, yet it is neither NULL nor data.
    ClientDataSet ds;
    Load(ds, Packet({Desc("v", 4, 0x4B, {Subtype("Binary")})},
                    {std::string("\0\0", 2) + Le(0x80000000, 4)}));
    EXPECT_TRUE(ds.Fields(0).IsUnavailable());
    EXPECT_FALSE(ds.Fields(0).IsNull());
}

TEST(DataPacket, DecodesAnsiStringsInTheLcidsCodePage) {
    // A one-byte length prefix followed by the ANSI bytes of the value.
    std::string field = Desc("v", 1, 0x49, {Width(10)});
    std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文 in code page 936
    ClientDataSet ds;
    // No LCID: the system ANSI code page (936 by default).
    EXPECT_EQ(Load(ds, Packet({field}, {std::string("\0\0\x04", 3) + gbk})), "中文");
    // LCID 1033: Windows-1252.
    EXPECT_EQ(Load(ds, Packet({field}, {std::string("\0\0\x01\xE9", 4)},
                              {Prop("LCID", 4, 1, Le(1033, 4))})),
              "é");
}

// ---- the writer ----

// Offset where the field descriptors end.
std::size_t DescriptorEnd(const std::string& packet, std::size_t fields) {
    // Walks the descriptors the way Desc lays them out, starting past the 24-byte header.
    std::size_t p = 24;
    for (std::size_t f = 0; f < fields; ++f) {
        // Skips the length byte, the name, and six bytes: size, type and the two-byte zero.
        p += 1 + static_cast<std::uint8_t>(packet[p]) + 6;
        std::size_t props =
            static_cast<std::uint8_t>(packet[p]) | (static_cast<std::uint8_t>(packet[p + 1]) << 8);
        p += 2;
        for (std::size_t i = 0; i < props; ++i) {
            p += 1 + static_cast<std::uint8_t>(packet[p]);
            unsigned size = static_cast<std::uint8_t>(packet[p]),
                     type = static_cast<std::uint8_t>(packet[p + 2]);
            p += 4;
            // A prefixed value spans size bytes plus the two-byte length stored at its start: for
            // Subtype("Text") that is 2 + 5 bytes.
            p += (type & 0x40) ? size + static_cast<std::uint8_t>(packet[p]) +
                                     (static_cast<std::uint8_t>(packet[p + 1]) << 8)
                               : size;
        }
    }
    return p;
}

// Copies the whole content, whatever the stream's position after the save.
std::string Save(const ClientDataSet& ds) {
    MemoryStream s;
    ds.SaveToStream(s);
    return std::string(reinterpret_cast<const char*>(s.Memory()),
                       static_cast<std::size_t>(s.Size()));
}

TEST(DataPacket, WriterReproducesTheFixturesHeaderAndDescriptors) {
    for (const char* name : {"country.cds", "customer.cds"}) {
        std::string original = FixtureText(name);
        ClientDataSet ds;
        Load(ds, original);
        std::string written = Save(ds);
        std::size_t end = DescriptorEnd(original, static_cast<std::size_t>(ds.FieldCount()));
        // The fixture's record count includes superseded change-log entries, while the writer's
        // count equals the current rows, 18 for country. That is why offsets 14 to 18 are checked
        // against RecordCount.
        EXPECT_EQ(written.substr(0, 14), original.substr(0, 14))
            << name;  // signature .. field count
        EXPECT_EQ(Le(static_cast<std::uint64_t>(ds.RecordCount()), 4), written.substr(14, 4))
            << name;
        EXPECT_EQ(written.substr(18, 4), original.substr(18, 4)) << name;  // flags
        // Bytes 22 to 24, the data offset, are skipped because the data-set properties after the
        // descriptors may differ. The descriptors themselves must match byte for byte.
        EXPECT_EQ(written.substr(24, end - 24), original.substr(24, end - 24)) << name;

        // The written packet reads back with the same rows.
        ClientDataSet back;
        Load(back, written);
        ASSERT_EQ(back.RecordCount(), ds.RecordCount());
        // Walks both data sets in step and compares NULL flags and text cell by cell.
        for (ds.First(), back.First(); !ds.Eof(); ds.Next(), back.Next()) {
            for (int f = 0; f < ds.FieldCount(); ++f) {
                EXPECT_EQ(back.Fields(f).IsNull(), ds.Fields(f).IsNull());
                EXPECT_EQ(back.Fields(f).AsString(), ds.Fields(f).AsString());
            }
        }
    }
    // The customer schema given as definitions gives the same descriptors.
    ClientDataSet ds;
    // Field definitions alone must produce the fixture's descriptor bytes, so widths and types
    // here mirror the customer fixture.
    ds.FieldDefs() = {{"CustNo", FieldType::kFloat},
                      {"Company", FieldType::kString, 30},
                      {"Addr1", FieldType::kString, 30},
                      {"Addr2", FieldType::kString, 30},
                      {"City", FieldType::kString, 15},
                      {"State", FieldType::kString, 20},
                      {"Zip", FieldType::kString, 10},
                      {"Country", FieldType::kString, 20},
                      {"Phone", FieldType::kString, 15},
                      {"FAX", FieldType::kString, 15},
                      {"TaxRate", FieldType::kFloat},
                      {"Contact", FieldType::kString, 20},
                      {"LastInvoiceDate", FieldType::kDateTime}};
    ds.CreateDataSet();
    std::string original = FixtureText("customer.cds");
    std::string written = Save(ds);
    std::size_t end = DescriptorEnd(original, 13);
    EXPECT_EQ(written.substr(24, end - 24), original.substr(24, end - 24));
}

TEST(DataPacket, RoundTripsEveryFieldType) {
    struct Column {
        FieldDef def;
        std::string value;  // set with SetAsString; read back with AsString
        const char* xmlType;
    };
    // Each column has a value that must survive a save and reload as the same text, and the XML
    // type name its descriptor maps to.
    const Column columns[] = {
        {{"s", FieldType::kString, 20}, "中文 text", "string"},
        {{"s300", FieldType::kString, 300}, std::string(300, 'x'), "string"},
        {{"fc", FieldType::kFixedChar, 4}, "ab", "string"},
        {{"w", FieldType::kWideString, 10}, "é中😀", "string.uni"},
        {{"i1", FieldType::kShortint}, "-128", "i1"},
        {{"i2", FieldType::kSmallint}, "-32768", "i2"},
        {{"i4", FieldType::kInteger}, "2147483647", "i4"},
        {{"i8", FieldType::kLargeint}, "-9223372036854775808", "i8"},
        {{"ai", FieldType::kAutoInc}, "5", "i4"},
        {{"u1", FieldType::kByte}, "255", "ui1"},
        {{"u2", FieldType::kWord}, "65535", "ui2"},
        {{"u4", FieldType::kLongWord}, "4294967295", "ui4"},
        {{"b", FieldType::kBoolean}, "True", "boolean"},
        {{"f", FieldType::kFloat}, "0.1", "r8"},
        {{"c", FieldType::kCurrency}, "12.34", "r8"},
        {{"sg", FieldType::kSingle}, "0.5", "r4"},
        {{"bcd", FieldType::kBcd, 2, 10}, "-12345678.9", "fixed"},
        {{"fmt", FieldType::kFmtBcd, 4, 32}, "1234567890123456789012345678.1234", "fixedFMT"},
        {{"d", FieldType::kDate}, "2020-08-29", "date"},
        {{"t", FieldType::kTime}, "14:05:09", "time"},
        {{"dt", FieldType::kDateTime}, "2020-08-29 14:05:09", "dateTime"},
        {{"ts", FieldType::kTimeStamp}, "0001-01-01 23:59:59", "SQLdateTime"},
        {{"by", FieldType::kBytes, 3}, std::string("\x00\x01\xFF", 3), "bin.hex"},
        {{"vb", FieldType::kVarBytes, 10}, std::string("\x00\x80", 2), "bin.hex"},
        {{"bl", FieldType::kBlob}, std::string("\x00\xFF\x00", 3), "bin.hex"},
        {{"m", FieldType::kMemo}, "line 1\r\n行 2", "bin.hex"},
        {{"wm", FieldType::kWideMemo}, "wide 中", "bin.hex"},
    };
    ClientDataSet ds;
    for (const auto& c : columns)
        ds.FieldDefs().push_back(c.def);
    ds.CreateDataSet();
    ds.Append();
    for (const auto& c : columns)
        ds.FieldByName(c.def.name).SetAsString(c.value);
    ds.Post();
    // Posting an untouched appended row stores every cell as NULL.
    ds.Append();  // a row of NULLs
    ds.Post();
    ds.Append();
    // The third row stores edge values: false, a negative date-time, a negative currency and an
    // empty string. Every other column stays NULL, as the i4 check at the end relies on.
    for (const auto& c : columns) {
        if (c.def.dataType == FieldType::kBoolean)
            ds.FieldByName(c.def.name).SetAsBoolean(false);
        else if (c.def.dataType == FieldType::kDateTime)
            ds.FieldByName(c.def.name).SetAsDateTime(-1.25);
        else if (c.def.dataType == FieldType::kCurrency)
            ds.FieldByName(c.def.name).SetAsCurrency(Currency{-5});
        else if (c.def.dataType == FieldType::kString)
            ds.FieldByName(c.def.name).SetAsString("");
    }
    ds.Post();

    ClientDataSet back;
    Load(back, Save(ds));
    ASSERT_EQ(back.RecordCount(), 3);
    ASSERT_EQ(back.FieldCount(), static_cast<int>(std::size(columns)));
    for (const auto& c : columns) {
        Field& f = back.FieldByName(c.def.name);
        EXPECT_EQ(f.DataType(),
                  c.def.dataType == FieldType::kExtended ? FieldType::kFloat : c.def.dataType)
            << c.def.name;
        // XmlFieldType maps the binary descriptor to the type name the XML form would use.
        EXPECT_STREQ(XmlFieldType(f.Descriptor()), c.xmlType) << c.def.name;
        EXPECT_EQ(f.AsString(), c.value) << c.def.name;
    }
    back.Next();
    for (int i = 0; i < back.FieldCount(); ++i)
        EXPECT_TRUE(back.Fields(i).IsNull()) << back.Fields(i).FieldName();
    back.Next();
    EXPECT_EQ(back.FieldByName("b").AsString(), "False");
    // -1.25 means one day before 1899-12-30, plus a quarter day: 1899-12-29 06:00, the fraction
    // counted forward from midnight.
    EXPECT_EQ(back.FieldByName("dt").AsString(), "1899-12-29 06:00:00");
    EXPECT_DOUBLE_EQ(back.FieldByName("dt").AsDateTime(), -1.25);
    // Currency{-5} is -0.0005, stored in an r8 column and read back exactly.
    EXPECT_EQ(back.FieldByName("c").AsCurrency(), Currency{-5});
    EXPECT_EQ(back.FieldByName("s").AsString(), "");
    // An empty string stays distinct from NULL after the round trip.
    EXPECT_FALSE(back.FieldByName("s").IsNull());
    EXPECT_TRUE(back.FieldByName("i4").IsNull());
}

TEST(DataPacket, WriterRefusesValuesItsFormCannotHold) {
    ClientDataSet ds;
    ds.FieldDefs() = {{"s", FieldType::kString, 2}};
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName("s").SetAsString("中");  // 2 bytes in code page 936: fits
    ds.Post();
    EXPECT_NO_THROW(Save(ds));
    // Refused when set now, before the writer would have to.
    ds.Append();
    // "abc" is three bytes in a two-byte field.
    EXPECT_THROW(ds.FieldByName("s").SetAsString("abc"), EDatabaseError);
    ds.Cancel();
    // Cancel discards the refused row, so the save sees only the valid one.
    EXPECT_NO_THROW(Save(ds));

    // The readers refuse such a name (the reference cloud named a column after a client's
    // alias with a DEL in it), so the writer does too.
    ClientDataSet named;
    named.FieldDefs() = {{"gy_mostop\x7ftime", FieldType::kInteger}};
    named.CreateDataSet();
    EXPECT_THROW(Save(named), EDBClient);

    // Read from UTF-8, written in the LCID's code page 1252: a character it lacks used to be
    // saved as '?'.
    for (const auto& [value, fits] : {std::pair{"é", true}, std::pair{"Ɲ", false}}) {
        ClientDataSet latin;
        Load(latin, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET><METADATA>"
                                "<FIELDS><FIELD attrname=\"s\" fieldtype=\"string\" WIDTH=\"9\"/>"
                                "</FIELDS><PARAMS LCID=\"1033\"/></METADATA><ROWDATA><ROW s=\"") +
                        value + "\"/></ROWDATA></DATAPACKET>");
        if (!fits) {
            EXPECT_THROW(Save(latin), EDBClient) << value;
            continue;
        }
        ClientDataSet back;
        // Reading é back through LCID 1033 gives the same character, so the code page 1252 byte
        // was written.
        Load(back, Save(latin));
        EXPECT_EQ(back.FieldByName("s").AsString(), value);
    }
}

// ---- XML ----

TEST(DataPacket, ReadsTheXmlForm) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET "
        "Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"CustNo\" fieldtype=\"r8\"/><FIELD attrname=\"Company\" "
        "fieldtype=\"string\" WIDTH=\"30\"/>"
        "<FIELD attrname=\"T\" fieldtype=\"time\"/><FIELD attrname=\"D\" fieldtype=\"dateTime\"/>"
        "<FIELD attrname=\"B\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>"
        "<FIELD attrname=\"Notes\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
        "<FIELD attrname=\"W\" fieldtype=\"string.uni\" WIDTH=\"20\"/><FIELD attrname=\"A\" "
        "fieldtype=\"fixed\" WIDTH=\"10\" DECIMALS=\"2\"/>"
        "</FIELDS><PARAMS CHANGE_LOG=\"2 1 8\" DEFAULT_ORDER=\"1\" "
        "LCID=\"1033\"/></PARAMS></METADATA><ROWDATA>"
        "<ROW RowState=\"1\" CustNo=\"1221\" Company=\"Kauai Dive Shoppe\" T=\"14:05:09\" "
        "D=\"19950202\"/>"
        "<ROW RowState=\"8\" CustNo=\"1221\" Company=\"Kauai &amp; &lt;Shop&gt;\" "
        "T=\"14:05:09500\" "
        "D=\"19950202T01:05:03000\" B=\"AAH/\" Notes=\"line 1&#013;&#010;line 2\" "
        "W=\"&#233;&#20013;\" A=\"-12.50\"/>"
        "<ROW CustNo=\"1.\" Company=\"\"/>"
        "</ROWDATA></DATAPACKET>";
    ClientDataSet ds;
    Load(ds, xml);
    // CHANGE_LOG "2 1 8" makes entry 2 supersede entry 1, so three ROW elements leave two rows.
    ASSERT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldByName("CustNo").AsInteger(), 1221);
    EXPECT_EQ(ds.FieldByName("Company").AsString(), "Kauai & <Shop>");
    // "14:05:09500" has the milliseconds appended after the seconds: 50709000 + 500 = 50709500.
    EXPECT_EQ(ds.FieldByName("T").AsTimeStamp().time, (14 * 3600 + 5 * 60 + 9) * 1000 + 500);
    EXPECT_EQ(ds.FieldByName("D").AsString(), "1995-02-02 01:05:03");
    // B is Base64 text, and "AAH/" decodes to the three bytes shown.
    EXPECT_EQ(ds.FieldByName("B").AsBytes(), std::string("\x00\x01\xFF", 3));
    EXPECT_EQ(ds.FieldByName("Notes").AsString(), "line 1\r\nline 2");
    EXPECT_EQ(ds.FieldByName("W").AsString(), "é中");
    EXPECT_EQ(ds.FieldByName("A").AsString(), "-12.5");
    // A fixed column is held as BCD, so its raw value has the BCD length.
    EXPECT_EQ(ds.FieldByName("A").RawBytes().size(), kBcdBytes);
    ds.Next();
    // "1." is accepted as a number and prints as 1.
    EXPECT_EQ(ds.FieldByName("CustNo").AsString(), "1");
    EXPECT_EQ(ds.FieldByName("Company").AsString(), "");
    // A missing attribute in an unmodified row is NULL.
    EXPECT_TRUE(ds.FieldByName("T").IsNull());

    // "Not changed" slots of a modified row take the earlier version's value.
    ClientDataSet kept;
    Load(kept,
         "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"i4\"/>"
         "<FIELD attrname=\"b\" fieldtype=\"i4\"/></FIELDS><PARAMS CHANGE_LOG=\"2 1 "
         "8\"/></METADATA><ROWDATA>"
         "<ROW RowState=\"1\" a=\"1\" b=\"2\"/><ROW RowState=\"8\" "
         "a=\"3\"/></ROWDATA></DATAPACKET>");
    EXPECT_EQ(kept.FieldByName("a").AsInteger(), 3);
    EXPECT_EQ(kept.FieldByName("b").AsInteger(), 2);
}

TEST(DataPacket, XmlWithoutEncodingIsInTheAnsiCodePage) {
    ClientDataSet ds;
    // With no encoding declaration, the attribute bytes are read in the ANSI code page, 936 here.
    EXPECT_EQ(Load(ds,
                   "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"s\" "
                   "fieldtype=\"string\" WIDTH=\"9\"/>"
                   "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW "
                   "s=\"\xD6\xD0\xCE\xC4\"/></ROWDATA></DATAPACKET>"),
              "中文");
}

// ---- refusals ----

void ExpectRefused(const std::string& packet, const std::string& label) {
    // Passes only when the reader throws EDBClient with a message longer than ten characters, so
    // an empty message also fails. Any other exception type escapes and fails the test.
    try {
        Read(packet);
        ADD_FAILURE() << label << ": accepted";
    } catch (const EDBClient& e) {
        EXPECT_GT(std::strlen(e.what()), 10u) << label;
    }
}

TEST(DataPacket, RefusesMalformedBinaryPackets) {
    for (const char* name : {"country.cds", "customer.cds"}) {
        std::string original = FixtureText(name);
        // The data offset is read from header bytes 22 and 23, so every cut inside the header and
        // metadata is tried.
        std::size_t dataOff = static_cast<std::uint8_t>(original[22]) |
                              (static_cast<std::uint8_t>(original[23]) << 8);
        for (std::size_t cut = 0; cut < dataOff; ++cut)
            ExpectRefused(original.substr(0, cut),
                          std::string(name) + " cut at " + std::to_string(cut));
        for (std::size_t cut : {dataOff + 1, dataOff + 5, original.size() / 2, original.size() - 1})
            ExpectRefused(original.substr(0, cut),
                          std::string(name) + " cut at " + std::to_string(cut));
        // One extra byte after the last record is refused; the records must end exactly at the end
        // of the packet.
        ExpectRefused(original + "x", std::string(name) + " with a byte after the records");
    }
    std::string country = FixtureText("country.cds");
    // Overwrites bytes in place, keeping the length, so only the named header field is wrong.
    auto patched = [&](std::size_t at, const std::string& bytes) {
        std::string s = country;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    std::string i4 = Desc("v", 4, 1);
    std::string str = Desc("v", 1, 0x49, {Width(10)});
    // CHANGE_LOG holds a count and then triples. "2, 1, 0" is two numbers, not a triple. "3: 2 1
    // 8" names an entry that a one-record packet lacks. "6: 1 2 8, 2 1 8" makes each entry
    // supersede the other. A bitmap byte of 0x02 marks a cell not changed, which needs an earlier
    // version.
    const std::pair<const char*, std::string> cases[] = {
        {"signature", patched(0, "\x97")},
        {"version 4", patched(4, "\x04")},
        {"field count 65535", patched(12, "\xFF\xFF")},
        {"row count too large", patched(14, "\xFF\xFF\x00\x00")},
        {"data offset wrong", patched(22, "\xA5")},
        {"prefix size 3", Packet({Desc("v", 3, 0x49, {Width(10)})}, {})},
        {"int size 3", Packet({Desc("v", 3, 1)}, {})},
        {"composite", Packet({Desc("v", 1, 12)}, {})},
        {"varying and array", Packet({Desc("v", 1, 0xC9)}, {})},
        {"length past the end", Packet({str}, {std::string("\0\0\x05"
                                                           "ab",
                                                           5)})},
        {"value past the end", Packet({i4}, {std::string("\0\0\x01\x02", 4)})},
        {"odd unicode length", Packet({Desc("v", 1, 0x4A, {Width(10)})}, {std::string("\0\0\x03"
                                                                                      "abc",
                                                                                      6)})},
        {"bcd nibble",
         Packet({Desc("v", 4, 5)}, {std::string("\0\0\x02\x00\xA0", 5) + std::string(15, '\0')})},
        {"bcd scale",
         Packet({Desc("v", 4, 5)}, {std::string("\0\0\x02\x03", 4) + std::string(16, '\0')})},
        {"time out of range",
         Packet({Desc("v", 4, 7)}, {std::string("\0\0", 2) + Le(86400000, 4)})},
        {"timestamp NaN",
         Packet({Desc("v", 8, 8)}, {std::string("\0\0", 2) + Le(0x7FF8000000000000, 8)})},
        {"change log not triples",
         Packet({i4}, {std::string("\0\0", 2) + Le(1, 4)},
                {Prop("CHANGE_LOG", 4, 0x82, Le(2, 4) + Le(1, 4) + Le(0, 4))})},
        {"change log names a missing entry",
         Packet({i4}, {std::string("\0\0", 2) + Le(1, 4)},
                {Prop("CHANGE_LOG", 4, 0x82, Le(3, 4) + Le(2, 4) + Le(1, 4) + Le(8, 4))})},
        {"change log cycle", Packet({i4}, {std::string("\x08\x02", 2), std::string("\x08\x02", 2)},
                                    {Prop("CHANGE_LOG", 4, 0x82,
                                          Le(6, 4) + Le(1, 4) + Le(2, 4) + Le(8, 4) + Le(2, 4) +
                                              Le(1, 4) + Le(8, 4))})},
        {"not changed without an earlier version", Packet({i4}, {std::string("\x08\x02", 2)})},
        {"delta packet", Packet({i4}, {}, {Prop("DATASET_DELTA", 4, 2, Le(1, 4))})},
        // A NUL in a name came back empty after a save and reload.
        {"NUL in a field name", Packet({Desc(std::string("a\0b", 3), 4, 1)}, {})},
        // Found by fuzzing: the NULs were cut off by the binary form, so a second save differed.
        {"NUL in a subtype",
         std::string("<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"y\" fieldtype=\"bin.hex\" "
                     "SUBTYPE=\"B ") +
             '\0' + "z\" WIDTH=\"9\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>"},
        {"control character in a field name", Packet({Desc("a\tb", 4, 1)}, {})},
        {"empty FIELDNAME property",
         Packet({Desc("v", 4, 1, {Prop("FIELDNAME", 2, 0x49, Le(1, 2) + '\0')})}, {})},
    };
    for (const auto& [label, packet] : cases)
        ExpectRefused(packet, label);
}

TEST(DataPacket, RefusesMalformedXml) {
    const std::string head =
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"a\" "
        "fieldtype=\"i2\"/></FIELDS>";
    // A DOCTYPE is refused outright, undeclared entities and &#0; are errors, and any text or
    // second element outside DATAPACKET fails. Values out of the field's range, such as 40000 in
    // an i2, are refused while reading.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", "<"},
        {"no fields", "<DATAPACKET><METADATA><FIELDS/><PARAMS/></METADATA><ROWDATA/></DATAPACKET>"},
        {"unterminated", head + "<PARAMS/></METADATA><ROWDATA><ROW a=\"1\""},
        {"doctype", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + head},
        {"unknown fieldtype",
         "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\" "
         "fieldtype=\"blob\"/></FIELDS></METADATA></DATAPACKET>"},
        {"nested",
         "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\" "
         "fieldtype=\"nested\"><FIELDS/></FIELD></FIELDS></METADATA></DATAPACKET>"},
        {"out of range",
         head + "<PARAMS/></METADATA><ROWDATA><ROW a=\"40000\"/></ROWDATA></DATAPACKET>"},
        // The binary reader refuses it too: two signs are no number.
        {"plus before minus",
         head + "<PARAMS/></METADATA><ROWDATA><ROW a=\"+-5\"/></ROWDATA></DATAPACKET>"},
        {"two pluses",
         head + "<PARAMS/></METADATA><ROWDATA><ROW a=\"++5\"/></ROWDATA></DATAPACKET>"},
        {"bad entity",
         head + "<PARAMS/></METADATA><ROWDATA><ROW a=\"&foo;\"/></ROWDATA></DATAPACKET>"},
        {"bad char ref",
         head + "<PARAMS/></METADATA><ROWDATA><ROW a=\"&#0;\"/></ROWDATA></DATAPACKET>"},
        {"text between elements", head + "<PARAMS/></METADATA>x<ROWDATA/></DATAPACKET>"},
        {"content after the end", head + "<PARAMS/></METADATA><ROWDATA/></DATAPACKET><x/>"},
        {"NUL in a field name",
         std::string("<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a") + '\0' +
             "b\" fieldtype=\"i2\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>"},
        // Found by fuzzing: the NULs were cut off by the binary form, so a second save differed.
        {"NUL in a subtype",
         std::string("<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"y\" fieldtype=\"bin.hex\" "
                     "SUBTYPE=\"B ") +
             '\0' + "z\" WIDTH=\"9\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>"},
        {"control character in a field name",
         "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a&#9;b\" fieldtype=\"i2\"/>"
         "</FIELDS></METADATA><ROWDATA/></DATAPACKET>"},
        {"invalid UTF-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET><METADATA><FIELDS><FIELD "
         "attrname=\"s\" "
         "fieldtype=\"string\" WIDTH=\"9\"/></FIELDS></METADATA><ROWDATA><ROW "
         "s=\"\xC3\"/></ROWDATA></DATAPACKET>"},
    };
    for (const auto& [label, packet] : cases)
        ExpectRefused(packet, label);
}

// ---- helpers ----

// Two bits per NULL cell on the wire, four bytes per cell once read: the budget is checked
// against what reading would cost, before the cells are allocated.
TEST(DataPacket, RefusesAPacketPastTheMemoryBudget) {
    std::vector<std::string> fields, rows;
    for (int f = 0; f < 10; ++f)
        fields.push_back(Desc("F" + std::to_string(f), 4, 1));
    for (int r = 0; r < 100; ++r)
        rows.push_back(std::string(1, '\0') + std::string(3, '\x55'));
    const std::string binary = Packet(fields, rows);  // 100 × 10 cells + 400 record bytes
    std::string xml =
        "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"B\" fieldtype=\"i4\"/>"
        "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    for (int r = 0; r < 100; ++r)
        xml += "<ROW/>";
    xml += "</ROWDATA></DATAPACKET>";  // 100 × 2 cells, no value bytes

    // Holds a reference to each packet, which outlives the loop as a local of the test.
    const struct {
        const std::string& packet;
        std::size_t fits;  // the smallest budget it loads under
        const char* refusal;
    } cases[] = {
        {binary, 4400, "数据包过大：100 行 × 10 列需要内存 4400 字节，超过上限 4399 字节"},
        {xml, 800, "数据包过大：100 行 × 2 列需要内存 800 字节，超过上限 799 字节"},
    };
    for (const auto& c : cases) {
        ClientDataSet ds;
        // The budget is process-wide state, which is why the test puts the default back at the
        // end.
        SetPacketMemoryBudget(c.fits);
        EXPECT_EQ(Load(ds, c.packet), "");
        EXPECT_EQ(ds.RecordCount(), 100);
        SetPacketMemoryBudget(c.fits - 1);
        try {
            Load(ds, c.packet);
            ADD_FAILURE() << "loaded past the budget: " << c.refusal;
        } catch (const EDBClient& e) {
            EXPECT_EQ(std::string(e.what()), c.refusal);
        }
        // A refused load leaves the 100 rows loaded under the larger budget.
        EXPECT_EQ(ds.RecordCount(), 100) << "the data set keeps what it held";
    }
    SetPacketMemoryBudget(kDefaultPacketMemoryBudget);
}

TEST(DataPacket, BcdAndBase64Helpers) {
    std::uint8_t b[kBcdBytes];
    for (const char* text : {"0", "-1.5", "123456789012345678901234567890.12", "0.0001"}) {
        // Text round-trips exactly, so trailing zeros and a leading zero before the point survive.
        ASSERT_TRUE(TextToBcd(text, b)) << text;
        EXPECT_TRUE(BcdValid(b));
        EXPECT_EQ(BcdToText(b, true), text);
    }
    EXPECT_FALSE(TextToBcd("1e5", b));
    // 33 digits are one more than the 32 of the longest accepted case, and an exponent is refused
    // too.
    EXPECT_FALSE(TextToBcd(std::string(33, '1'), b));
    for (const std::string& s :
         std::vector<std::string>{"", "a", "ab", "abc", std::string("\0\xFF\x10\x20", 4)}) {
        std::string back;
        ASSERT_TRUE(Base64Decode(Base64Encode(s), back));
        EXPECT_EQ(back, s);
    }
    std::string out;
    // Padding in the middle and a character outside the Base64 alphabet are both refused.
    EXPECT_FALSE(Base64Decode("A=B=", out));
    EXPECT_FALSE(Base64Decode("AB*C", out));
    // Each LCID maps to the ANSI code page its language uses.
    EXPECT_EQ(AnsiCodePageOfLcid(2052), 936);
    EXPECT_EQ(AnsiCodePageOfLcid(1028), 950);
    EXPECT_EQ(AnsiCodePageOfLcid(1049), 1251);
    EXPECT_EQ(AnsiCodePageOfLcid(1033), 1252);
}

// The digits are written by hand; printf's forms are the reference, out-of-range values
// included (a year before 1, a time past midnight).
TEST(DataPacket, DateAndTimeTextsHaveThePrintfForms) {
    // The snprintf forms are the reference, so a year below 1 prints with a minus sign and no
    // range check is made.
    auto printfDate = [](std::int32_t day) {
        int y;
        unsigned m, d;
        DayToDate(day, y, m, d);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
        return std::string(buf);
    };
    auto printfTime = [](std::int32_t ms) {
        // Division truncates toward zero, so -1 ms gives 00:00:00 and -3600000 gives -1:00:00. The
        // hand-written digits must match these forms too.
        const int s = ms / 1000;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        return std::string(buf);
    };
    EXPECT_EQ(FormatDate(1), "0001-01-01");
    EXPECT_EQ(FormatDate(kDelphiEpochDay), "1899-12-30");
    EXPECT_EQ(FormatDate(kMaxDay), "9999-12-31");
    EXPECT_EQ(FormatTime(0), "00:00:00");
    EXPECT_EQ(FormatTime(kMsPerDay - 1), "23:59:59");
    // Days outside 1 to kMaxDay are included, so the formatter must not clamp them.
    std::vector<std::int32_t> days = {-800,        -1,           0, 1, 365, 366, kMaxDay,
                                      kMaxDay + 1, kMaxDay + 800};
    for (std::int32_t day = 1; day <= kMaxDay; day += 97)
        days.push_back(day);
    for (std::int32_t day : days)
        EXPECT_EQ(FormatDate(day), printfDate(day)) << day;
    std::vector<std::int32_t> times = {
        -3600000,           -1000, -1, 0, 999, 1000, 59999, 3599999, kMsPerDay - 1, kMsPerDay,
        kMsPerDay + 3600000};
    // A 7777 ms step spreads the samples over every hour, minute and second field.
    for (std::int32_t ms = 0; ms < kMsPerDay; ms += 7777)
        times.push_back(ms);
    for (std::int32_t ms : times)
        EXPECT_EQ(FormatTime(ms), printfTime(ms)) << ms;
    for (std::int32_t day : {-1, 1, kDelphiEpochDay, kMaxDay, kMaxDay + 1}) {
        for (std::int32_t ms : {-1000, 0, 45296789, kMsPerDay - 1, kMsPerDay}) {
            // A timestamp is the date text and the time text joined by one space, for out-of-range
            // parts too.
            EXPECT_EQ(FormatTimeStamp({day, ms}), printfDate(day) + " " + printfTime(ms))
                << day << " " << ms;
        }
    }
}

}  // namespace
}  // namespace platform
