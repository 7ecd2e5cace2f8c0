// The parcel image, its length-prefixed and compressed forms, and every way in and out.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "testsupport/corpus.h"
#include "testsupport/fixtures.h"
#include "testsupport/temp_dir.h"
#include "transfer/nxlzo.h"
#include "transfer/nxparcel.h"
#include "transfer/tests/nxparcel_test_util.h"

namespace {

using nx::TNXParcel;
using nxtest::Bytes;
using nxtest::FromHex;
using nxtest::ImageOf;
using nxtest::Text;

// Everything a reader can observe of a parcel.
struct Content {
    // The serialized image as ImageOf returns it; two parcels compare equal only if their images
    // match byte for byte.
    Bytes image;
    int codePage;
    std::vector<std::string> names;
    bool operator==(const Content&) const = default;
};

Content ContentOf(const TNXParcel& p) {
    // Names are collected by index so that the directory order is compared as well as the set of
    // names.
    Content c{ImageOf(p), p.GetCodePage(), {}};
    for (std::int32_t i = 0; i < p.GoodsCount(); ++i)
        c.names.push_back(p.GetGoodsName(i));
    return c;
}

// A parcel with something of every family, spread over several pages.
void FillVaried(TNXParcel& p) {
    // Each goods gets a different direction (1 to 7), so a round trip that dropped or mixed up
    // directions changes the image. The 20000-byte SQL text pushes the parcel past two pages, and
    // the empty bytes goods covers a zero-size entry.
    p.PutIntegerGoods("count", 42, 1);
    p.PutStringGoods("名称", "上传文件", 2);
    p.PutAnsiStringGoods("ansi", "代码页", 3);
    p.PutExtendedGoods("ext", -1.25, 4);
    p.PutNullGoods("nothing", 5);
    p.PutBytesGoods("sql", qv::test::SqlText(20000), 6);
    p.PutBytesGoods("empty", {}, 7);
}

// Saves through every form and loads back into a fresh parcel each time.
void VerifyRoundTrips(TNXParcel& p) {
    // Taken before any trip so that every form is checked against the same source state.
    const Content expected = ContentOf(p);
    using Trip = std::function<bool(TNXParcel & from, TNXParcel & to)>;
    // Each entry saves `from` in one form and loads `to` from it, returning false as soon as
    // either side fails.
    const std::pair<const char*, Trip> trips[] = {
        {"stream",
         [](TNXParcel& from, TNXParcel& to) {
             platform::MemoryStream s;
             // The comma operator rewinds the stream between the save and the load; without it the
             // load would start at the end of what was just written.
             return from.SaveToStream(s) && (s.SetPosition(0), to.LoadFromStream(s));
         }},
        {"memory",
         [](TNXParcel& from, TNXParcel& to) {
             // SaveToMemory writes into a caller-owned buffer, so it is sized to the exact image
             // length first.
             Bytes room(ImageOf(from).size());
             return from.SaveToMemory(room.data()) && to.LoadFromMemory(room.data());
         }},
        {"bytes",
         [](TNXParcel& from, TNXParcel& to) {
             Bytes b;
             return from.SaveToBytes(b) && to.LoadFromBytes(b);
         }},
        {"bytes with length",
         [](TNXParcel& from, TNXParcel& to) {
             Bytes b;
             return from.SaveToBytesWithLength(b) && to.LoadFromBytesWithLength(b);
         }},
        {"raw byte string",
         [](TNXParcel& from, TNXParcel& to) {
             Bytes b;
             return from.SaveToBytes(b) &&
                    to.LoadFromRawByteString(std::string(b.begin(), b.end()));
         }},
        {"raw byte string with length",
         [](TNXParcel& from, TNXParcel& to) {
             Bytes b;
             return from.SaveToBytesWithLength(b) &&
                    to.LoadFromRawByteStringWithLength(std::string(b.begin(), b.end()));
         }},
        {"file",
         [](TNXParcel& from, TNXParcel& to) {
             qv::test::TempDir dir;
             return from.SaveToFile(dir / "p.bin") && to.LoadFromFile(dir / "p.bin");
         }},
        {"lzo stream",
         [](TNXParcel& from, TNXParcel& to) {
             platform::MemoryStream s;
             // The compressed stream is not rewound here; CompressedForms shows that
             // UnlzoFromStream decodes the whole stream whatever its position.
             return from.LzoToStream(s) && to.UnlzoFromStream(s);
         }},
        {"lzo bytes",
         [](TNXParcel& from, TNXParcel& to) {
             Bytes b;
             return from.LzoToBytes(b) && to.UnlzoFromBytes(b);
         }},
    };
    for (const auto& [name, trip] : trips) {
        SCOPED_TRACE(name);
        TNXParcel to;
        // A stale goods in the target proves that every load replaces the contents instead of
        // merging into them.
        to.PutStringGoods("stale", "replaced by the load", 0);
        ASSERT_TRUE(trip(p, to));
        EXPECT_EQ(ContentOf(to), expected);
        // Pages are the fixed 5152 bytes plus the data size, rounded up to 8192-byte pages. For
        // the upload parcel with 10 data bytes, (5152 + 10 + 8191) / 8192 = 1.
        EXPECT_EQ(to.GetParcelPages(), (5152 + p.ParcelSize() + 8191) / 8192);
    }
}

TEST(ParcelImage, UploadParcelIsTheGoldenImage) {
    TNXParcel p;
    nxtest::PutUploadGoods(p);
    // The image built from the goods and the one SaveToBytes returns must both equal the fixture
    // byte for byte.
    EXPECT_EQ(ImageOf(p), nxtest::UploadImage());
    Bytes b;
    ASSERT_TRUE(p.SaveToBytes(b));
    EXPECT_EQ(b, nxtest::UploadImage());
    ASSERT_TRUE(p.SaveToBytesWithLength(b));
    // 102 is the 4-byte prefix plus the 98-byte image; the prefix holds 98 (0x62) as a
    // little-endian 32-bit value.
    ASSERT_EQ(b.size(), 102u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), FromHex("62000000"));
    EXPECT_EQ(Bytes(b.begin() + 4, b.end()), nxtest::UploadImage());

    TNXParcel back;
    ASSERT_TRUE(back.LoadFromBytes(nxtest::UploadImage()));
    EXPECT_EQ(back.GoodsCount(), 2);
    // The loaded directory lists FileContent at index 0 and FileName at index 1.
    EXPECT_EQ(back.GetGoodsName(0), "FileContent");
    EXPECT_EQ(back.GetGoodsName(1), "FileName");
    EXPECT_EQ(back.GetBytesGoods("FileContent"), Text("hello"));
    // The lower-case name still finds "FileName", so lookup by name ignores case.
    EXPECT_EQ(back.GetStringGoods("filename"), "a.sql");
    EXPECT_EQ(back.GetGoodsDirection("FileName"), 1);
    VerifyRoundTrips(back);
}

TEST(ParcelImage, EmptyParcel) {
    TNXParcel p;
    // Even with no goods the image is a full 8-byte header, carrying the code page.
    EXPECT_EQ(ImageOf(p), FromHex("0000 A803 00000000"));
    Bytes b;
    // All three byte-saving forms refuse an empty parcel, while the compressed stream form below
    // accepts it.
    EXPECT_FALSE(p.SaveToBytes(b));
    EXPECT_FALSE(p.SaveToBytesWithLength(b));
    EXPECT_FALSE(p.LzoToBytes(b));

    platform::MemoryStream block;
    ASSERT_TRUE(p.LzoToStream(block));
    EXPECT_EQ(block.Bytes(), FromHex("0800 19 0000 A803 00000000"));

    TNXParcel back;
    back.PutIntegerGoods("old", 1, 0);
    // Loading an empty image succeeds, yet LastError is set to the zero goods count message and
    // the stale goods is gone.
    ASSERT_TRUE(back.UnlzoFromStream(block));
    EXPECT_EQ(back.GoodsCount(), 0);
    EXPECT_EQ(back.GetParcelPages(), 0);
    EXPECT_EQ(back.LastError, "Invalid goodcount: 0");

    // An empty image of another code page loads, and keeps that code page.
    TNXParcel other;
    platform::MemoryStream s;
    s.Write(FromHex("0000 E404 00000000").data(), 8);
    s.SetPosition(0);
    EXPECT_TRUE(other.LoadFromStream(s));
    EXPECT_EQ(other.GetCodePage(), 1252);
    other.PutIntegerGoods("x", 1, 0);
    EXPECT_EQ(other.LastError, "Invalid goodcount: 0");  // a success does not clear it
    // Once it holds a goods, the parcel saves again, and the image still carries code page 1252.
    ASSERT_TRUE(other.SaveToBytes(b));
    EXPECT_EQ(b, ImageOf(other));
}

TEST(ParcelImage, VariedParcelRoundTrips) {
    TNXParcel p;
    FillVaried(p);
    // More than two pages, so the round trips cover images that span several 8192-byte pages.
    EXPECT_GT(p.GetParcelPages(), 2);
    VerifyRoundTrips(p);
}

TEST(ParcelImage, FullDirectoryRoundTrips) {
    TNXParcel p;
    // 128 goods is the largest count accepted (129 is refused below). Goods i holds i characters,
    // so goods0 is empty.
    for (int i = 0; i < 128; ++i)
        p.PutStringGoods("goods" + std::to_string(i), std::string(i, 'x'), 0);
    VerifyRoundTrips(p);
}

// One field of the upload image changed.
struct Corruption {
    const char* what;
    std::function<void(Bytes&)> change;
    const char* lastError;
};

TEST(ParcelImage, OneFieldCorruptionsAreRefused) {
    // Writes v as four little-endian bytes at `at`; for example, 11 becomes 0B 00 00 00.
    auto setInt32 = [](Bytes& b, std::size_t at, std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // Entry of goods 1 (FileName) at 8, of goods 0 (FileContent) at 48; data at 88.
    const Corruption cases[] = {
        {"goods count up", [](Bytes& b) { b[0] = 3; },
         "Invalid data length: GoodsCount=3, ParcelSize=10"},
        {"goods count down", [](Bytes& b) { b[0] = 1; }, "Invalid goods directory."},
        {"goods count above the limit", [](Bytes& b) { b[0] = 129; }, "Invalid goodcount: 129"},
        {"data size up", [&](Bytes& b) { setInt32(b, 4, 11); },
         "Invalid data length: GoodsCount=2, ParcelSize=11"},
        {"data size down", [&](Bytes& b) { setInt32(b, 4, 9); }, "Invalid goods directory."},
        {"data size negative", [&](Bytes& b) { setInt32(b, 4, -10); },
         "Invalid data length: GoodsCount=2, ParcelSize=-10"},
        {"offset moved", [&](Bytes& b) { setInt32(b, 8 + 32, 4); }, "Invalid goods directory."},
        {"offset outside", [&](Bytes& b) { setInt32(b, 8 + 32, 1 << 30); },
         "Invalid goods directory."},
        {"first offset", [&](Bytes& b) { setInt32(b, 48 + 32, 1); }, "Invalid goods directory."},
        {"size up", [&](Bytes& b) { setInt32(b, 8 + 36, 6); }, "Invalid goods directory."},
        {"size negative", [&](Bytes& b) { setInt32(b, 48 + 36, -5); }, "Invalid goods directory."},
        {"sizes swapped",
         [&](Bytes& b) {
             setInt32(b, 48 + 36, 4);
             setInt32(b, 8 + 36, 6);
         },
         "Invalid goods directory."},
        {"code page unknown",
         [](Bytes& b) {
             b[2] = 0x01;
             b[3] = 0x00;
         },
         "Invalid code page: 1"},
        {"truncated", [](Bytes& b) { b.resize(8 + 80); },
         "Invalid data length: GoodsCount=2, ParcelSize=10"},
        {"header cut", [](Bytes& b) { b.resize(7); }, "Invalid data length."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case corrupts its own fresh copy of the 98-byte upload image: an 8-byte header, two
        // 40-byte entries with the offset at +32 and the size at +36, then 10 data bytes.
        Bytes image = nxtest::UploadImage();
        c.change(image);

        TNXParcel p;
        // A goods is put in first so the test can show that a refused stream load still empties
        // the parcel and leaves it with zero pages.
        p.PutIntegerGoods("old", 1, 0);
        platform::MemoryStream s;
        s.Write(image.data(), static_cast<std::int64_t>(image.size()));
        s.SetPosition(0);
        EXPECT_FALSE(p.LoadFromStream(s));
        EXPECT_EQ(p.LastError, c.lastError);
        EXPECT_EQ(p.GoodsCount(), 0);
        EXPECT_EQ(p.GetParcelPages(), 0);

        // The compressed stream form reports the same; the byte forms fail quietly.
        TNXParcel q;
        // The corrupted image is compressed, so the compressed form carries the same fault to the
        // same check.
        const Bytes compressed = nx::LzoCompress(image);
        platform::MemoryStream block;
        block.Write(compressed.data(), static_cast<std::int64_t>(compressed.size()));
        // The block is not rewound after being written; UnlzoFromStream reads it from the start
        // anyway.
        EXPECT_FALSE(q.UnlzoFromStream(block));
        EXPECT_EQ(q.LastError, c.lastError);

        if (image.size() < 8) continue;  // refused before the parcel is touched
        TNXParcel r;
        r.PutIntegerGoods("old", 1, 0);
        r.LastError = "untouched";
        EXPECT_FALSE(r.LoadFromBytes(image));
        // LoadFromBytes empties the parcel even though it leaves LastError alone.
        EXPECT_FALSE(r.GoodsExists("old"));
        EXPECT_FALSE(r.UnlzoFromBytes(compressed));
        EXPECT_EQ(r.LastError, "untouched");
    }
}

TEST(ParcelImage, ByteInputsBelowTheirMinimumLeaveTheParcelAlone) {
    TNXParcel p;
    p.PutIntegerGoods("kept", 1, 0);
    // Seven bytes is one short of the 8-byte header; eleven is the 4-byte prefix plus those same
    // seven.
    const Bytes seven(7, 0), eleven(11, 0);
    EXPECT_FALSE(p.LoadFromBytes(seven));
    EXPECT_FALSE(p.LoadFromRawByteString(std::string(7, '\0')));
    EXPECT_FALSE(p.LoadFromBytesWithLength(eleven));
    EXPECT_FALSE(p.LoadFromRawByteStringWithLength(std::string(11, '\0')));
    // An empty compressed input is refused as well, and the empty-stream call below does not
    // change LastError.
    EXPECT_FALSE(p.UnlzoFromBytes({}));
    platform::MemoryStream empty;
    p.LastError = "as it was";
    EXPECT_FALSE(p.UnlzoFromStream(empty));
    EXPECT_EQ(p.LastError, "as it was");
    qv::test::TempDir dir;
    EXPECT_FALSE(p.LoadFromFile(dir / "missing"));
    // Passing a folder where a file is expected fails the same way as a missing file.
    EXPECT_FALSE(p.LoadFromFile(dir.path()));  // a folder
    EXPECT_EQ(p.GetIntegerGoods("kept"), 1);

    // The length prefix is not checked.
    Bytes prefixed = FromHex("FFFFFFFF");
    const Bytes image = nxtest::UploadImage();
    prefixed.insert(prefixed.end(), image.begin(), image.end());
    // A prefix of FFFFFFFF does not match the 98 bytes that follow, yet the load succeeds.
    EXPECT_TRUE(p.LoadFromBytesWithLength(prefixed));
    EXPECT_EQ(p.GoodsCount(), 2);
}

TEST(ParcelImage, StreamsAreReadFromTheirPosition) {
    const Bytes image = nxtest::UploadImage();
    platform::MemoryStream s;
    s.Write(Bytes(100, 0xAA).data(), 100);
    s.Write(image.data(), static_cast<std::int64_t>(image.size()));
    s.Write("trailer", 7);
    s.SetPosition(100);
    TNXParcel p;
    ASSERT_TRUE(p.LoadFromStream(s));
    // The load consumes exactly the 98-byte image, leaving the 100 filler bytes before it and the
    // trailer after it untouched.
    EXPECT_EQ(s.Position(), 100 + 98);
    EXPECT_EQ(ImageOf(p), image);

    // Only 3 bytes remain, fewer than the 8-byte header, so the load is refused with the
    // short-input message.
    s.SetPosition(s.Size() - 3);
    EXPECT_FALSE(p.LoadFromStream(s));
    EXPECT_EQ(p.LastError, "Invalid data length.");
    // A position past the end has no bytes to read and is refused too.
    s.SetPosition(s.Size() + 10);
    EXPECT_FALSE(p.LoadFromStream(s));
}

TEST(ParcelImage, LoadingFitsTheBlockToTheImage) {
    TNXParcel big(10);
    ASSERT_TRUE(big.LoadFromBytes(nxtest::UploadImage()));
    // Whatever block the constructor argument gives, loading resizes it to the single page the
    // image needs, and the parcel still accepts new goods afterwards.
    EXPECT_EQ(big.GetParcelPages(), 1);
    big.PutStringGoods("more", "x", 0);
    EXPECT_EQ(big.GetStringGoods("FileName"), "a.sql");

    TNXParcel source;
    FillVaried(source);
    const Bytes image = ImageOf(source);
    {
        // While this limit is in scope no block larger than one page can be had, so the multi-page
        // image cannot be loaded.
        nxtest::BlockLimit onePage(8192);
        TNXParcel none;
        platform::MemoryStream s;
        s.Write(image.data(), static_cast<std::int64_t>(image.size()));
        s.SetPosition(0);
        EXPECT_FALSE(none.LoadFromStream(s));
        EXPECT_EQ(none.LastError, "Alloc memory space fails.");
        TNXParcel small(1);
        s.SetPosition(0);
        EXPECT_FALSE(small.LoadFromStream(s));
        // The parcel built with 1 reports the reallocation message rather than the allocation one,
        // and ends with zero pages.
        EXPECT_EQ(small.LastError, "Reallocate memory space fails.");
        EXPECT_EQ(small.GetParcelPages(), 0);
    }
}

TEST(ParcelImage, CompressedForms) {
    TNXParcel p;
    FillVaried(p);
    platform::MemoryStream s;
    s.Write(Bytes(100000, 1).data(), 100000);
    s.SetPosition(50);
    ASSERT_TRUE(p.LzoToStream(s));
    // LzoToStream leaves the position where it was, and the stream holds only the block
    // afterwards: the 100000 filler bytes are gone.
    EXPECT_EQ(s.Position(), 50);
    EXPECT_EQ(nx::LzoDecompress(s.Bytes()), ImageOf(p));
    s.SetPosition(s.Size() - 1);
    ASSERT_TRUE(p.LzoToStream(s));  // the position does not matter
    Bytes b;
    ASSERT_TRUE(p.LzoToBytes(b));
    // The byte form yields the same block as the stream form.
    EXPECT_EQ(b, s.Bytes());

    // A block that does not decode: the class name and message for the stream form.
    Bytes broken = b;
    // Cutting the block in half leaves data that cannot be decoded.
    broken.resize(broken.size() / 2);
    platform::MemoryStream bs;
    bs.Write(broken.data(), static_cast<std::int64_t>(broken.size()));
    TNXParcel q;
    q.PutIntegerGoods("old", 1, 0);
    EXPECT_FALSE(q.UnlzoFromStream(bs));
    // rfind with start 0 checks that LastError begins with the prefix.
    EXPECT_EQ(q.LastError.rfind("ELzoError-LZO block: ", 0), 0u) << q.LastError;
    EXPECT_EQ(q.GoodsCount(), 0);
    q.LastError.clear();
    q.PutIntegerGoods("old", 1, 0);
    // The byte form fails without a message but still empties the parcel.
    EXPECT_FALSE(q.UnlzoFromBytes(broken));
    EXPECT_EQ(q.LastError, "");
    EXPECT_EQ(q.GoodsCount(), 0);
    // A tiny block claiming a huge image is refused before anything is allocated.
    EXPECT_FALSE(q.UnlzoFromBytes(FromHex("FFFFFFFF 11 00 00")));
}

TEST(ParcelImage, SaveToFileReportsFailure) {
    TNXParcel p;
    nxtest::PutUploadGoods(p);
    qv::test::TempDir dir;
    // Saving into a folder that does not exist fails and reports false.
    EXPECT_FALSE(p.SaveToFile(dir / "no" / "such" / "folder"));
    ASSERT_TRUE(p.SaveToFile(dir / "p.bin"));
    // The file holds the bare image with no length prefix.
    EXPECT_EQ(qv::test::ReadFileBytes(dir / "p.bin"), nxtest::UploadImage());
}

}  // namespace
