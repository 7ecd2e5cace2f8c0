// The memory table: schema, records, navigation, filters and the stream form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"
#include "transfer/NXTable.h"
#include "transfer/tests/nxparcel_test_util.h"

namespace {

using nx::TNXTable;
using nxtest::Bytes;
using nxtest::FromHex;

// Size of the header region at the start of the data area; field definitions live inside it and
// record bytes follow it, so a table with no record room has BufferSize equal to this.
constexpr std::int32_t kHeader = TNXTable::kHeaderSize;

// Hex text for n zero bytes, two hex digits per byte; Zeros(46) gives 92 '0' characters, which
// FromHex turns into 46 bytes.
std::string Zeros(int n) {
    return std::string(2 * static_cast<std::size_t>(n), '0');
}

// The example table: ID (ftInteger) and NAME (ftString of 4 characters), two records.
const std::string kExampleHex =
    "02000000 02000000 0C000000"
    // NAME: name, type 1, size 8, offset 4, reserved
    "4E0041004D004500" +
    Zeros(46) + " 01 08000000 04000000 00" +
    // ID: type 3, size 4, offset 0
    "49004400" + Zeros(50) + " 03 04000000 00000000 00" +
    // records (1, "ab") and (2, "wxyz")
    "01000000 6100620000000000"
    "02000000 7700780079007A00";

// ID takes 4 bytes at offset 0 and NAME takes 4 UTF-16 units, 8 bytes at offset 4, so the record
// size is 12, as kExampleHex stores it.
void DefineExample(TNXTable& t) {
    t.AddFieldDef("ID", nx::ftInteger, 0);
    t.AddFieldDef("NAME", nx::ftString, 4);
}

// Only works on an open table that is not already appending or editing; otherwise Append is
// ignored and the puts land nowhere (see StateConditions).
void AddRow(TNXTable& t, std::int32_t id, const std::string& name) {
    t.Append();
    t.PutAsInteger("ID", id);
    t.PutAsString("NAME", name);
    t.Post();
}

// SaveToStream returns false for a closed table, so this helper fails the calling test if the
// table is not open.
Bytes Save(const TNXTable& t) {
    platform::MemoryStream s;
    EXPECT_TRUE(t.SaveToStream(s));
    return s.Bytes();
}

// Returns LoadFromStream's result; on a refused stream the table keeps its earlier state (see
// RefusedStreams).
bool Load(TNXTable& t, const Bytes& bytes) {
    platform::MemoryStream s;
    s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    return t.LoadFromStream(s);
}

// An open table with one ftInteger field N holding 0 .. count - 1.
void Numbers(TNXTable& t, int count) {
    // Adding the field before Open is required, since Open refuses a table without fields.
    t.AddFieldDef("N", nx::ftInteger, 0);
    t.Open();
    for (int i = 0; i < count; ++i) {
        t.Append();
        // Written by index; record i holds i, so after this loop RecNo and the value at each
        // position agree, which the navigation and filter tests rely on.
        t.PutAsInteger(0, i);
        t.Post();
    }
}

// Cuts one field's bytes out of the current record; GetRecord is empty without a current record,
// so callers must stand on one first.
Bytes FieldBytes(const TNXTable& t, std::int32_t field) {
    std::int32_t size = 0, offset = 0;
    t.GetFieldSizeOffset(field, size, offset);
    const Bytes record = t.GetRecord();
    return Bytes(record.begin() + offset, record.begin() + offset + size);
}

// ---- schema ----

TEST(NXTableSchema, OffsetsFollowTheFieldSizes) {
    TNXTable t;
    t.AddFieldDef("A", nx::ftString, 10);
    t.AddFieldDef("B", nx::ftInteger, 99);
    t.AddFieldDef("C", nx::ftDateTime, 0);
    EXPECT_EQ(t.FieldCount(), 3);
    // 20 is 10 characters at 2 bytes each, the integer ignores the size 99 and takes 4, and the
    // date-time takes 8: 20 + 4 + 8 = 32.
    EXPECT_EQ(t.RecordSize(), 32);
    const std::int32_t offsets[] = {0, 20, 24};
    const std::int32_t sizes[] = {20, 4, 8};
    for (std::int32_t i = 0; i < 3; ++i) {
        std::int32_t size = -1, offset = -1;
        ASSERT_TRUE(t.GetFieldSizeOffset(i, size, offset));
        EXPECT_EQ(offset, offsets[i]);
        EXPECT_EQ(size, sizes[i]);
    }
    // Field 0 takes the last 64 bytes of the header region.
    const auto area = t.GetDataArea();
    // Definitions are 64-byte slots stacked backwards from the end of the header: field 0 at
    // kHeader - 64, field 1 at kHeader - 128. The name's first UTF-16LE low byte comes first and
    // the type byte sits at slot offset 54.
    EXPECT_EQ(area[kHeader - 64], 'A');
    EXPECT_EQ(area[kHeader - 64 + 54], nx::ftString);
    EXPECT_EQ(area[kHeader - 128], 'B');
}

// The size argument 3 matters only for ftString, which takes 3 characters times 2 bytes = 6; every
// other type has a fixed width.
TEST(NXTableSchema, StorageSizeOfEveryType) {
    const struct {
        nx::TFieldType type;
        std::int32_t size;
    } cases[] = {{nx::ftSmallint, 2}, {nx::ftInteger, 4},  {nx::ftWord, 2},     {nx::ftBoolean, 1},
                 {nx::ftFloat, 8},    {nx::ftDate, 8},     {nx::ftTime, 8},     {nx::ftDateTime, 8},
                 {nx::ftLargeint, 8}, {nx::ftLongWord, 4}, {nx::ftShortint, 1}, {nx::ftByte, 1},
                 {nx::ftString, 6}};
    for (const auto& c : cases) {
        TNXTable t;
        t.AddFieldDef("F", c.type, 3);
        EXPECT_EQ(t.RecordSize(), c.size) << int(c.type);
    }
}

TEST(NXTableSchema, RefusedDefinitionsAddNothing) {
    TNXTable t;
    t.AddFieldDef("A", nx::ftInteger, 0);
    // Type 7 is not a storage type; the string definitions are refused because a string needs a
    // positive character count.
    t.AddFieldDef("X", static_cast<nx::TFieldType>(7), 0);  // unknown type
    t.AddFieldDef("Y", nx::ftString, 0);
    t.AddFieldDef("Z", nx::ftString, -5);
    // Only A was counted, so the record size is just its 4 bytes.
    EXPECT_EQ(t.FieldCount(), 1);
    EXPECT_EQ(t.RecordSize(), 4);
    // The next field takes the slot the unknown type half wrote.
    t.AddFieldDef("B", nx::ftByte, 0);
    std::string name;
    nx::TFieldType type{};
    std::int32_t size = 0;
    ASSERT_TRUE(t.GetFieldDef(1, name, type, size));
    EXPECT_EQ(name, "B");
    EXPECT_EQ(type, nx::ftByte);
    // The refused X never raised the count, and B has since overwritten its slot, so the name
    // cannot be found.
    EXPECT_EQ(t.FindFieldDef("X"), -1);
}

// Eight extra definitions past the limit are dropped without error; each accepted byte field adds
// 1 to the record size.
TEST(NXTableSchema, HoldsAtMost192Fields) {
    TNXTable t;
    for (int i = 0; i < 200; ++i)
        t.AddFieldDef("F" + std::to_string(i), nx::ftByte, 0);
    EXPECT_EQ(t.FieldCount(), 192);
    EXPECT_EQ(t.RecordSize(), 192);
    EXPECT_EQ(t.FindFieldDef("F191"), 191);
    EXPECT_EQ(t.FindFieldDef("F192"), -1);
}

// Lookups compare against the stored, shortened name, and the whole name must match; prefixes and
// longer names fail.
TEST(NXTableSchema, NamesAreCutTo26CharactersAndFoundIgnoringAsciiCase) {
    TNXTable t;
    const std::string longName = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
    t.AddFieldDef(longName, nx::ftInteger, 0);
    t.AddFieldDef("name", nx::ftInteger, 0);
    t.AddFieldDef("\xC3\xA9t\xC3\xA9", nx::ftInteger, 0);  // "été"
    std::string name;
    nx::TFieldType type{};
    std::int32_t size = 0;
    ASSERT_TRUE(t.GetFieldDef(0, name, type, size));
    EXPECT_EQ(name, longName.substr(0, 26));
    // The full 30-character name does not equal the 26 stored characters, so it is not found.
    EXPECT_EQ(t.FindFieldDef(longName), -1);
    EXPECT_EQ(t.FindFieldDef("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), 0);
    EXPECT_EQ(t.FindFieldDef("NAME"), 1);
    EXPECT_EQ(t.FindFieldDef("nam"), -1);
    EXPECT_EQ(t.FindFieldDef("names"), -1);
    // Only A to Z fold, so 'T' matches 't' while the bytes of é must be identical; É is a
    // different code point and fails.
    EXPECT_EQ(t.FindFieldDef("\xC3\xA9T\xC3\xA9"), 2);  // ASCII letters only
    EXPECT_EQ(t.FindFieldDef("\xC3\x89T\xC3\x89"), -1);
}

TEST(NXTableSchema, GetFieldDefGivesStringSizesInCharacters) {
    TNXTable t;
    DefineExample(t);
    std::int32_t index = -5, size = -5;
    nx::TFieldType type{};
    // This overload reports strings in characters (4), while GetFieldSizeOffset reports bytes (8).
    t.GetFieldDef("name", index, type, size);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(type, nx::ftString);
    EXPECT_EQ(size, 4);
    t.GetFieldDef("ID", index, type, size);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(size, 4);
    // An unknown name sets only the index.
    t.GetFieldDef("missing", index, type, size);
    // Type and size still hold what the ID lookup wrote, because a missing name writes only the
    // index.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(type, nx::ftInteger);
    EXPECT_EQ(size, 4);
    std::string name = "untouched";
    // Out-of-range indexes return false and leave the output strings as they were.
    EXPECT_FALSE(t.GetFieldDef(2, name, type, size));
    EXPECT_FALSE(t.GetFieldDef(-1, name, type, size));
    EXPECT_EQ(name, "untouched");
}

TEST(NXTableSchema, NoFieldIsAddedUnderStoredRecords) {
    TNXTable t;
    DefineExample(t);
    t.Open();
    // Fields may still be added to an open table while it holds no records, because no stored
    // record would need its layout changed.
    t.AddFieldDef("EMPTY", nx::ftByte, 0);  // open but without records: allowed
    EXPECT_EQ(t.FieldCount(), 3);
    AddRow(t, 1, "ab");
    t.AddFieldDef("LATE", nx::ftByte, 0);
    EXPECT_EQ(t.FieldCount(), 3);
    // 4 (ID) + 8 (NAME) + 1 (EMPTY) = 13; LATE was refused because a record is stored.
    EXPECT_EQ(t.RecordSize(), 13);
    EXPECT_EQ(t.GetAsString("NAME"), "ab");
}

// ---- opening and closing ----

struct Events {
    // Count the table callbacks; the lambdas hold this Events object's pointer and replace any
    // handlers set before.
    int opened = 0;
    int closed = 0;
    void Attach(TNXTable& t) {
        t.OnTableOpened = [this](TNXTable&) { ++opened; };
        t.OnTableClosed = [this](TNXTable&) { ++closed; };
    }
};

TEST(NXTableOpen, NeedsAFieldAndRaisesTheEvents) {
    TNXTable t;
    Events e;
    e.Attach(t);
    // Refused without a field definition, and no open event fires.
    t.Open();
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(e.opened, 0);

    DefineExample(t);
    t.SetActive(true);
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(e.opened, 1);
    // Opening an active table again, by either call, raises no second event.
    t.SetActive(true);
    t.Open();
    EXPECT_EQ(e.opened, 1);

    AddRow(t, 1, "ab");
    t.SetActive(false);
    EXPECT_EQ(e.closed, 1);
    // The close routine forgets schema and records.
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.FieldCount(), 0);
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(t.RecordSize(), 0);
    EXPECT_EQ(t.RecNo(), -1);
    EXPECT_EQ(t.BufferSize(), kHeader);
    // The schema was forgotten on close, so this Open is refused like the first one.
    t.Open();
    EXPECT_FALSE(t.Active());

    t.Close();  // already closed: no event
    EXPECT_EQ(e.closed, 1);
    t.Clear();  // raises it anyway
    EXPECT_EQ(e.closed, 2);
}

TEST(NXTableOpen, ClearRecordsKeepsSchemaAndOpenState) {
    TNXTable t;
    // 150 records force the area to grow to room for 200, which makes the drop back to kHeader
    // below meaningful.
    Numbers(t, 150);
    t.Last();
    t.Edit();
    t.ClearRecords();
    EXPECT_TRUE(t.Active());
    EXPECT_FALSE(t.InEdit());
    EXPECT_EQ(t.FieldCount(), 1);
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(t.RecNo(), -1);
    EXPECT_EQ(t.BufferSize(), kHeader);
    t.Append();
    // Reads 0 because ClearRecords released the record area; compare
    // NewRecordsShowWhatTheirPlaceHeld, where a reused slot keeps old bytes.
    EXPECT_EQ(t.GetAsInteger(0), 0);  // the area was dropped, not kept
}

// ---- records and values ----

TEST(NXTableRecords, StringsAreZeroFilledAndCutToTheField) {
    TNXTable t;
    t.AddFieldDef("S", nx::ftString, 5);
    t.Open();
    t.Append();
    t.PutAsString(0, "abc");
    // Strings are stored as UTF-16LE code units; "abc" uses 3 of the 5 units and the remaining 2
    // are zero-filled.
    EXPECT_EQ(FieldBytes(t, 0), FromHex("6100 6200 6300 0000 0000"));
    EXPECT_EQ(t.GetAsString(0), "abc");
    t.PutAsString("s", "abcdefg");
    // Seven characters into a 5-character field keep the first 5.
    EXPECT_EQ(t.GetAsString("S"), "abcde");
    t.PutAsString(0, "\xE4\xB8\xAD\xF0\x9F\x98\x80");  // U+4E2D, then a surrogate pair
    // U+4E2D is stored as 2D4E; U+1F600 becomes the surrogates D83D DE00, stored little-endian as
    // 3DD8 00DE, so this text takes 3 of the 5 units.
    EXPECT_EQ(FieldBytes(t, 0), FromHex("2D4E 3DD8 00DE 0000 0000"));
    EXPECT_EQ(t.GetAsString(0), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
    t.PutAsString(0, "");
    EXPECT_EQ(t.GetAsString(0), "");
    // Only whole zero code units at the end are dropped: U+0100 keeps its zero low byte.
    t.PutAsString(0, "a\xC4\x80");
    EXPECT_EQ(t.GetAsString(0), "a\xC4\x80");
}

TEST(NXTableRecords, TypedValuesRoundTripByIndexAndByName) {
    TNXTable t;
    const char* names[] = {"B", "SI", "I", "W", "BO", "F", "D", "T", "DT", "L", "LW", "SH", "BY"};
    const nx::TFieldType types[] = {nx::ftByte,     nx::ftSmallint, nx::ftInteger,  nx::ftWord,
                                    nx::ftBoolean,  nx::ftFloat,    nx::ftDate,     nx::ftTime,
                                    nx::ftDateTime, nx::ftLargeint, nx::ftLongWord, nx::ftShortint,
                                    nx::ftByte};
    for (int i = 0; i < 13; ++i)
        t.AddFieldDef(names[i], types[i], 0);
    // No alignment padding: the sum of the widths is 53 bytes.
    EXPECT_EQ(t.RecordSize(), 1 + 2 + 4 + 2 + 1 + 8 + 8 + 8 + 8 + 8 + 4 + 1 + 1);
    t.Open();
    t.Append();
    t.PutAsByte(0, 200);
    t.PutAsSmallInt("si", -1234);
    t.PutAsInteger(2, -123456789);
    t.PutAsWord("W", 65000);
    t.PutAsBoolean(4, true);
    t.PutAsFloat("F", 3.25);
    t.PutAsDate(6, 45000.0);
    t.PutAsTime("T", 0.5);
    t.PutAsDateTime(8, 45000.75);
    t.PutAsInt64("L", -9000000000000LL);
    t.PutAsLongWord(10, 4000000000u);
    t.PutAsShortInt("SH", -100);
    t.PutAsByte("BY", 7);
    t.Post();
    EXPECT_EQ(t.GetAsByte("B"), 200);
    EXPECT_EQ(t.GetAsSmallInt(1), -1234);
    EXPECT_EQ(t.GetAsInteger("I"), -123456789);
    EXPECT_EQ(t.GetAsWord(3), 65000);
    EXPECT_TRUE(t.GetAsBoolean("BO"));
    EXPECT_EQ(t.GetAsFloat(5), 3.25);
    EXPECT_EQ(t.GetAsDate("D"), 45000.0);
    EXPECT_EQ(t.GetAsTime(7), 0.5);
    EXPECT_EQ(t.GetAsDateTime("DT"), 45000.75);
    EXPECT_EQ(t.GetAsInt64(9), -9000000000000LL);
    EXPECT_EQ(t.GetAsLongWord("LW"), 4000000000u);
    EXPECT_EQ(t.GetAsShortInt(11), -100);
    EXPECT_EQ(t.GetAsByte(12), 7);
    // Little-endian in the record, no padding.
    EXPECT_EQ(t.GetRecord(), FromHex("C8 2EFB EB32A4F8 E8FD 01 0000000000000A40 0000000000F9E540"
                                     "000000000000E03F 0000000018F9E540 00703286D0F7FFFF 00286BEE"
                                     "9C 07"));
    // Booleans are 1 and 0.
    t.Edit();
    t.PutAsBoolean("BO", false);
    EXPECT_EQ(FieldBytes(t, 4), FromHex("00"));
}

TEST(NXTableRecords, NothingIsReadOrWrittenOutsideTheCurrentField) {
    TNXTable t;
    // Record layout: A at offset 0, S (2 bytes) at 1, Z at 3, so 4 bytes in all.
    t.AddFieldDef("A", nx::ftByte, 0);
    t.AddFieldDef("S", nx::ftSmallint, 0);
    t.AddFieldDef("Z", nx::ftByte, 0);
    t.Open();
    t.Append();
    t.PutAsByte(0, 0xAA);
    t.PutAsByte(2, 0xBB);
    // A wider value into a narrower field keeps to the field.
    t.PutAsInt64(1, 0x1122334455667788LL);
    // "xyz" is cut to one UTF-16 unit, 'x' = 7800, because the field holds 2 bytes.
    t.PutAsString(1, "xyz");
    EXPECT_EQ(t.GetRecord(), FromHex("AA 7800 BB"));
    t.PutAsInt64(1, 0x1122334455667788LL);
    EXPECT_EQ(t.GetRecord(), FromHex("AA 8877 BB"));
    // The read also takes only the field's 2 bytes, 0x7788, not the 64-bit value that was written.
    EXPECT_EQ(t.GetAsInt64(1), 0x7788);
    // Unknown fields read as nothing and take nothing.
    t.PutAsInteger(3, 5);
    t.PutAsInteger("nope", 5);
    t.PutAsString(-1, "x");
    EXPECT_EQ(t.GetRecord(), FromHex("AA 8877 BB"));
    EXPECT_EQ(t.GetAsInteger("nope"), 0);
    EXPECT_EQ(t.GetAsString(9), "");
    t.Post();

    // Outside the append and edit states the puts write nothing; PutRecord writes always.
    const auto area = [&] { return Bytes(t.GetDataArea().begin(), t.GetDataArea().end()); };
    const Bytes before = area();
    t.PutAsByte(0, 1);
    t.PutAsString(1, "q");
    // After Post the table is in neither the append nor the edit state; a record shorter than
    // RecordSize is ignored.
    t.PutRecord(FromHex("0102"));  // short: nothing
    EXPECT_EQ(area(), before);
    // The first RecordSize bytes are taken and the extra fifth byte is ignored.
    t.PutRecord(FromHex("01020304 05"));
    EXPECT_EQ(t.GetRecord(), FromHex("01020304"));

    // Without a current record: empty results, no writes.
    for (std::int32_t recNo : {-1, 1}) {
        t.SetRecNo(recNo);
        ASSERT_EQ(t.RecNo(), recNo);
        const Bytes now = area();
        EXPECT_TRUE(t.GetRecord().empty());
        EXPECT_EQ(t.GetAsByte(0), 0);
        EXPECT_EQ(t.GetAsString(1), "");
        t.PutRecord(FromHex("FFFFFFFF"));
        EXPECT_EQ(area(), now);
    }
    // Setting RecNo during an append leaves no current record to write to.
    t.Append();
    t.SetRecNo(-1);
    const Bytes now = area();
    t.PutAsByte(0, 9);
    EXPECT_EQ(area(), now);
}

// Append does not clear its slot, so the new record shows whatever bytes that place held before.
TEST(NXTableRecords, NewRecordsShowWhatTheirPlaceHeld) {
    TNXTable t;
    DefineExample(t);
    t.Open();
    t.Append();
    // A fresh area reads as zeros here.
    EXPECT_EQ(t.GetAsInteger("ID"), 0);
    EXPECT_EQ(t.GetAsString("NAME"), "");
    t.PutAsInteger("ID", 7);
    t.PutAsString("NAME", "old");
    t.Post();
    AddRow(t, 8, "last");
    t.Delete();
    // Deleting the last record moves RecNo back to the one before.
    EXPECT_EQ(t.RecNo(), 0);
    t.Append();
    // The deleted record's bytes are still in slot 1, and Append reuses that slot.
    EXPECT_EQ(t.GetAsInteger("ID"), 8);
    EXPECT_EQ(t.GetAsString("NAME"), "last");
    t.cancel();
    EXPECT_EQ(t.RecordCount(), 1);
    // Cancel drops the appended record and returns to the record that was current before.
    EXPECT_EQ(t.RecNo(), 0);
}

TEST(NXTableRecords, CancelOfAnAppendOnAnEmptyTable) {
    TNXTable t;
    DefineExample(t);
    t.Open();
    t.Append();
    EXPECT_TRUE(t.InAppend());
    t.cancel();
    EXPECT_FALSE(t.InAppend());
    // RecNo falls back to -1 because no record was current before the append.
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(t.RecNo(), -1);
}

TEST(NXTableRecords, CancelOfAnEditKeepsTheValues) {
    TNXTable t;
    Numbers(t, 3);
    t.First();
    t.Edit();
    t.PutAsInteger(0, 42);
    t.cancel();
    EXPECT_FALSE(t.InEdit());
    // Puts write straight into the stored record, so cancel ends the edit without restoring 2.
    EXPECT_EQ(t.GetAsInteger(0), 42);
}

TEST(NXTableRecords, DeleteMovesTheLaterRecordsDown) {
    TNXTable t;
    Numbers(t, 5);
    t.SetRecNo(2);
    // Records 3 and 4 move down one place; RecNo stays at 2, which now holds 3.
    t.Delete();
    EXPECT_EQ(t.RecordCount(), 4);
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.GetAsInteger(0), 3);
    t.Last();
    t.Delete();
    // The last record (value 4, at index 3) is gone, so RecNo steps back to 2.
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.GetAsInteger(0), 3);
    t.First();
    for (int i = 0; i < 3; ++i)
        t.Delete();
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(t.RecNo(), -1);
    t.Delete();  // nothing to delete
    EXPECT_EQ(t.RecordCount(), 0);
}

TEST(NXTableRecords, StateConditions) {
    TNXTable t;
    DefineExample(t);
    // Refused on a closed table; nothing is added.
    t.Append();  // closed
    EXPECT_EQ(t.RecordCount(), 0);
    t.Open();
    t.Edit();  // no current record
    EXPECT_FALSE(t.InEdit());
    t.Append();
    t.Append();  // already appending
    t.Edit();
    // RecordCount already includes the appended record before Post; the second Append and the Edit
    // were both refused.
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_FALSE(t.InEdit());
    t.Post();
    t.Edit();
    // Delete and Append are refused while editing, so the count stays 1 and the edit continues.
    t.Delete();  // editing
    t.Append();
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_TRUE(t.InEdit());
    t.Post();
    EXPECT_FALSE(t.InEdit());
}

TEST(NXTableRecords, TheDataAreaGrowsByAHundredRecords) {
    TNXTable t;
    DefineExample(t);
    t.Open();
    t.Append();
    t.Post();
    // The first post needs room, and the area grows by 100 records of 12 bytes at once.
    EXPECT_EQ(t.BufferSize(), kHeader + 100 * 12);
    for (int i = 1; i < 100; ++i) {
        t.Append();
        t.Post();
    }
    EXPECT_EQ(t.BufferSize(), kHeader + 100 * 12);
    t.Append();
    // The 101st record does not fit, so Append grows the area by another 100 records.
    EXPECT_EQ(t.BufferSize(), kHeader + 200 * 12);
    t.cancel();
    t.Last();
    t.Delete();
    EXPECT_EQ(t.BufferSize(), kHeader + 200 * 12);  // never shrinks on its own
}

// ---- navigation ----

TEST(NXTableNavigation, RecNoRunsFromBeforeTheFirstToAfterTheLast) {
    // RecNo is clamped to -1 .. RecordCount; -1 sets Bof and RecordCount (5 here) sets Eof.
    TNXTable t;
    Numbers(t, 5);
    struct Step {
        std::function<void(TNXTable&)> move;
        std::int32_t recNo;
        bool bof, eof;
    };
    // MoveBy(-1000) from 5 stops at -1, and the int32 minimum does not wrap past it; SetRecNo
    // clamps the same way.
    const Step steps[] = {
        {[](TNXTable& x) { x.First(); }, 0, false, false},
        {[](TNXTable& x) { x.Prior(); }, -1, true, false},
        {[](TNXTable& x) { x.Prior(); }, -1, true, false},
        {[](TNXTable& x) { x.Next(); }, 0, false, false},
        {[](TNXTable& x) { x.Last(); }, 4, false, false},
        {[](TNXTable& x) { x.Next(); }, 5, false, true},
        {[](TNXTable& x) { x.Next(); }, 5, false, true},
        {[](TNXTable& x) { x.MoveBy(-2); }, 3, false, false},
        {[](TNXTable& x) { x.MoveBy(1000); }, 5, false, true},
        {[](TNXTable& x) { x.MoveBy(-1000); }, -1, true, false},
        {[](TNXTable& x) { x.MoveBy(std::numeric_limits<std::int32_t>::min()); }, -1, true, false},
        {[](TNXTable& x) { x.SetRecNo(99); }, 5, false, true},
        {[](TNXTable& x) { x.SetRecNo(-7); }, -1, true, false},
        {[](TNXTable& x) { x.SetRecNo(2); }, 2, false, false},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].move(t);
        EXPECT_EQ(t.RecNo(), steps[i].recNo) << "step " << i;
        EXPECT_EQ(t.Bof(), steps[i].bof) << "step " << i;
        EXPECT_EQ(t.Eof(), steps[i].eof) << "step " << i;
    }
}

TEST(NXTableNavigation, StandsStillWhileEditingOrClosed) {
    TNXTable t;
    Numbers(t, 5);
    t.SetRecNo(2);
    // While editing, every move below is ignored and RecNo stays 2.
    t.Edit();
    t.First();
    t.Last();
    t.Next();
    t.Prior();
    t.MoveBy(1);
    EXPECT_EQ(t.RecNo(), 2);
    // SetRecNo is applied in any state, including during an edit.
    t.SetRecNo(3);  // any state
    EXPECT_EQ(t.RecNo(), 3);
    t.Post();

    TNXTable empty;
    empty.AddFieldDef("N", nx::ftInteger, 0);
    // With no records, Bof and Eof are both true, whether the table is open or not.
    EXPECT_TRUE(empty.Bof());
    EXPECT_TRUE(empty.Eof());
    empty.Open();
    empty.First();
    EXPECT_EQ(empty.RecNo(), -1);
    EXPECT_TRUE(empty.Bof());
    EXPECT_TRUE(empty.Eof());
}

// ---- filters ----

// The record test passing the records whose N is in `pass`.
void PassOnly(TNXTable& t, std::vector<int> pass, int* calls = nullptr) {
    // Captures the table by reference and reads the current record's N; pass is copied into the
    // lambda, while calls must outlive the handler. matched is set on every call.
    t.OnCompareRecord = [&t, pass, calls](std::int32_t, bool& matched) {
        if (calls) ++*calls;
        const int n = t.GetAsInteger(0);
        matched = std::find(pass.begin(), pass.end(), n) != pass.end();
    };
}

TEST(NXTableFilter, FilteredMovesGoThroughTheMatches) {
    TNXTable t;
    Numbers(t, 10);
    PassOnly(t, {2, 5, 7});
    // Returns the number of matches, stores the condition id and moves to the first match.
    EXPECT_EQ(t.SetFilter(11), 3);
    EXPECT_EQ(t.GetConditionId(), 11);
    EXPECT_EQ(t.GetMatches(), (std::vector<std::int32_t>{2, 5, 7}));
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(t.GetCurrentMatchIndex(), 0);
    t.GotoFilteredNext();
    // Two steps from match 0 lead to match 2 (record 7); another step past the last match stays
    // there.
    t.GotoFilteredNext();
    EXPECT_EQ(t.RecNo(), 7);
    t.GotoFilteredNext();
    EXPECT_EQ(t.RecNo(), 7);
    t.GotoFilteredPrior();
    EXPECT_EQ(t.RecNo(), 5);
    t.GotoFilteredFirst();
    t.GotoFilteredPrior();
    EXPECT_EQ(t.RecNo(), 2);
    // The argument is a match index: index 1 is record 5. The index used by the filtered moves
    // stays 0.
    t.GotoFilteredRecord(1);
    EXPECT_EQ(t.RecNo(), 5);
    EXPECT_EQ(t.GetCurrentMatchIndex(), 0);
    t.GotoFilteredRecord(3);  // outside the filter
    EXPECT_EQ(t.RecNo(), 5);
    t.GotoFilteredNext();  // goes on from the filtered moves' own position
    EXPECT_EQ(t.RecNo(), 5);
    t.GotoFilteredLast();
    EXPECT_EQ(t.RecNo(), 7);
    EXPECT_EQ(t.GetCurrentMatchIndex(), 2);
    // Plain navigation keeps the filter.
    t.First();
    t.GotoFilteredLast();
    EXPECT_EQ(t.RecNo(), 7);
}

TEST(NXTableFilter, EveryChangeEndsTheFilter) {
    // Each entry changes the table in one way; after any of them the match list must be empty.
    const std::function<void(TNXTable&)> changes[] = {
        [](TNXTable& t) { t.Append(); },
        [](TNXTable& t) { t.Edit(); },
        [](TNXTable& t) {
            t.Edit();
            t.Post();
        },
        [](TNXTable& t) { t.Delete(); },
        [](TNXTable& t) { t.ClearRecords(); },
        [](TNXTable& t) { t.StopFilter(); },
        [](TNXTable& t) { ASSERT_TRUE(Load(t, Save(t))); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        TNXTable t;
        Numbers(t, 10);
        PassOnly(t, {2, 5, 7});
        ASSERT_EQ(t.SetFilter(1), 3);
        t.GotoFilteredNext();
        changes[i](t);
        EXPECT_EQ(t.GetMatchedCount(), 0) << i;
        EXPECT_TRUE(t.GetMatches().empty()) << i;
        // Cancel leaves the append or edit state so that the final checks run in the browse state.
        if (t.InAppend() || t.InEdit()) t.cancel();
        t.SetRecNo(0);
        t.GotoFilteredFirst();
        t.GotoFilteredLast();
        // With no filter, the filtered first and last moves do not move from record 0.
        EXPECT_EQ(t.RecNo(), 0) << i;
    }
}

TEST(NXTableFilter, WithoutMatches) {
    TNXTable t;
    Numbers(t, 4);
    t.GotoFilteredLast();  // no filter
    // Numbers leaves RecNo at the last record; with no filter this call does nothing.
    EXPECT_EQ(t.RecNo(), 3);
    PassOnly(t, {});
    EXPECT_EQ(t.SetFilter(3), 0);
    // A filter with no matches leaves RecNo past the last record, which sets Eof.
    EXPECT_EQ(t.RecNo(), 4);
    EXPECT_FALSE(t.Locate(3));
    EXPECT_EQ(t.RecNo(), 4);
    EXPECT_TRUE(t.Eof());

    TNXTable empty;
    empty.AddFieldDef("N", nx::ftInteger, 0);
    empty.Open();
    PassOnly(empty, {0});
    EXPECT_FALSE(empty.Locate(0));
    EXPECT_EQ(empty.RecNo(), -1);
}

TEST(NXTableFilter, LocateStopsOnTheFirstMatch) {
    TNXTable t;
    Numbers(t, 10);
    int calls = 0;
    PassOnly(t, {4, 6}, &calls);
    t.SetRecNo(8);
    // Locate tests records from record 0, not from RecNo 8, and stops at 4 after 5 calls (records
    // 0 to 4).
    EXPECT_TRUE(t.Locate(0));
    EXPECT_EQ(t.RecNo(), 4);
    EXPECT_EQ(calls, 5);
}

TEST(NXTableFilter, TheTestMustSetMatchedEveryTime) {
    // Matched carries the previous record's result, so a test that only ever sets it passes
    // every record after the first it passes.
    TNXTable t;
    Numbers(t, 6);
    t.OnCompareRecord = [&t](std::int32_t tag, bool& matched) {
        if (t.GetAsInteger(0) == tag) matched = true;
    };
    // Records 0 to 2 fail; record 3 sets matched and nothing clears it, so 4 and 5 pass too.
    EXPECT_EQ(t.SetFilter(3), 3);
    EXPECT_EQ(t.GetMatches(), (std::vector<std::int32_t>{3, 4, 5}));
}

TEST(NXTableFilter, RefusedWithoutATestOrWhileChanging) {
    TNXTable t;
    Numbers(t, 10);
    // With no test handler Locate returns false.
    EXPECT_FALSE(t.Locate(0));  // no test
    int calls = 0;
    PassOnly(t, {1, 2}, &calls);
    ASSERT_EQ(t.SetFilter(5), 2);
    calls = 0;

    t.OnCompareRecord = nullptr;
    // Without a handler SetFilter returns 0, and the filter with id 5 stays active.
    EXPECT_EQ(t.SetFilter(6), 0);
    EXPECT_EQ(t.GetMatchedCount(), 2);  // the active filter stays
    EXPECT_EQ(t.GetConditionId(), 5);

    PassOnly(t, {1, 2}, &calls);
    t.SetRecNo(3);
    t.Edit();
    EXPECT_FALSE(t.Locate(0));
    EXPECT_EQ(t.SetFilter(0), 0);
    t.cancel();
    t.Append();
    EXPECT_FALSE(t.Locate(0));
    EXPECT_EQ(t.SetFilter(0), 0);
    // Locate and SetFilter are refused during an edit or an append without calling the test.
    EXPECT_EQ(calls, 0);
    t.cancel();

    TNXTable closed;
    PassOnly(closed, {0}, &calls);
    // A closed table is refused the same way.
    EXPECT_FALSE(closed.Locate(0));
    EXPECT_EQ(closed.SetFilter(0), 0);
    EXPECT_EQ(calls, 0);
}

TEST(NXTableFilter, ATestThatChangesTheTableEndsTheWalk) {
    TNXTable t;
    Numbers(t, 10);
    t.OnCompareRecord = [&t](std::int32_t, bool& matched) {
        matched = false;
        // The test puts the table in edit at record 3; the walk stops there and Locate fails.
        if (t.RecNo() == 3) t.Edit();
    };
    EXPECT_FALSE(t.Locate(0));
    t.cancel();
    // After cancel the walk starts again and the handler enters edit at record 3 again, so the
    // filter ends with no matches.
    EXPECT_EQ(t.SetFilter(0), 0);
    EXPECT_EQ(t.GetMatchedCount(), 0);
    t.cancel();
    t.OnCompareRecord = [&t](std::int32_t, bool& matched) {
        matched = true;
        if (t.RecNo() == 3) t.Delete();
    };
    // Records 0 to 2 matched, but deleting record 3 during the walk discards the whole result.
    EXPECT_EQ(t.SetFilter(0), 0);
    EXPECT_TRUE(t.GetMatches().empty());
}

// ---- stream form ----

TEST(NXTableStream, TheExampleStream) {
    TNXTable t;
    DefineExample(t);
    t.Open();
    AddRow(t, 1, "ab");
    AddRow(t, 2, "wxyz");
    const Bytes saved = Save(t);
    // 12 header bytes + 2 definitions of 64 bytes + 2 records of 12 bytes = 164.
    ASSERT_EQ(saved.size(), 164u);
    // Definitions come out field 1 first, the order they sit in the header region.
    EXPECT_EQ(saved, FromHex(kExampleHex));

    TNXTable back;
    Events e;
    e.Attach(back);
    ASSERT_TRUE(Load(back, FromHex(kExampleHex)));
    // A load opens the table and raises exactly one open event.
    EXPECT_EQ(e.opened, 1);
    EXPECT_TRUE(back.Active());
    EXPECT_EQ(back.FieldCount(), 2);
    EXPECT_EQ(back.RecordCount(), 2);
    EXPECT_EQ(back.RecordSize(), 12);
    EXPECT_EQ(back.RecNo(), 0);
    // The loaded area holds exactly the stored records, with no 100-record spare room.
    EXPECT_EQ(back.BufferSize(), kHeader + 24);
    EXPECT_EQ(back.FindFieldDef("ID"), 0);
    EXPECT_EQ(back.FindFieldDef("NAME"), 1);
    EXPECT_EQ(back.GetAsInteger("ID"), 1);
    EXPECT_EQ(back.GetAsString("NAME"), "ab");
    back.Next();
    EXPECT_EQ(back.GetAsInteger(0), 2);
    EXPECT_EQ(back.GetAsString(1), "wxyz");
    EXPECT_EQ(Save(back), saved);
}

TEST(NXTableStream, TableWithoutRecords) {
    TNXTable t;
    DefineExample(t);
    t.AddFieldDef("X", nx::ftFloat, 0);
    t.Open();
    const Bytes saved = Save(t);
    // 12 header bytes and 3 definitions of 64 bytes, with no record bytes.
    EXPECT_EQ(saved.size(), 12u + 3 * 64);
    TNXTable back;
    ASSERT_TRUE(Load(back, saved));
    EXPECT_TRUE(back.Active());
    EXPECT_EQ(back.RecNo(), -1);
    // 4 (ID) + 8 (NAME) + 8 (ftFloat) = 20.
    EXPECT_EQ(back.RecordSize(), 20);
    // The first append after a load makes room for a hundred records.
    back.Append();
    EXPECT_EQ(back.BufferSize(), kHeader + 100 * 20);
}

TEST(NXTableStream, SavingAClosedTableLeavesTheStreamAlone) {
    TNXTable t;
    DefineExample(t);
    platform::MemoryStream s;
    s.Write("abc", 3);
    // A closed table writes nothing, so the 3 bytes already in the stream stay.
    EXPECT_FALSE(t.SaveToStream(s));
    EXPECT_EQ(s.Size(), 3);
}

TEST(NXTableStream, AnAppendingTableIsSavedWithItsNewRecord) {
    TNXTable t;
    DefineExample(t);
    t.Open();
    AddRow(t, 1, "ab");
    t.Append();
    t.PutAsInteger(0, 2);
    t.PutAsString(1, "wxyz");
    // The unposted record is already counted and its bytes are in place, so the stream matches the
    // two-record example.
    EXPECT_EQ(Save(t), FromHex(kExampleHex));
}

// One field of the example stream changed: the load refuses it and leaves the table alone.
TEST(NXTableStream, RefusedStreams) {
    const Bytes good = FromHex(kExampleHex);
    // Copies the good stream and overwrites bytes at offset at with the decoded hex.
    auto with = [&](std::size_t at, const std::string& hex) {
        Bytes b = good;
        const Bytes patch = FromHex(hex);
        std::copy(patch.begin(), patch.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    Bytes longer = good;
    longer.push_back(0);
    const Bytes shorter(good.begin(), good.end() - 1);
    // 193 fields with a matching length.
    Bytes many = FromHex("C1000000 00000000 01000000");
    many.resize(12 + 193 * 64);
    // Offset 12 is the first stored definition (NAME) and 76 the second (ID); within a definition,
    // type sits at 54, size at 55 and offset at 59.
    const struct {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"one byte longer", longer},
        {"one byte shorter", shorter},
        {"empty", {}},
        {"counts cut short", Bytes(good.begin(), good.begin() + 11)},
        {"no fields", with(0, "00000000")},
        {"193 fields", many},
        {"negative field count", with(0, "FFFFFFFF")},
        {"negative record count", with(4, "FFFFFFFF")},
        {"record size 0", with(8, "00000000")},
        {"record size -12", with(8, "F4FFFFFF")},
        {"huge record count", with(4, "FFFFFF7F")},
        {"unknown type", with(12 + 54, "07")},
        {"field past the record", with(12 + 55, "09000000")},
        {"negative offset", with(12 + 59, "FFFFFFFF")},
        {"negative size", with(76 + 55, "FCFFFFFF")},
        {"offset past the record", with(76 + 59, "0D000000")},
    };
    // Each case starts from an open table mid-append with byte 9; a refused load must change none
    // of that and raise no events.
    for (const auto& c : cases) {
        TNXTable t;
        t.AddFieldDef("KEEP", nx::ftByte, 0);
        t.Open();
        t.Append();
        t.PutAsByte(0, 9);
        Events e;
        e.Attach(t);
        const Bytes areaBefore(t.GetDataArea().begin(), t.GetDataArea().end());
        EXPECT_FALSE(Load(t, c.stream)) << c.what;
        EXPECT_EQ(e.opened + e.closed, 0) << c.what;
        EXPECT_TRUE(t.InAppend()) << c.what;
        EXPECT_EQ(t.FieldCount(), 1) << c.what;
        EXPECT_EQ(t.RecordCount(), 1) << c.what;
        EXPECT_EQ(t.GetAsByte(0), 9) << c.what;
        EXPECT_EQ(Bytes(t.GetDataArea().begin(), t.GetDataArea().end()), areaBefore) << c.what;
    }
}

TEST(NXTableStream, LoadReplacesAnOpenTableWithoutClosingIt) {
    TNXTable t;
    Numbers(t, 3);
    t.SetRecNo(1);
    t.Edit();
    Events e;
    e.Attach(t);
    // Loading onto an open table in edit replaces its schema and records and raises only the open
    // event.
    ASSERT_TRUE(Load(t, FromHex(kExampleHex)));
    EXPECT_EQ(e.opened, 1);
    EXPECT_EQ(e.closed, 0);
    EXPECT_FALSE(t.InEdit());
    EXPECT_EQ(t.RecNo(), 0);
    EXPECT_EQ(t.GetAsString("NAME"), "ab");
}

TEST(NXTableStream, DefinitionsAreTakenAsStored) {
    // A reserved byte and a record size larger than the fields survive a round trip.
    Bytes b = FromHex(kExampleHex);
    // Offset 75 is the last, reserved byte of the NAME definition; offset 8 sets the record size
    // to 14.
    b[12 + 63] = 0x5A;
    b[8] = 14;
    // Two padding bytes after the first record (12 + 128 + 12 = 152) and two at the end keep both
    // records 14 bytes long.
    b.insert(b.begin() + 152, {0xEE, 0xEE});
    b.push_back(0xEE);
    b.push_back(0xEE);
    TNXTable t;
    ASSERT_TRUE(Load(t, b));
    EXPECT_EQ(t.RecordSize(), 14);
    t.Next();
    // Fields are read at their stored offsets, so the padding does not shift NAME.
    EXPECT_EQ(t.GetAsString("NAME"), "wxyz");
    // The extra bytes and the reserved byte are saved back unchanged.
    EXPECT_EQ(Save(t), b);
}

TEST(NXTableStream, Files) {
    qv::test::TempDir dir;
    TNXTable t;
    // A closed table writes no file and returns false.
    EXPECT_FALSE(t.SaveToFile(dir / "closed.tbl"));
    EXPECT_FALSE(std::filesystem::exists(dir / "closed.tbl"));
    ASSERT_TRUE(Load(t, FromHex(kExampleHex)));
    ASSERT_TRUE(t.SaveToFile(dir / "t.tbl"));
    EXPECT_EQ(std::filesystem::file_size(dir / "t.tbl"), 164u);
    TNXTable back;
    ASSERT_TRUE(back.LoadFromFile(dir / "t.tbl"));
    EXPECT_EQ(Save(back), FromHex(kExampleHex));
    EXPECT_FALSE(back.LoadFromFile(dir / "missing.tbl"));
    // A missing file and a directory both fail to load.
    EXPECT_FALSE(back.LoadFromFile(dir.path()));
    EXPECT_FALSE(t.SaveToFile(dir / "no" / "such" / "folder.tbl"));
    // The failed loads left the earlier loaded table open.
    EXPECT_TRUE(back.Active());
}

}  // namespace
