// Encrypted and scrambled string goods, and the data-set goods: client data sets and memory
// tables.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/client_dataset.h"
#include "platform/codepage.h"
#include "testsupport/fixtures.h"
#include "transfer/NXFish.h"
#include "transfer/NXTable.h"
#include "transfer/nxcommon.h"
#include "transfer/nxparcel.h"
#include "transfer/tests/nxparcel_test_util.h"

namespace {

using nx::TNXParcel;
using nxtest::Bytes;

// 30 characters, 60 bytes in code page 936: a key the parcel takes and the cipher refuses.
std::string WideKey() {
    // Each "钥" is two bytes in code page 936, so 30 of them give 60 bytes.
    std::string key;
    for (int i = 0; i < 30; ++i)
        key += "钥";
    return key;
}

// Returns the message of an EKeyError, or a sentinel if none is thrown; any other exception
// propagates out of the test.
std::string KeyErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const nx::EKeyError& e) {
        return e.what();
    }
    return "no EKeyError";
}

// ---- encrypted strings ----

TEST(ParcelEncryptString, StoresTheCipherTextFormUnderTheAnsiStringCode) {
    TNXParcel p;
    // Empty text with no existing goods stores nothing at all.
    p.PutEncryptStringGoods("secret", "", 1);
    EXPECT_FALSE(p.GoodsExists("secret"));

    p.PutEncryptStringGoods("secret", "abc", 3);
    EXPECT_EQ(p.GetGoodsType("secret"), nx::kGoodsAnsiString);
    EXPECT_EQ(p.GetGoodsSize("secret"), 11);  // 8 cipher bytes as 11 characters
    EXPECT_EQ(p.GetGoodsDirection("secret"), 3);

    // The same as the cipher object with its defaults, keyed from EncryptKey.
    nx::TNXFish fish;
    // A default parcel's EncryptKey keys a stand-alone cipher object, whose output must match the
    // stored bytes exactly.
    fish.InitialiseString(p.EncryptKey());
    std::vector<std::uint8_t> expected;
    fish.EncAnsiString(nxtest::Text("abc"), expected);
    EXPECT_EQ(p.GetBytesGoods("secret"), expected);
    EXPECT_EQ(p.GetEncryptStringGoods("secret"), "abc");

    // Empty text leaves an existing value alone; other text replaces it.
    p.PutEncryptStringGoods("secret", "", 1);
    EXPECT_EQ(p.GetEncryptStringGoods("secret"), "abc");
    // Text longer than one cipher block, mixing code page 936 characters with ASCII, still
    // round-trips.
    p.PutEncryptStringGoods("secret", "中文 and more than one block", 1);
    EXPECT_EQ(p.GetEncryptStringGoods("secret"), "中文 and more than one block");
    EXPECT_EQ(p.GetEncryptStringGoods("missing"), "");
}

TEST(ParcelEncryptString, TravelsInTheImageToAParcelWithTheSameKey) {
    TNXParcel p;
    p.PutEncryptStringGoods("s", "hello", 0);
    p.PutStringGoods("plain", "x", 0);
    p.PutEncryptStringGoods("plain", "ignored", 0);  // another type code: unchanged
    EXPECT_EQ(p.GetStringGoods("plain"), "x");
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(p.SaveToBytes(image));
    TNXParcel q;
    // A fresh parcel has the same default key, so it decodes the loaded goods.
    ASSERT_TRUE(q.LoadFromBytes(image));
    EXPECT_EQ(q.GetEncryptStringGoods("s"), "hello");
    TNXParcel other;
    other.SetEncryptKey("a different key");
    ASSERT_TRUE(other.LoadFromBytes(image));
    EXPECT_NE(other.GetEncryptStringGoods("s"), "hello");
    // Bytes that are not a cipher text form give empty text.
    other.PutAnsiStringGoods("junk", "not~a*text form!", 0);
    EXPECT_EQ(other.GetEncryptStringGoods("junk"), "");
}

TEST(ParcelEncryptString, SetEncryptKeyReKeysAnExistingCipher) {
    TNXParcel p;
    p.PutEncryptStringGoods("a", "first", 0);
    // Re-keying the existing cipher means goods encrypted under the old key no longer decode to
    // their text.
    p.SetEncryptKey("second key");
    EXPECT_NE(p.GetEncryptStringGoods("a"), "first");
    p.PutEncryptStringGoods("b", "second", 0);
    // A parcel that keys its new cipher from the same key reads it.
    TNXParcel q;
    // Keyed before first use, so q builds its cipher from "second key" and reads goods written
    // after p was re-keyed.
    q.SetEncryptKey("second key");
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(p.SaveToBytes(image));
    ASSERT_TRUE(q.LoadFromBytes(image));
    EXPECT_EQ(q.GetEncryptStringGoods("b"), "second");
}

TEST(ParcelEncryptString, AKeyTheCipherRefuses) {
    TNXParcel p;
    p.PutAnsiStringGoods("stored", "abc", 0);
    p.SetEncryptKey(WideKey());  // no cipher yet: taken quietly
    EXPECT_EQ(p.EncryptKey(), WideKey());
    // The first encrypting use builds the cipher from the stored key, and keying fails because 60
    // bytes is over the limit.
    EXPECT_EQ(KeyErrorOf([&] { p.PutEncryptStringGoods("s", "x", 0); }),
              "Blowfish: Key must be between 1 and 56 bytes");
    // The cipher object now exists without a key.
    EXPECT_EQ(KeyErrorOf([&] { p.PutEncryptStringGoods("s", "x", 0); }), "Blowfish: Key not set");
    // This read returns empty text without raising.
    EXPECT_EQ(p.GetEncryptStringGoods("stored"), "");
    // Neither failed put stored the goods.
    EXPECT_FALSE(p.GoodsExists("s"));

    // Clear drops the object: the next use keys a new one and fails the same way.
    p.Clear();
    p.PutAnsiStringGoods("stored", "abc", 0);
    // After Clear, even a read builds a new cipher, and it is refused the same way.
    EXPECT_EQ(KeyErrorOf([&] { (void)p.GetEncryptStringGoods("stored"); }),
              "Blowfish: Key must be between 1 and 56 bytes");
    // A fitting key re-keys the object.
    p.SetEncryptKey("fits");
    p.PutEncryptStringGoods("s", "works", 0);
    EXPECT_EQ(p.GetEncryptStringGoods("s"), "works");
    // Re-keying to a refused key raises, the key having changed.
    EXPECT_EQ(KeyErrorOf([&] { p.SetEncryptKey(WideKey()); }),
              "Blowfish: Key must be between 1 and 56 bytes");
    EXPECT_EQ(p.EncryptKey(), WideKey());
}

// ---- scrambled strings ----

TEST(ParcelDesString, StoresTheScrambledHexText) {
    TNXParcel p;
    // Unlike the encrypted form, empty text is stored: a zero-size goods under the plain string
    // type code.
    p.PutDesStringGoods("empty", "", 2);
    EXPECT_TRUE(p.GoodsExists("empty"));
    EXPECT_EQ(p.GetGoodsSize("empty"), 0);
    EXPECT_EQ(p.GetGoodsType("empty"), nx::kGoodsString);
    EXPECT_EQ(p.GetDesStringGoods("empty"), "");

    p.PutDesStringGoods("word", "中", 2);  // two bytes in code page 936
    const Bytes stored = p.GetBytesGoods("word");
    // The two-byte input is stored as six upper-case hex characters.
    ASSERT_EQ(stored.size(), 6u);
    const std::string text(stored.begin(), stored.end());
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
    // Unscrambling with the parcel's key reverses the stored text.
    EXPECT_EQ(nx::UnscrambleString(text, p.EncryptKey()), "中");
    EXPECT_EQ(p.GetDesStringGoods("word"), "中");

    p.PutDesStringGoods("word", "longer text 文字", 2);
    EXPECT_EQ(p.GetDesStringGoods("word"), "longer text 文字");
    EXPECT_EQ(p.GetDesStringGoods("missing"), "");
}

TEST(ParcelDesString, ReadsGiveEmptyTextOnFailure) {
    TNXParcel p;
    p.PutDesStringGoods("s", "value", 0);
    // "zz" is not hex text, so the scrambled read gives empty text.
    p.PutStringGoods("bad", "zz", 0);
    EXPECT_EQ(p.GetDesStringGoods("bad"), "");
    p.SetEncryptKey("another key");
    EXPECT_NE(p.GetDesStringGoods("s"), "value");
}

// ---- client data sets ----

platform::ClientDataSet& People(platform::ClientDataSet& ds) {
    // Two fields, id as an integer and name as a string of size 10, with one ASCII row and one row
    // in code page 936.
    ds.FieldDefs() = {{"id", platform::FieldType::kInteger},
                      {"name", platform::FieldType::kString, 10}};
    ds.CreateDataSet();
    const std::pair<int, const char*> rows[] = {{1, "Ann"}, {2, "李四"}};
    for (const auto& [id, name] : rows) {
        ds.Append();
        ds.FieldByName("id").SetAsInteger(id);
        ds.FieldByName("name").SetAsString(name);
        ds.Post();
    }
    return ds;
}

TEST(ParcelCds, CarriesTheBinaryPacket) {
    platform::ClientDataSet source;
    People(source);
    TNXParcel p;
    ASSERT_TRUE(p.PutCDSGoods("cds", source, 4));
    EXPECT_EQ(p.GetGoodsType("cds"), nx::kGoodsBlock);
    platform::MemoryStream packet;
    // The goods holds exactly the packet that SaveToStream writes for the data set.
    source.SaveToStream(packet);
    EXPECT_EQ(p.GetBytesGoods("cds"), packet.Bytes());

    platform::ClientDataSet target;
    // The target already holds rows and an active index, so the load must replace both.
    target.IndexDefs().Add("byName", "name");
    People(target);
    target.SetIndexName("byName");
    ASSERT_TRUE(p.GetCDSGoods("cds", target));
    // Loading clears the target's index name.
    EXPECT_EQ(target.IndexName(), "");
    ASSERT_EQ(target.RecordCount(), 2);
    target.First();
    EXPECT_EQ(target.FieldByName("id").AsInteger(), 1);
    target.Next();
    EXPECT_EQ(target.FieldByName("name").AsString(), "李四");
}

TEST(ParcelCds, CarriesAPacketFromAPeer) {
    // The packet comes from a stored fixture file rather than from People.
    const auto bytes = qv::test::ReadFileBytes(qv::test::FixturePath("datapacket/country.cds"));
    platform::ClientDataSet source;
    source.LoadFromBytes(bytes);
    TNXParcel p;
    ASSERT_TRUE(p.PutCDSGoods("countries", source, 0));
    platform::ClientDataSet target;
    ASSERT_TRUE(p.GetCDSGoods("countries", target));
    ASSERT_EQ(target.RecordCount(), source.RecordCount());
    target.Last();
    source.Last();
    EXPECT_EQ(target.FieldByName("Name").AsString(), source.FieldByName("Name").AsString());
}

TEST(ParcelCds, FailuresAreReportedInLastError) {
    platform::ClientDataSet source;
    People(source);
    TNXParcel p;
    p.PutBytesGoods("empty", {}, 0);
    p.PutBytesGoods("junk", nxtest::Text("not a data packet"), 0);
    platform::ClientDataSet target;
    People(target);

    EXPECT_FALSE(p.GetCDSGoods("missing", target));
    EXPECT_EQ(p.LastError, "Goods name not found.");
    EXPECT_TRUE(target.Active());
    // Missing and empty goods are refused before the target is touched, so it stays active.
    EXPECT_FALSE(p.GetCDSGoods("empty", target));
    EXPECT_EQ(p.LastError, "Invalid goods length.");
    EXPECT_TRUE(target.Active());
    EXPECT_FALSE(p.GetCDSGoods("junk", target));
    EXPECT_TRUE(p.LastError.starts_with("EDBClient-")) << p.LastError;
    // A packet that cannot be read leaves the target closed, and the message carries the
    // "EDBClient-" prefix.
    EXPECT_FALSE(target.Active());

    // A success leaves the last message.
    ASSERT_TRUE(p.PutCDSGoods("cds", source, 0));
    ASSERT_TRUE(p.GetCDSGoods("cds", target));
    EXPECT_TRUE(p.LastError.starts_with("EDBClient-"));

    platform::ClientDataSet closed;
    // A data set that was never created is refused, and no goods is stored.
    EXPECT_FALSE(p.PutCDSGoods("closed", closed, 0));
    EXPECT_FALSE(p.GoodsExists("closed"));
    p.PutStringGoods("text", "x", 0);
    // An existing goods of another type is neither replaced nor changed.
    EXPECT_FALSE(p.PutCDSGoods("text", source, 0));
    EXPECT_EQ(p.GetStringGoods("text"), "x");
}

// ---- memory tables ----

void Example(nx::TNXTable& t) {
    // One row in an open table: an integer ID and a 4-character NAME holding "ab".
    t.AddFieldDef("ID", nx::ftInteger, 0);
    t.AddFieldDef("NAME", nx::ftString, 4);
    t.Open();
    t.Append();
    t.PutAsInteger(0, 1);
    t.PutAsString(1, "ab");
    t.Post();
}

TEST(ParcelTable, CarriesTheStreamForm) {
    nx::TNXTable source;
    TNXParcel p;
    // A table that is not open is refused, and nothing is stored.
    EXPECT_FALSE(p.PutTableGoods("t", source, 0));  // closed
    EXPECT_FALSE(p.GoodsExists("t"));
    Example(source);
    ASSERT_TRUE(p.PutTableGoods("t", source, 5));
    EXPECT_EQ(p.GetGoodsType("t"), nx::kGoodsBlock);
    // The block is exactly the bytes of the table's own SaveToStream, 152 for this one-row table.
    EXPECT_EQ(p.GetGoodsSize("t"), 12 + 128 + 12);
    platform::MemoryStream stream;
    ASSERT_TRUE(source.SaveToStream(stream));
    EXPECT_EQ(p.GetBytesGoods("t"), stream.Bytes());

    nx::TNXTable target;
    int closed = 0;
    // Counts closes so the test can show that loading closes the open target exactly once.
    target.OnTableClosed = [&](nx::TNXTable&) { ++closed; };
    target.AddFieldDef("OTHER", nx::ftByte, 0);
    target.Open();
    // The load discards the target's own OTHER field and reopens it with the source's two fields
    // and row.
    ASSERT_TRUE(p.GetTableGoods("t", target));
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(target.Active());
    EXPECT_EQ(target.FieldCount(), 2);
    EXPECT_EQ(target.GetAsString("NAME"), "ab");
}

TEST(ParcelTable, RefusedGoods) {
    nx::TNXTable source;
    Example(source);
    TNXParcel p;
    p.PutBytesGoods("empty", {}, 0);
    p.PutBytesGoods("junk", nxtest::Text("not a table stream"), 0);
    p.PutStringGoods("text", "x", 0);
    EXPECT_FALSE(p.PutTableGoods("text", source, 0));

    nx::TNXTable target;
    Example(target);
    EXPECT_FALSE(p.GetTableGoods("missing", target));
    // Missing and empty goods are refused while the target stays open.
    EXPECT_FALSE(p.GetTableGoods("empty", target));
    EXPECT_TRUE(target.Active());
    EXPECT_FALSE(p.GetTableGoods("junk", target));
    EXPECT_FALSE(target.Active());  // closed before the load was refused
}

}  // namespace
