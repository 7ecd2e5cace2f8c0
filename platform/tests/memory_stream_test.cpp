/*
 * Exercises MemoryStream through its public calls only. Reads and writes advance one shared
 * position, and seeks are clamped at zero. Writes past the end zero-fill the gap, and resizing
 * keeps the leading bytes and clamps the position. Loading from a file replaces the content and
 * rewinds, while a failed load keeps what was there.
 */
#include "platform/memory_stream.h"

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

namespace {

using platform::MemoryStream;
using platform::SeekOrigin;

TEST(MemoryStream, ReadsWritesAndSeeks) {
    MemoryStream s;
    EXPECT_EQ(s.Write("hello", 5), 5);
    EXPECT_EQ(s.Position(), 5);
    // Seek returns the new position: 5 - 3 = 2.
    EXPECT_EQ(s.Seek(-3, SeekOrigin::kCurrent), 2);
    char buf[8] = {};
    // Only 3 of the 5 bytes remain after position 2, so asking for 8 returns 3.
    EXPECT_EQ(s.Read(buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), "llo");
    EXPECT_EQ(s.Read(buf, 8), 0);
    // Seeking 100 before the end of 5 bytes stops at 0 instead of going negative.
    EXPECT_EQ(s.Seek(-100, SeekOrigin::kEnd), 0);

    // Writing past the end fills the gap with zeros.
    s.Seek(8, SeekOrigin::kBeginning);
    s.Write("!", 1);
    // Position 8 plus one written byte gives size 9, with bytes 5 to 7 zero.
    EXPECT_EQ(s.Size(), 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 9),
              std::string("hello\0\0\0!", 9));
}

TEST(MemoryStream, SizeChangesKeepContentAndClampPosition) {
    MemoryStream s;
    s.Write("abcdef", 6);
    s.SetSize(10);
    EXPECT_EQ(s.Position(), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 6), "abcdef");
    s.SetSize(3);
    // Shrinking to 3 pulls the position back from 6 to the new end.
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(s.Size(), 3);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, FilesRoundTrip) {
    qv::test::TempDir dir;
    MemoryStream s;
    s.Write("data\0x", 6);
    s.SaveToFile(dir / "f.bin");
    MemoryStream t;
    t.Write("zz", 2);
    t.LoadFromFile(dir / "f.bin");
    // The earlier "zz" content is replaced, and the position returns to the start.
    EXPECT_EQ(t.Position(), 0);
    EXPECT_EQ(t.Bytes(), s.Bytes());
    EXPECT_THROW(t.LoadFromFile(dir / "missing"), std::system_error);
    EXPECT_THROW(t.LoadFromFile(dir.path()), std::system_error);
    EXPECT_EQ(t.Size(), 6);  // a failed load leaves the content
}

}  // namespace
