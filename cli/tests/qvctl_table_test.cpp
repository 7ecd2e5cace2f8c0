/*
 * Runs the built qvctl binary as a child process against table streams, which are either written
 * by hand in hex or saved by nx::TNXTable. Each stream goes to a temporary file or is piped on
 * standard input, and the JSON qvctl prints is compared with fixed text. The last test pins the
 * failure contract: status 1, empty standard output and one prefixed line on standard error, with
 * usage mistakes given status 2.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "platform/memory_stream.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "transfer/NXTable.h"

namespace {

using qv::test::WriteFile;

using qv::test::RunProcess;

// Reads two hex digits per byte and skips spaces between pairs, so "41 42" gives the bytes 0x41
// and 0x42; the loop bound drops a lone trailing digit.
std::string Hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// Fields ID (ftInteger) and NAME (ftString of 4 characters), records (1, "ab") and (2, "wxyz").
std::string ExampleStream() {
    // 92 and 100 hex digits make 46 and 50 zero bytes, the counts the names carry.
    const std::string zeros46(92, '0'), zeros50(100, '0');
    return Hex("02000000 02000000 0C000000 4E0041004D004500" + zeros46 +
               "01 08000000 04000000 00 49004400" + zeros50 +
               "03 04000000 00000000 00"
               "01000000 6100620000000000 02000000 7700780079007A00");
}

TEST(QvctlTable, DumpsTheExampleStream) {
    qv::test::TempDir dir;
    WriteFile(dir / "t.tbl", ExampleStream());
    const auto r = RunProcess(QVCTL_PATH, {"table", "dump", (dir / "t.tbl").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"fields\":[{\"name\":\"ID\",\"type\":3,\"size\":4,\"offset\":0},"
              "{\"name\":\"NAME\",\"type\":1,\"size\":8,\"offset\":4}],\"records\":[\n"
              "[1,\"ab\"],\n"
              "[2,\"wxyz\"]]}\n");
    EXPECT_EQ(r.err, "");
    // Standard input too.
    const auto piped = RunProcess(QVCTL_PATH, {"table", "dump", "-"}, ExampleStream());
    EXPECT_EQ(piped.out, r.out);
}

TEST(QvctlTable, WritesEachTypeInItsJsonForm) {
    nx::TNXTable t;
    const struct {
        const char* name;
        nx::TFieldType type;
    } fields[] = {{"s", nx::ftString},   {"si", nx::ftSmallint}, {"i", nx::ftInteger},
                  {"w", nx::ftWord},     {"b", nx::ftBoolean},   {"f", nx::ftFloat},
                  {"d", nx::ftDate},     {"t", nx::ftTime},      {"dt", nx::ftDateTime},
                  {"l", nx::ftLargeint}, {"lw", nx::ftLongWord}, {"sh", nx::ftShortint},
                  {"by", nx::ftByte}};
    // Each field is given size 3, which the dump shows as three characters (6 bytes) for the
    // string field, while the numeric types keep their own fixed widths.
    for (const auto& f : fields)
        t.AddFieldDef(f.name, f.type, 3);
    t.Open();
    t.Append();
    // Four characters go into a three-character field: the expected record keeps the quote,
    // backslash and newline, JSON-escaped, and drops the last character.
    t.PutAsString("s", "\"\\\n中");
    t.PutAsSmallInt("si", -2);
    t.PutAsInteger("i", -70000);
    t.PutAsWord("w", 65535);
    t.PutAsBoolean("b", true);
    t.PutAsFloat("f", 0.1);
    t.PutAsDate("d", 45000.0);
    // 0.75 of a day dumps as 18:00:00, and the .5 of 45000.5 below as 12:00:00.
    t.PutAsTime("t", 0.75);
    t.PutAsDateTime("dt", 45000.5);
    t.PutAsInt64("l", std::numeric_limits<std::int64_t>::min());
    t.PutAsLongWord("lw", 4294967295u);
    t.PutAsShortInt("sh", -128);
    t.PutAsByte("by", 255);
    t.Post();
    t.Append();  // zeros, except values no JSON number or calendar date holds
    t.PutAsFloat("f", std::numeric_limits<double>::quiet_NaN());
    t.PutAsDateTime("dt", 1e300);
    t.Post();
    platform::MemoryStream stream;
    ASSERT_TRUE(t.SaveToStream(stream));

    qv::test::TempDir dir;
    WriteFile(dir / "all.tbl", std::string(stream.Bytes().begin(), stream.Bytes().end()));
    const auto r = RunProcess(QVCTL_PATH, {"table", "dump", (dir / "all.tbl").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto records = r.out.find("\"records\":[");
    ASSERT_NE(records, std::string::npos) << r.out;
    EXPECT_TRUE(
        r.out.starts_with("{\"fields\":[{\"name\":\"s\",\"type\":1,\"size\":6,\"offset\":0},"
                          "{\"name\":\"si\",\"type\":2,\"size\":2,\"offset\":6},"))
        << r.out;
    // by is the last field; its offset 60 is the combined width of the twelve fields before it.
    EXPECT_NE(r.out.find("{\"name\":\"by\",\"type\":44,\"size\":1,\"offset\":60}]"),
              std::string::npos)
        << r.out;
    // In the mostly unset second record, zeros give an empty string, false, the day-0 date and
    // midnight, while NaN and 1e300 come out as null.
    EXPECT_EQ(r.out.substr(records),
              "\"records\":[\n"
              "[\"\\\"\\\\\\n\",-2,-70000,65535,true,0.1,\"2023-03-15\",\"18:00:00\","
              "\"2023-03-15 12:00:00\",-9223372036854775808,4294967295,-128,255],\n"
              "[\"\",0,0,0,false,null,\"1899-12-30\",\"00:00:00\",null,0,0,0,0]]}\n");
}

TEST(QvctlTable, BadInputIsOneLineWithStatus1) {
    qv::test::TempDir dir;
    const std::string good = ExampleStream();
    WriteFile(dir / "short.tbl", good.substr(0, good.size() - 1));
    std::string unknownType = good;
    // Offset 66 is three 4-byte words plus the 54 bytes (8 given, 46 zero) after them; setting
    // that byte to 7 must make the run fail like the other bad inputs.
    unknownType[12 + 54] = 7;
    WriteFile(dir / "type.tbl", unknownType);
    for (const char* name : {"short.tbl", "type.tbl", "missing.tbl"}) {
        const auto r = RunProcess(QVCTL_PATH, {"table", "dump", (dir / name).string()});
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_TRUE(r.err.starts_with("qvctl table: ")) << r.err;
        // The only newline must be the last character, so the message is exactly one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    // Status 2 is for usage errors: a missing path or an unknown subcommand, while --help exits 0.
    EXPECT_EQ(RunProcess(QVCTL_PATH, {"table", "dump"}).exitCode, 2);
    EXPECT_EQ(RunProcess(QVCTL_PATH, {"table", "load", "x"}).exitCode, 2);
    EXPECT_EQ(RunProcess(QVCTL_PATH, {"table", "--help"}).exitCode, 0);
}

}  // namespace
