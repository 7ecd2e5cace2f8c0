// Typed goods: stored forms, type codes and the rules of the put and get operations.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "testsupport/fixtures.h"
#include "testsupport/temp_dir.h"
#include "transfer/nxextended.h"
#include "transfer/nxparcel.h"
#include "transfer/tests/nxparcel_test_util.h"

namespace {

using nx::TNXParcel;
using nxtest::Bytes;
using nxtest::FromHex;
using nxtest::Text;

// Reads the raw bytes of a goods whatever its kind.
Bytes StoredBytes(const TNXParcel& p, const std::string& name) {
    return p.GetBytesGoods(name);
}

// One fixed-width kind: its type code, its put and get, and the bytes the put must store.
struct FixedCase {
    const char* kind;
    std::int8_t code;
    std::function<void(TNXParcel&)> put;                  // puts the value under "v"
    std::function<bool(const TNXParcel&)> readsBack;      // gets it back from "v"
    std::function<bool(const TNXParcel&)> missingIsZero;  // the get of a name not there
    // stored is the exact goods content, so its size is also the expected goods size.
    Bytes stored;
};

TEST(ParcelGoods, FixedWidthKindsStoreTheirForm) {
    const double when = 45292.75;  // 2024-01-01 18:00
    const FixedCase cases[] = {
        {"Null", 0, [](TNXParcel& p) { p.PutNullGoods("v", 0); },
         [](const TNXParcel& p) { return p.GoodsExists("v"); },
         [](const TNXParcel&) { return true; }, FromHex("00")},
        {"Byte", 1, [](TNXParcel& p) { p.PutByteGoods("v", 200, 0); },
         [](const TNXParcel& p) { return p.GetByteGoods("v") == 200; },
         [](const TNXParcel& p) { return p.GetByteGoods("x") == 0; }, FromHex("C8")},
        {"ShortInt", 2, [](TNXParcel& p) { p.PutShortIntGoods("v", -2, 0); },
         [](const TNXParcel& p) { return p.GetShortIntGoods("v") == -2; },
         [](const TNXParcel& p) { return p.GetShortIntGoods("x") == 0; }, FromHex("FE")},
        {"Word", 3, [](TNXParcel& p) { p.PutWordGoods("v", 0x1234, 0); },
         [](const TNXParcel& p) { return p.GetWordGoods("v") == 0x1234; },
         [](const TNXParcel& p) { return p.GetWordGoods("x") == 0; }, FromHex("3412")},
        {"SmallInt", 4, [](TNXParcel& p) { p.PutSmallIntGoods("v", -300, 0); },
         [](const TNXParcel& p) { return p.GetSmallIntGoods("v") == -300; },
         [](const TNXParcel& p) { return p.GetSmallIntGoods("x") == 0; }, FromHex("D4FE")},
        {"LongWord", 5, [](TNXParcel& p) { p.PutLongWordGoods("v", 0xDEADBEEF, 0); },
         [](const TNXParcel& p) { return p.GetLongWordGoods("v") == 0xDEADBEEF; },
         [](const TNXParcel& p) { return p.GetLongWordGoods("x") == 0; }, FromHex("EFBEADDE")},
        {"Integer", 6, [](TNXParcel& p) { p.PutIntegerGoods("v", 5, 0); },
         [](const TNXParcel& p) { return p.GetIntegerGoods("v") == 5; },
         [](const TNXParcel& p) { return p.GetIntegerGoods("x") == 0; }, FromHex("05000000")},
        {"Int64", 7, [](TNXParcel& p) { p.PutInt64Goods("v", -2, 0); },
         [](const TNXParcel& p) { return p.GetInt64Goods("v") == -2; },
         [](const TNXParcel& p) { return p.GetInt64Goods("x") == 0; }, FromHex("FEFFFFFFFFFFFFFF")},
        {"UInt64", 8, [](TNXParcel& p) { p.PutUInt64Goods("v", 0x0102030405060708, 0); },
         [](const TNXParcel& p) { return p.GetUInt64Goods("v") == 0x0102030405060708; },
         [](const TNXParcel& p) { return p.GetUInt64Goods("x") == 0; },
         FromHex("0807060504030201")},
        {"Boolean", 11, [](TNXParcel& p) { p.PutBooleanGoods("v", true, 0); },
         [](const TNXParcel& p) { return p.GetBooleanGoods("v"); },
         [](const TNXParcel& p) { return !p.GetBooleanGoods("x"); }, FromHex("01")},
        {"ByteBool", 12, [](TNXParcel& p) { p.PutByteBoolGoods("v", 0x80, 0); },
         [](const TNXParcel& p) { return p.GetByteBoolGoods("v") == 0x80; },
         [](const TNXParcel& p) { return p.GetByteBoolGoods("x") == 0; }, FromHex("80")},
        {"WordBool", 13, [](TNXParcel& p) { p.PutWordBoolGoods("v", 0xFFFF, 0); },
         [](const TNXParcel& p) { return p.GetWordBoolGoods("v") == 0xFFFF; },
         [](const TNXParcel& p) { return p.GetWordBoolGoods("x") == 0; }, FromHex("FFFF")},
        {"LongBool", 14, [](TNXParcel& p) { p.PutLongBoolGoods("v", 2, 0); },
         [](const TNXParcel& p) { return p.GetLongBoolGoods("v") == 2; },
         [](const TNXParcel& p) { return p.GetLongBoolGoods("x") == 0; }, FromHex("02000000")},
        {"Single", 21, [](TNXParcel& p) { p.PutSingleGoods("v", 1.5f, 0); },
         [](const TNXParcel& p) { return p.GetSingleGoods("v") == 1.5f; },
         [](const TNXParcel& p) { return p.GetSingleGoods("x") == 0.0f; }, FromHex("0000C03F")},
        {"Real", 23, [](TNXParcel& p) { p.PutRealGoods("v", -0.1, 0); },
         [](const TNXParcel& p) { return p.GetRealGoods("v") == -0.1; },
         [](const TNXParcel& p) { return p.GetRealGoods("x") == 0.0; },
         FromHex("9A9999999999B9BF")},
        {"Double", 24, [](TNXParcel& p) { p.PutDoubleGoods("v", 2.0, 0); },
         [](const TNXParcel& p) { return p.GetDoubleGoods("v") == 2.0; },
         [](const TNXParcel& p) { return p.GetDoubleGoods("x") == 0.0; },
         FromHex("0000000000000040")},
        {"Comp", 25, [](TNXParcel& p) { p.PutCompGoods("v", 1000, 0); },
         [](const TNXParcel& p) { return p.GetCompGoods("v") == 1000; },
         [](const TNXParcel& p) { return p.GetCompGoods("x") == 0; }, FromHex("E803000000000000")},
        {"Currency", 26, [](TNXParcel& p) { p.PutCurrencyGoods("v", nx::Currency{12345}, 0); },
         [](const TNXParcel& p) { return p.GetCurrencyGoods("v") == nx::Currency{12345}; },
         [](const TNXParcel& p) { return p.GetCurrencyGoods("x") == nx::Currency{}; },
         FromHex("3930000000000000")},  // 1.2345
        {"Extended", 27, [](TNXParcel& p) { p.PutExtendedGoods("v", 1.0, 0); },
         [](const TNXParcel& p) { return p.GetExtendedGoods("v") == 1.0; },
         [](const TNXParcel& p) { return p.GetExtendedGoods("x") == 0.0; },
         FromHex("0000000000000080FF3F")},
        {"DateTime", 28, [&](TNXParcel& p) { p.PutDateTimeGoods("v", when, 0); },
         [&](const TNXParcel& p) { return p.GetDateTimeGoods("v") == when; },
         [](const TNXParcel& p) { return p.GetDateTimeGoods("x") == 0.0; },
         FromHex("00000000981DE640")},
        {"Date", 29, [](TNXParcel& p) { p.PutDateGoods("v", 45292, 0); },
         [](const TNXParcel& p) { return p.GetDateGoods("v") == 45292; },
         [](const TNXParcel& p) { return p.GetDateGoods("x") == 0.0; },
         FromHex("00000000801DE640")},
        {"Time", 30, [](TNXParcel& p) { p.PutTimeGoods("v", 0.5, 0); },
         [](const TNXParcel& p) { return p.GetTimeGoods("v") == 0.5; },
         [](const TNXParcel& p) { return p.GetTimeGoods("x") == 0.0; },
         FromHex("000000000000E03F")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TNXParcel p;
        c.put(p);
        // Each kind must record its own type code and a size equal to its stored form.
        EXPECT_EQ(p.GetGoodsType("v"), c.code);
        EXPECT_EQ(p.GetGoodsSize("v"), static_cast<std::int32_t>(c.stored.size()));
        EXPECT_EQ(StoredBytes(p, "v"), c.stored);
        EXPECT_TRUE(c.readsBack(p));
        EXPECT_TRUE(c.missingIsZero(p));
        // A single fixed-width goods fits in one page.
        EXPECT_EQ(p.GetParcelPages(), 1);
        // A second put overwrites in place.
        p.PutStringGoods("after", "x", 0);
        // Repeating the put while the goods is no longer last must overwrite it in place: there
        // are still two goods and the sizes are unchanged.
        c.put(p);
        EXPECT_EQ(p.GoodsCount(), 2);
        EXPECT_EQ(p.ParcelSize(), static_cast<std::int32_t>(c.stored.size()) + 1);
    }
}

TEST(ParcelGoods, GetsReadTheBytesWhateverTheKind) {
    TNXParcel p;
    p.PutDoubleGoods("d", 2.0, 0);
    EXPECT_EQ(p.GetIntegerGoods("d"), 0);  // low four bytes of 0x4000000000000000
    p.PutDoubleGoods("e", -0.1, 0);
    EXPECT_EQ(p.GetIntegerGoods("e"), static_cast<std::int32_t>(0x9999999A));
    p.PutInt64Goods("i", 0x4000000000000000, 0);
    // The get reinterprets the same eight bytes, so this Int64 bit pattern reads as the double
    // 2.0.
    EXPECT_EQ(p.GetDoubleGoods("i"), 2.0);

    // A goods shorter than the kind reads its missing bytes as zero.
    p.PutWordGoods("short", 0xFFFF, 0);
    p.PutStringGoods("next", "zzzz", 0);
    // The read stops at the goods' own 2 bytes, so the bytes of the next goods do not show in the
    // high half.
    EXPECT_EQ(p.GetIntegerGoods("short"), 0xFFFF);
    // A 2-byte goods is shorter than the 10-byte Extended form, and its zero-filled form reads as
    // 0.0.
    EXPECT_EQ(p.GetExtendedGoods("short"), 0.0);
    p.PutStringGoods("empty", "", 0);
    EXPECT_EQ(p.GetInt64Goods("empty"), 0);
}

TEST(ParcelGoods, AFixedWidthGoodsOfTheWrongSizeIsResizedOnPut) {
    // Only an image from elsewhere can hold one: an Integer goods of 2 bytes.
    TNXParcel source;
    source.PutStringGoods("n", "ab", 0);
    source.PutStringGoods("z", "zz", 0);
    Bytes image = nxtest::ImageOf(source);
    image[8 + 40 + 31] = nx::kGoodsInteger;  // entry of goods 0 comes last
    TNXParcel p;
    ASSERT_TRUE(p.LoadFromBytes(image));
    // The 2-byte Integer reads with its missing high bytes as zero.
    EXPECT_EQ(p.GetIntegerGoods("n"), 0x6261);
    // The put finds a goods of the right kind but the wrong size. It resizes that goods to 4 bytes
    // and keeps the goods after it intact.
    p.PutIntegerGoods("n", -1, 0);
    EXPECT_EQ(p.GetGoodsSize("n"), 4);
    EXPECT_EQ(p.GetIntegerGoods("n"), -1);
    EXPECT_EQ(p.GetStringGoods("z"), "zz");
}

TEST(ParcelGoods, ExtendedFormIsTheX87One) {
    const double minSub = std::numeric_limits<double>::denorm_min();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* stored;
    } cases[] = {
        {0.0, "00000000000000000000"},    {-0.0, "00000000000000000080"},
        {1.0, "0000000000000080FF3F"},    {-2.5, "00000000000000A000C0"},
        {0.1, "00D0CCCCCCCCCCCCFB3F"},    {1e300, "00E0AC0340E421BFE343"},
        {minSub, "0000000000000080CD3B"}, {inf, "0000000000000080FF7F"},
        {-inf, "0000000000000080FFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The 10-byte form holds a 64-bit significand with an explicit integer bit. It is followed
        // by a 15-bit exponent biased by 16383, with the sign in the top bit of the last byte.
        const auto stored = nx::DoubleToExtended(c.value);
        EXPECT_EQ(Bytes(stored.begin(), stored.end()), FromHex(c.stored));
        const double back = nx::ExtendedToDouble(stored);
        // Comparing bit patterns tells -0.0 from 0.0, which == would not.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(c.value));
    }
    // A NaN stays a NaN; its payload bits are not checked.
    EXPECT_TRUE(std::isnan(nx::ExtendedToDouble(nx::DoubleToExtended(std::nan("")))));

    // Every double survives the round trip.
    std::mt19937_64 random(7);
    for (int i = 0; i < 100000; ++i) {
        const double v = std::bit_cast<double>(random());
        if (std::isnan(v)) continue;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(nx::ExtendedToDouble(nx::DoubleToExtended(v))),
                  std::bit_cast<std::uint64_t>(v));
    }
}

TEST(ParcelGoods, ExtendedValuesADoubleCannotHoldAreRounded) {
    // Builds the 10 bytes little-endian, with the significand in bytes 0 to 7 and the sign and
    // exponent in bytes 8 and 9, then converts them to double.
    auto ext = [](std::uint64_t significand, unsigned exponent) {
        nx::ExtendedBytes b{};
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<std::uint8_t>(significand >> (8 * i));
        b[8] = static_cast<std::uint8_t>(exponent);
        b[9] = static_cast<std::uint8_t>(exponent >> 8);
        return nx::ExtendedToDouble(b);
    };
    const double one = 1.0;
    const double ulp = std::nextafter(one, 2.0) - one;
    // The significand has 63 bits below the integer bit against the double's 52. The lowest 11
    // bits are dropped, and 0x400 is exactly half an ulp of 1.0.
    EXPECT_EQ(ext(0x8000000000000400, 0x3FFF), one);  // half an ulp: ties to even
    // 0xC00 is one and a half ulps, so the tie goes to the even neighbour, two ulps up.
    EXPECT_EQ(ext(0x8000000000000C00, 0x3FFF), one + 2 * ulp);
    // Just above half an ulp rounds up.
    EXPECT_EQ(ext(0x8000000000000401, 0x3FFF), one + ulp);
    EXPECT_EQ(ext(0xFFFFFFFFFFFFFFFF, 0x3FFF), 2.0);  // carries into the exponent
    // Exponent 0x43FF is 2^1024, past the largest double, so the value overflows to infinity.
    EXPECT_EQ(ext(0x8000000000000000, 0x43FF), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ext(0x8000000000000000, 0x0001), 0.0);  // far below the smallest subnormal
    EXPECT_EQ(ext(0x4000000000000000, 0x3FFF), 0.5);  // an unnormal reads by its value
    // Subnormal results round once, at their own precision.
    EXPECT_EQ(ext(0x8000000000000000, 16383 - 1074), std::numeric_limits<double>::denorm_min());
    // 2^-1075 is exactly half the smallest subnormal, so it rounds to even, which is zero.
    EXPECT_EQ(ext(0x8000000000000000, 16383 - 1075), 0.0);  // tie to even
    EXPECT_EQ(ext(0x8000000000000001, 16383 - 1075), std::numeric_limits<double>::denorm_min());
    // A value just below 2^-1022 rounds up to the smallest normal.
    EXPECT_EQ(ext(0xFFFFFFFFFFFFFFFF, 16383 - 1023), std::numeric_limits<double>::min());
    // With the exponent all ones, any set bit below the integer bit makes a NaN.
    EXPECT_TRUE(std::isnan(ext(0xC000000000000000, 0x7FFF)));
    EXPECT_TRUE(std::isnan(ext(0x8000000000000001, 0x7FFF)));
}

TEST(ParcelGoods, TextGoods) {
    TNXParcel p;
    // An empty string is a goods of size 0 that still exists.
    p.PutStringGoods("s", "", 0);
    EXPECT_TRUE(p.GoodsExists("s"));
    EXPECT_EQ(p.GetGoodsSize("s"), 0);
    EXPECT_EQ(p.GetStringGoods("s"), "");
    EXPECT_EQ(p.GetStringGoods("missing"), "");

    p.PutStringGoods("zh", "上传文件", 0);
    EXPECT_EQ(p.GetGoodsType("zh"), nx::kGoodsString);
    EXPECT_EQ(StoredBytes(p, "zh"), Text("上传文件"));  // UTF-8
    EXPECT_EQ(p.GetStringGoods("zh"), "上传文件");

    p.PutAnsiStringGoods("ansi", "上传", 0);
    EXPECT_EQ(p.GetGoodsType("ansi"), nx::kGoodsAnsiString);
    EXPECT_EQ(StoredBytes(p, "ansi"), FromHex("C9CFB4AB"));  // code page 936
    EXPECT_EQ(p.GetAnsiStringGoods("ansi"), "上传");

    // The system ANSI code page cannot hold it: its substitute takes its place.
    p.PutStringGoods("emoji", "a😀b", 0);
    EXPECT_EQ(p.GetStringGoods("emoji"), "a?b");

    // Replacing three letters by six.
    TNXParcel r;
    r.PutStringGoods("a", "abc", 0);
    r.PutIntegerGoods("b", 7, 0);
    r.PutStringGoods("a", "abcdef", 0);
    EXPECT_EQ(r.GetGoodsSize("a"), 6);
    // Goods 1's data moved 3 bytes so that it stays right after the grown goods.
    EXPECT_EQ(r.GetGoodsData(1).data(), r.GetGoodsData(0).data() + 6);
    EXPECT_EQ(r.GetIntegerGoods("b"), 7);
}

TEST(ParcelGoods, AnsiStringsFollowTheParcelCodePage) {
    // An image from a parcel written under code page 1252 keeps that code page.
    TNXParcel source;
    source.PutAnsiStringGoods("x", "x", 0);
    Bytes image = nxtest::ImageOf(source);
    image[2] = 0xE4;  // 1252
    image[3] = 0x04;
    TNXParcel p;
    ASSERT_TRUE(p.LoadFromBytes(image));
    // A loaded image sets the parcel code page from header bytes 2 and 3.
    EXPECT_EQ(p.GetCodePage(), 1252);
    // Later ANSI puts and gets use the loaded code page, not 936.
    p.PutAnsiStringGoods("x", "é", 0);
    EXPECT_EQ(StoredBytes(p, "x"), FromHex("E9"));
    EXPECT_EQ(p.GetAnsiStringGoods("x"), "é");
}

TEST(ParcelGoods, MemoryBlocks) {
    TNXParcel p;
    EXPECT_TRUE(p.PutMemoryBlockGoods("m", "abc", 3, 4));
    EXPECT_EQ(p.GetGoodsType("m"), nx::kGoodsBlock);
    EXPECT_EQ(p.GetGoodsDirection("m"), 4);
    // The pointer get returns a new copy of the block.
    auto copy = p.GetMemoryBlockGoods("m");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy.get(), "abc", 3), 0);

    char out[3] = {};
    // The buffer overload copies the whole goods, so out must hold its size. A missing name
    // returns false.
    EXPECT_TRUE(p.GetMemoryBlockGoods("m", out));
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_FALSE(p.GetMemoryBlockGoods("none", out));

    EXPECT_TRUE(p.PutMemoryBlockGoods("zero", nullptr, 0, 0));
    // A zero-size block gives a null copy, and the buffer overload accepts a null buffer for it.
    EXPECT_EQ(p.GetMemoryBlockGoods("zero"), nullptr);
    EXPECT_TRUE(p.GetMemoryBlockGoods("zero", nullptr));
    EXPECT_TRUE(p.GetBytesGoods("zero").empty());
    EXPECT_TRUE(p.GetBytesGoods("none").empty());

    // A negative size is refused without adding an entry.
    EXPECT_FALSE(p.PutMemoryBlockGoods("neg", "abc", -1, 0));
    EXPECT_FALSE(p.GoodsExists("neg"));

    // A bytes put may replace a memory block, both being the block kind, and it grows the block.
    EXPECT_TRUE(p.PutBytesGoods("m", Text("longer"), 0));
    EXPECT_EQ(p.GetBytesGoods("m"), Text("longer"));
}

TEST(ParcelGoods, FileBlocks) {
    qv::test::TempDir dir;
    const auto path = (dir / "f.bin").string();
    {
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "0123456789", 10), 10);
        ::close(fd);
    }
    TNXParcel p;
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 2, SEEK_SET), 2);
    // The read starts at the descriptor's current offset, 2, and advances it to 6.
    EXPECT_TRUE(p.PutFileBlockGoods("f", fd, 4, 0));
    EXPECT_EQ(p.GetBytesGoods("f"), Text("2345"));
    // A short read keeps the size and zeroes what is missing.
    EXPECT_FALSE(p.PutFileBlockGoods("g", fd, 8, 0));
    EXPECT_EQ(p.GetBytesGoods("g"), Bytes({'6', '7', '8', '9', 0, 0, 0, 0}));
    EXPECT_TRUE(p.PutFileBlockGoods("h", fd, 0, 0));
    // A negative size is refused and adds nothing.
    EXPECT_FALSE(p.PutFileBlockGoods("i", fd, -1, 0));
    EXPECT_FALSE(p.GoodsExists("i"));
    ::close(fd);

    const auto outPath = (dir / "out.bin").string();
    fd = ::open(outPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The goods bytes are written at the descriptor's offset. The empty goods writes nothing and
    // still succeeds.
    EXPECT_TRUE(p.GetFileBlockGoods("f", fd));
    EXPECT_TRUE(p.GetFileBlockGoods("h", fd));
    EXPECT_FALSE(p.GetFileBlockGoods("none", fd));
    ::close(fd);
    EXPECT_EQ(qv::test::ReadFileBytes(outPath), Text("2345"));
    // An invalid descriptor fails.
    EXPECT_FALSE(p.GetFileBlockGoods("f", -1));
}

TEST(ParcelGoods, Streams) {
    TNXParcel p;
    platform::MemoryStream in;
    in.Write("stream bytes", 12);  // position at the end
    // The stream is read from its start whatever its position, and is left at 0. The goods is of
    // block kind.
    EXPECT_TRUE(p.PutStreamGoods("s", &in, 1));
    EXPECT_EQ(in.Position(), 0);
    EXPECT_EQ(p.GetBytesGoods("s"), Text("stream bytes"));
    EXPECT_EQ(p.GetGoodsType("s"), nx::kGoodsBlock);

    // A null stream stores an empty goods.
    EXPECT_TRUE(p.PutStreamGoods("none", nullptr, 0));
    EXPECT_EQ(p.GetGoodsSize("none"), 0);
    platform::MemoryStream empty;
    EXPECT_TRUE(p.PutStreamGoods("empty", &empty, 0));
    EXPECT_EQ(p.GetGoodsSize("empty"), 0);

    platform::MemoryStream out;
    out.Write("old content that goes", 21);
    // The get replaces the target's old content and leaves its position at the end of what it
    // wrote.
    EXPECT_TRUE(p.GetStreamGoods("s", out));
    EXPECT_EQ(out.Position(), 12);
    EXPECT_EQ(out.Bytes(), Text("stream bytes"));
    // An empty goods empties the target.
    EXPECT_TRUE(p.GetStreamGoods("none", out));
    EXPECT_EQ(out.Size(), 0);
    EXPECT_FALSE(p.GetStreamGoods("missing", out));

    p.PutStringGoods("text", "t", 0);
    // A stream put under a name that holds a string fails.
    EXPECT_FALSE(p.PutStreamGoods("text", &in, 0));
}

TEST(ParcelGoods, NestedParcels) {
    TNXParcel inner;
    nxtest::PutUploadGoods(inner);
    inner.PutExtendedGoods("x", 3.25, 7);

    TNXParcel outer;
    // The goods holds the inner parcel's image byte for byte.
    EXPECT_TRUE(outer.PutParcelGoods("inner", inner, 5));
    EXPECT_EQ(outer.GetBytesGoods("inner"), nxtest::ImageOf(inner));

    TNXParcel back;
    back.PutIntegerGoods("old", 1, 0);
    // The get loads that image into the target, replacing the target's goods.
    EXPECT_TRUE(outer.GetParcelGoods("inner", back));
    EXPECT_FALSE(back.GoodsExists("old"));
    EXPECT_EQ(nxtest::ImageOf(back), nxtest::ImageOf(inner));
    EXPECT_EQ(back.GetExtendedGoods("x"), 3.25);
    EXPECT_FALSE(outer.GetParcelGoods("missing", back));

    // A goods that is no parcel image fails in the target, which says why.
    outer.PutBytesGoods("junk", FromHex("0100A80364000000"), 0);
    EXPECT_FALSE(outer.GetParcelGoods("junk", back));
    EXPECT_EQ(back.GoodsCount(), 0);
    EXPECT_EQ(back.LastError, "Invalid data length: GoodsCount=1, ParcelSize=100");

    // A parcel may carry itself.
    EXPECT_TRUE(inner.PutParcelGoods("self", inner, 0));
    TNXParcel self;
    EXPECT_TRUE(inner.GetParcelGoods("self", self));
    EXPECT_EQ(self.GoodsCount(), 3);
}

TEST(ParcelGoods, BooleanPutsNeverRaise) {
    // With a one-byte block limit, no allocation can succeed.
    nxtest::BlockLimit none(1);
    TNXParcel p;
    platform::MemoryStream s;
    s.Write("x", 1);
    // Bool-returning puts report the allocation failure by returning false, while the string put
    // throws. No goods is added either way.
    EXPECT_FALSE(p.PutStreamGoods("s", &s, 0));
    EXPECT_FALSE(p.PutParcelGoods("p", p, 0));
    EXPECT_FALSE(p.PutBytesGoods("b", Text("b"), 0));
    EXPECT_THROW(p.PutStringGoods("t", "t", 0), nx::Exception);
    EXPECT_EQ(p.GoodsCount(), 0);
}

}  // namespace
