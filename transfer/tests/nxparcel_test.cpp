// The block, the goods directory and the parcel's lifecycle.

#include "transfer/nxparcel.h"

#include <gtest/gtest.h>

#include <string>

#include "transfer/tests/nxparcel_test_util.h"

namespace {

using nx::TNXParcel;
using nxtest::Bytes;
using nxtest::ImageOf;
using nxtest::Text;

// Asserts the directory's invariants: goods back to back from offset 0, sizes summing up.
void ExpectContiguous(const TNXParcel& p) {
    // next is the expected offset of goods i from the start of goods 0's data.
    std::int32_t next = 0;
    for (std::int32_t i = 0; i < p.GoodsCount(); ++i) {
        auto data = p.GetGoodsData(i);
        // Each goods must start exactly where the previous one ends.
        ASSERT_EQ(data.data(), p.GetGoodsData(0).data() + next) << "goods " << i;
        next += p.GetGoodsSize(i);
    }
    EXPECT_EQ(next, p.ParcelSize());
    // Every block reserves 5152 bytes of header room on top of the data, so the page count must
    // cover both.
    EXPECT_GE(std::int64_t{p.GetParcelPages()} * 8192, 5152 + p.ParcelSize());
}

std::string StringAt(const TNXParcel& p, std::int32_t i) {
    auto data = p.GetGoodsData(i);
    return std::string(data.begin(), data.end());
}

TEST(ParcelBlock, NewParcelHasNoBlock) {
    TNXParcel p;
    EXPECT_EQ(p.GoodsCount(), 0);
    EXPECT_EQ(p.ParcelSize(), 0);
    EXPECT_EQ(p.GetParcelPages(), 0);
    // A new parcel uses code page 936 and the default encryption key, and allocates nothing until
    // the first put.
    EXPECT_EQ(p.GetCodePage(), 936);
    EXPECT_EQ(p.EncryptKey(), "v9!q4d_ex7#n2;pz]r5=tw8*y1-jb6^c");
    EXPECT_EQ(p.LastError, "");
    EXPECT_EQ(p.GetDataAddress(), nullptr);
    // Giving a page count to the constructor allocates that many pages up front.
    EXPECT_EQ(TNXParcel(3).GetParcelPages(), 3);
}

TEST(ParcelBlock, FirstPutAllocatesByKind) {
    TNXParcel fixed;
    fixed.PutIntegerGoods("n", 5, 0);
    // A fixed-width put takes the smallest block, one page.
    EXPECT_EQ(fixed.GetParcelPages(), 1);

    TNXParcel block;
    Bytes data(10000, 7);
    ASSERT_TRUE(block.PutBytesGoods("b", data, 0));
    EXPECT_EQ(block.GetParcelPages(), 2);  // PageCeil(15,152) = 16,384

    TNXParcel empty;
    // Even an empty bytes goods allocates one page and gets an entry of size 0.
    ASSERT_TRUE(empty.PutBytesGoods("e", {}, 0));
    EXPECT_EQ(empty.GetParcelPages(), 1);
    EXPECT_EQ(empty.GetGoodsSize("e"), 0);
}

TEST(ParcelBlock, GrowsAcrossPageBoundaries) {
    // One page leaves 8192 - 5152 = 3040 bytes of data area.
    TNXParcel p;
    p.PutStringGoods("a", std::string(3036, 'a'), 0);
    EXPECT_EQ(p.GetParcelPages(), 1);
    // 3036 + 4 = 3040 bytes, the whole data area of one page.
    p.PutIntegerGoods("fits", 1, 0);  // exactly 3040
    EXPECT_EQ(p.GetParcelPages(), 1);
    // One more byte makes 3041, which needs a second page.
    p.PutByteGoods("spills", 2, 0);
    EXPECT_EQ(p.GetParcelPages(), 2);
    p.PutStringGoods("big", std::string(20000, 'b'), 0);
    // 5152 + 3041 + 20000 = 28193 bytes, which round up to 4 pages of 8192.
    EXPECT_EQ(p.GetParcelPages(), (5152 + 3041 + 20000 + 8191) / 8192);
    // Growing a goods in the middle keeps everything after it.
    p.PutStringGoods("a", std::string(9000, 'A'), 0);
    EXPECT_EQ(p.GetIntegerGoods("fits"), 1);
    EXPECT_EQ(p.GetByteGoods("spills"), 2);
    EXPECT_EQ(p.GetStringGoods("big"), std::string(20000, 'b'));
    EXPECT_EQ(p.GetStringGoods("a"), std::string(9000, 'A'));
    ExpectContiguous(p);
}

TEST(ParcelBlock, HoldsAtMost128Goods) {
    TNXParcel p;
    for (int i = 0; i < 128; ++i)
        p.PutIntegerGoods("g" + std::to_string(i), i, 0);
    EXPECT_EQ(p.GoodsCount(), 128);
    const Bytes before = ImageOf(p);
    try {
        // The 129th put of a fixed-width kind throws nx::Exception with the limit in its message.
        p.PutIntegerGoods("g128", 128, 0);
        FAIL() << "the 129th goods was accepted";
    } catch (const nx::Exception& e) {
        EXPECT_STREQ(e.what(), "Goods count out of limit(128).");
        EXPECT_STREQ(e.ClassName(), "Exception");
    }
    // The bool-returning bytes put reports the same limit by returning false instead of throwing.
    EXPECT_FALSE(p.PutBytesGoods("g129", Text("x"), 0));
    EXPECT_EQ(ImageOf(p), before);
    EXPECT_EQ(p.GetIntegerGoods("g127"), 127);
    // The image still fits the block's header room with the full directory.
    ASSERT_NE(p.GetDataAddress2(), nullptr);
    // The prefixed length is the 4-byte prefix, the 8-byte header, 128 entries of 40 bytes and 128
    // four-byte integers: 5644 bytes.
    EXPECT_EQ(p.DataLength, 4 + 8 + 128 * 40 + 128 * 4);
}

TEST(ParcelBlock, FailedAllocationsLeaveTheParcelConsistent) {
    {
        TNXParcel none;
        // BlockLimit caps how large a block may be. 4096 is below one page, so the first
        // allocation fails.
        nxtest::BlockLimit tiny(4096);
        try {
            none.PutIntegerGoods("n", 1, 0);
            FAIL();
        } catch (const nx::Exception& e) {
            EXPECT_STREQ(e.what(), "Out of memory!");
        }
        EXPECT_EQ(none.GoodsCount(), 0);
        EXPECT_EQ(none.GetParcelPages(), 0);
        EXPECT_FALSE(none.PutBytesGoods("b", Text("x"), 0));
        // The constructor with a page count fails without throwing and leaves no block.
        EXPECT_EQ(TNXParcel(1).GetParcelPages(), 0);  // a quiet failure
    }

    TNXParcel p;
    p.PutStringGoods("a", "first", 0);
    p.PutStringGoods("b", "second", 0);
    const Bytes before = ImageOf(p);
    // Adding 4000 bytes needs a second page, which the one-page limit refuses. The reallocation
    // error is thrown and the image stays byte for byte the same.
    nxtest::BlockLimit onePage(8192);
    try {
        p.PutStringGoods("c", std::string(4000, 'c'), 0);
        FAIL();
    } catch (const nx::Exception& e) {
        EXPECT_STREQ(e.what(), "Reallocate memory block failed!");
    }
    EXPECT_FALSE(p.GoodsExists("c"));
    EXPECT_EQ(ImageOf(p), before);
    // A replacement that cannot grow keeps the old value.
    EXPECT_THROW(p.PutStringGoods("a", std::string(4000, 'a'), 0), nx::Exception);
    // The bytes put fails with false under the same limit.
    EXPECT_FALSE(p.PutBytesGoods("x", Bytes(4000), 0));
    EXPECT_EQ(ImageOf(p), before);
    // What fits still goes in.
    p.PutStringGoods("c", "third", 0);
    EXPECT_EQ(p.GetStringGoods("c"), "third");
    ExpectContiguous(p);
}

TEST(ParcelBlock, ClearingKeepsOrDropsTheBlock) {
    TNXParcel p;
    p.SetEncryptKey("another key");
    p.PutStringGoods("s", "text", 0);
    p.LastError = "kept";

    // Clear2 empties the directory but keeps the allocated page.
    p.Clear2();
    EXPECT_EQ(p.GoodsCount(), 0);
    EXPECT_EQ(p.ParcelSize(), 0);
    EXPECT_EQ(p.GetParcelPages(), 1);
    EXPECT_FALSE(p.GoodsExists("s"));

    // ClearGoods empties the parcel and resizes the block to the given page count. A negative
    // count keeps the current size, and 0 frees the block.
    p.ClearGoods(3);
    EXPECT_EQ(p.GetParcelPages(), 3);
    p.ClearGoods(-1);
    EXPECT_EQ(p.GetParcelPages(), 3);
    p.ClearGoods(0);
    EXPECT_EQ(p.GetParcelPages(), 0);
    p.ClearGoods(2);
    EXPECT_EQ(p.GetParcelPages(), 2);

    p.PutIntegerGoods("i", 1, 0);
    // Clear frees the block but keeps the key, LastError and code page.
    p.Clear();
    EXPECT_EQ(p.GetParcelPages(), 0);
    EXPECT_EQ(p.GoodsCount(), 0);
    EXPECT_EQ(p.EncryptKey(), "another key");
    EXPECT_EQ(p.LastError, "kept");
    EXPECT_EQ(p.GetCodePage(), 936);
}

TEST(ParcelDirectory, FindsNamesAsThePeersDo) {
    TNXParcel p;
    p.PutStringGoods("FileName", "x", 0);
    p.PutStringGoods(" padded ", "y", 0);
    p.PutStringGoods("ΑΒΓ", "greek", 0);
    p.PutStringGoods("文件名", "chinese", 0);

    struct Case {
        const char* given;
        bool found;
    } cases[] = {
        {"FileName", true}, {"FILENAME", true}, {"filename", true},  {"FileName ", false},
        {"File", false},    {"padded", true},   {" padded ", false}, {"αβγ", true},
        {"文件名", true},   {"", false},
    };
    // Matching ignores case, Greek included. It ignores spaces around the stored name but not
    // around the given one, and an empty name never matches.
    for (const auto& c : cases)
        EXPECT_EQ(p.GoodsExists(c.given), c.found) << c.given;
    // GetGoodsName returns the stored name trimmed.
    EXPECT_EQ(p.GetGoodsName(1), "padded");
    EXPECT_EQ(p.GetGoodsName(3), "文件名");

    // Names are stored in the parcel code page.
    auto entryName = [&](std::int32_t slot) {
        const std::uint8_t* image = p.GetDataAddress();
        // Entries lie in reverse order after the 8-byte header, 40 bytes each, so the last goods
        // comes first. The name is NUL-terminated at the start of its entry.
        const std::uint8_t* entry = image + 8 + 40 * (p.GoodsCount() - 1 - slot);
        return std::string(reinterpret_cast<const char*>(entry));
    };
    EXPECT_EQ(entryName(3), "\xCE\xC4\xBC\xFE\xC3\xFB");
    // The raw entry keeps the spaces that lookup and GetGoodsName drop.
    EXPECT_EQ(entryName(1), " padded ");
}

TEST(ParcelDirectory, CutsNamesAt29Bytes) {
    TNXParcel p;
    const std::string name29(29, 'n');
    const std::string name31 = name29 + "xy";
    p.PutIntegerGoods(name29 + "", 1, 0);
    EXPECT_EQ(p.GetGoodsName(0), name29);
    // The name is cut to 29 bytes when stored, but the lookup compares the full given name. Each
    // put by name31 therefore misses and adds a new entry.
    p.PutIntegerGoods(name31, 2, 0);  // stored as name29 again: the lookup by name31 fails
    p.PutIntegerGoods(name31, 3, 0);
    EXPECT_EQ(p.GoodsCount(), 3);
    // With three entries named name29, a lookup returns the lowest slot.
    EXPECT_EQ(p.GetIntegerGoods(name29), 1);  // the lowest slot wins
    EXPECT_EQ(p.GetIntegerGoods(name31), 0);

    // A Chinese name is cut by bytes in the parcel code page: 15 characters are 30 bytes.
    TNXParcel c;
    c.PutIntegerGoods("一二三四五六七八九十一二三四五", 1, 0);
    // In code page 936 each of these characters takes 2 bytes. The 29-byte cut splits the 15th
    // character, which reads back as the substitute.
    EXPECT_EQ(c.GetGoodsName(0), "一二三四五六七八九十一二三四?");
}

TEST(ParcelDirectory, QueriesOutsideTheDirectory) {
    TNXParcel p;
    EXPECT_FALSE(p.GoodsExists("x"));
    p.PutWordGoods("w", 7, 9);
    // The last argument of a put is the direction.
    EXPECT_EQ(p.GetGoodsDirection("w"), 9);
    EXPECT_EQ(p.GetGoodsDirection(0), 9);
    EXPECT_EQ(p.GetGoodsType("w"), nx::kGoodsWord);
    EXPECT_EQ(p.GetGoodsSize("w"), 2);
    // SetGoodsDirection finds names ignoring case, and does nothing for a name not there.
    p.SetGoodsDirection("W", 3);
    EXPECT_EQ(p.GetGoodsDirection(0), 3);
    p.SetGoodsDirection("none", 4);

    // An index below 0, or at or past GoodsCount, gives these empty answers instead of failing.
    for (std::int32_t index : {-1, 1, 200}) {
        EXPECT_EQ(p.GetGoodsName(index), "");
        EXPECT_EQ(p.GetGoodsDirection(index), 0);
        EXPECT_EQ(p.GetGoodsSize(index), -1);
        EXPECT_EQ(p.GetGoodsType(index), -1);
        EXPECT_TRUE(p.GetGoodsData(index).empty());
    }
    EXPECT_EQ(p.GetGoodsDirection("none"), 0);
    EXPECT_EQ(p.GetGoodsSize("none"), -1);
    EXPECT_EQ(p.GetGoodsType("none"), -1);
    p.RemoveGoods("none");
    EXPECT_EQ(p.GoodsCount(), 1);

    // Type codes read back signed.
    TNXParcel source;
    source.PutByteGoods("n", 1, 0);
    Bytes image = ImageOf(source);
    // Byte 31 of an entry is its type code; with one goods, the entry starts at offset 8.
    image[8 + 31] = 0xC8;
    ASSERT_TRUE(p.LoadFromBytes(image));
    // The type byte is read as a signed 8-bit value, so 0xC8 comes back as -56.
    EXPECT_EQ(p.GetGoodsType("n"), -56);
}

TEST(ParcelDirectory, RemovesGoods) {
    auto three = [] {
        auto p = std::make_unique<TNXParcel>();
        p->PutStringGoods("a", "aaaa", 1);
        p->PutStringGoods("b", "bb", 2);
        p->PutStringGoods("c", "cccccc", 3);
        return p;
    };
    struct Case {
        const char* removed;
        std::vector<std::string> names, values;
    } cases[] = {
        {"c", {"a", "b"}, {"aaaa", "bb"}},
        {"a", {"b", "c"}, {"bb", "cccccc"}},
        {"B", {"a", "c"}, {"aaaa", "cccccc"}},
    };
    for (const auto& c : cases) {
        auto p = three();
        const auto pages = p->GetParcelPages();
        // Each removal closes the gap in the data, keeps the other goods' order and directions,
        // and leaves the page count unchanged.
        p->RemoveGoods(c.removed);
        ASSERT_EQ(p->GoodsCount(), 2) << c.removed;
        for (std::int32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(p->GetGoodsName(i), c.names[i]) << c.removed;
            EXPECT_EQ(StringAt(*p, i), c.values[i]) << c.removed;
            // Directions were set to 1, 2 and 3 for a, b and c.
            EXPECT_EQ(p->GetGoodsDirection(c.names[i]), c.names[i][0] - 'a' + 1);
        }
        ExpectContiguous(*p);
        EXPECT_EQ(p->GetParcelPages(), pages);
    }
    auto p = three();
    for (const char* name : {"b", "a", "c"})
        p->RemoveGoods(name);
    EXPECT_EQ(p->GoodsCount(), 0);
    EXPECT_EQ(p->ParcelSize(), 0);
    // With every goods removed, only the 8-byte header remains in the image.
    EXPECT_EQ(ImageOf(*p), nxtest::FromHex("0000 A803 00000000"));
}

TEST(ParcelDirectory, ReplacesWithResizeInTheMiddle) {
    struct Case {
        std::string replacement;
    } cases[] = {{"abc"}, {""}, {"0123456789"}, {"a longer replacement text"}};
    for (const auto& c : cases) {
        TNXParcel p;
        p.PutStringGoods("first", "1111", 1);
        p.PutStringGoods("middle", "0123456789", 2);
        p.PutStringGoods("last", "333", 3);
        // The replacement name differs in case and gives another direction, yet the stored name
        // and the old direction are kept.
        p.PutStringGoods("MIDDLE", c.replacement, 9);
        ASSERT_EQ(p.GoodsCount(), 3);
        EXPECT_EQ(p.GetGoodsName(1), "middle");
        EXPECT_EQ(p.GetGoodsDirection(1), 2) << "a replacement keeps the direction";
        EXPECT_EQ(p.GetGoodsSize(1), static_cast<std::int32_t>(c.replacement.size()));
        EXPECT_EQ(StringAt(p, 0), "1111");
        EXPECT_EQ(StringAt(p, 1), c.replacement);
        EXPECT_EQ(StringAt(p, 2), "333");
        // The other two goods hold 4 + 3 = 7 bytes.
        EXPECT_EQ(p.ParcelSize(), 7 + static_cast<std::int32_t>(c.replacement.size()));
        ExpectContiguous(p);
    }
}

TEST(ParcelDirectory, APutOfAnotherKindChangesNothing) {
    TNXParcel p;
    p.PutStringGoods("s", "text", 1);
    const Bytes before = ImageOf(p);
    // A put under an existing name of another kind is ignored. The void puts change nothing and
    // the bool puts return false.
    p.PutIntegerGoods("s", 5, 0);
    p.PutNullGoods("s", 0);
    p.PutAnsiStringGoods("s", "other", 0);
    EXPECT_FALSE(p.PutMemoryBlockGoods("s", "abc", 3, 0));
    EXPECT_FALSE(p.PutBytesGoods("S", Text("abc"), 0));
    EXPECT_EQ(ImageOf(p), before);
}

TEST(ParcelDirectory, DataAddressIsTheImageInPlace) {
    TNXParcel p;
    // The image of an allocated but empty parcel is just the 8-byte header.
    p.ClearGoods(1);
    ASSERT_NE(p.GetDataAddress(), nullptr);
    // GetDataAddress also sets DataLength to the image size.
    EXPECT_EQ(p.DataLength, 8);

    nxtest::PutUploadGoods(p);
    const std::uint8_t* image = p.GetDataAddress();
    // The image starts 8 + 40 * 2 = 88 bytes before the first goods' data, so the upload goods
    // take 98 - 88 = 10 data bytes.
    EXPECT_EQ(image, p.GetGoodsData(0).data() - 8 - 40 * 2);
    EXPECT_EQ(p.DataLength, 98);
    EXPECT_EQ(Bytes(image, image + p.DataLength), nxtest::UploadImage());

    const std::uint8_t* prefixed = p.GetDataAddress2();
    // GetDataAddress2 points 4 bytes earlier, at a length prefix, and counts those bytes in
    // DataLength.
    EXPECT_EQ(prefixed, image - 4);
    EXPECT_EQ(p.DataLength, 102);
    EXPECT_EQ(Bytes(prefixed, prefixed + 4), nxtest::FromHex("62000000"));
}

TEST(ParcelKey, SetEncryptKeyTakesOnlyFittingKeys) {
    TNXParcel p;
    const std::string initial = p.EncryptKey();
    // An empty key, or a key over 56 characters, is refused and the old key stays.
    for (const std::string& refused : {std::string(), std::string(57, 'k')}) {
        p.SetEncryptKey(refused);
        EXPECT_EQ(p.EncryptKey(), initial);
    }
    p.SetEncryptKey(std::string(56, 'k'));
    EXPECT_EQ(p.EncryptKey(), std::string(56, 'k'));
    // Characters, not bytes: 56 Chinese characters fit, 57 do not.
    std::string chinese;
    for (int i = 0; i < 57; ++i)
        chinese += "钥";
    // 57 characters are refused, because the limit counts characters and not bytes.
    p.SetEncryptKey(chinese);
    EXPECT_EQ(p.EncryptKey(), std::string(56, 'k'));
    // substr(3) drops one three-byte UTF-8 character, leaving 56, which is taken.
    p.SetEncryptKey(chinese.substr(3));
    EXPECT_EQ(p.EncryptKey(), chinese.substr(3));
}

TEST(ParcelKey, DefaultKeyIsASetting) {
    const std::string shipped = nx::DefaultEncryptKey();
    EXPECT_EQ(shipped, "v9!q4d_ex7#n2;pz]r5=tw8*y1-jb6^c");
    // An empty default is refused.
    EXPECT_FALSE(nx::SetDefaultEncryptKey(""));
    ASSERT_TRUE(nx::SetDefaultEncryptKey("site key"));
    // A new parcel copies the default when built. The shipped default is restored so later tests
    // see it.
    EXPECT_EQ(TNXParcel().EncryptKey(), "site key");
    ASSERT_TRUE(nx::SetDefaultEncryptKey(shipped));
    EXPECT_EQ(TNXParcel().EncryptKey(), shipped);
}

}  // namespace
