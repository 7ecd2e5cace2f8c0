/*
 * Drives qvctl's parcel group as a child process and compares its results with an nx::TNXParcel
 * built in the test. pack must write the same image the class saves, and dump must print every
 * goods type as fixed JSON lines from a plain or LZO image. upload-image must reproduce the exact
 * bytes service::UploadFile posts, and lzo/unlzo must round-trip an image. ImageOf is the shared
 * reference: it saves a parcel to a memory stream and returns the bytes as a string. Failures must
 * exit 1 with one stderr line, empty stdout and no output file, while usage errors exit 2.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "service/file_upload.h"
#include "testsupport/files.h"
#include "testsupport/http_test_server.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "transfer/nxlzo.h"
#include "transfer/nxparcel.h"

namespace {

using qv::test::LineCount;
using qv::test::ReadFile;
using qv::test::WriteFile;

using qv::test::HttpTestServer;
using qv::test::RunProcess;

// Serializes through the class's own SaveToStream, so comparisons with the command's files are
// byte-for-byte rather than field-by-field.
std::string ImageOf(const nx::TNXParcel& p) {
    platform::MemoryStream s;
    p.SaveToStream(s);
    return std::string(s.Bytes().begin(), s.Bytes().end());
}

TEST(QvctlParcel, PacksTheUploadParcel) {
    qv::test::TempDir dir;
    WriteFile(dir / "a.sql", "hello");
    // --file NAME=PATH stores the file's bytes and --string NAME=VALUE stores text; with no
    // --direction, each goods must get direction 1, the value the reference parcel uses.
    auto r = RunProcess(QVCTL_PATH,
                        {"parcel", "pack", "--out", (dir / "p.bin").string(), "--file",
                         "FileContent=" + (dir / "a.sql").string(), "--string", "FileName=a.sql"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nx::TNXParcel expected;
    platform::MemoryStream content;
    content.Write("hello", 5);
    expected.PutStreamGoods("FileContent", &content, 1);
    expected.PutStringGoods("FileName", "a.sql", 1);
    const std::string image = ReadFile(dir / "p.bin");
    // The fixed size catches a change to the image layout even if the reference parcel changed in
    // the same way.
    EXPECT_EQ(image.size(), 98u);
    EXPECT_EQ(image, ImageOf(expected));

    // --out - sends the image to stdout, --lzo compresses it, and --direction 7 is checked on the
    // string goods. empty=- reads its block from standard input, which this run is given nothing
    // on, so that goods must have size 0.
    auto lzo = RunProcess(QVCTL_PATH, {"parcel", "pack", "--lzo", "--direction", "7", "--out", "-",
                                       "--string", "名称=上传", "--file", "empty=-"});
    ASSERT_EQ(lzo.exitCode, 0) << lzo.err;
    nx::TNXParcel back;
    // UnlzoFromBytes reverses --lzo; the non-ASCII name and value check that text survives the
    // command-line path.
    ASSERT_TRUE(back.UnlzoFromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(lzo.out.data()), lzo.out.size())));
    EXPECT_EQ(back.GetStringGoods("名称"), "上传");
    EXPECT_EQ(back.GetGoodsDirection("名称"), 7);
    EXPECT_EQ(back.GetGoodsSize("empty"), 0);
    // A file goods is stored as a block even when it is empty.
    EXPECT_EQ(back.GetGoodsType("empty"), nx::kGoodsBlock);
}

TEST(QvctlParcel, DumpsEveryKindOfGoods) {
    // One goods from each put method, several at their type's limits, so the dump's type numbers,
    // sizes and value formatting are all pinned.
    nx::TNXParcel p;
    p.PutIntegerGoods("int", -5, 2);
    p.PutByteGoods("byte", 255, 0);
    p.PutShortIntGoods("shortint", -128, 0);
    p.PutWordGoods("word", 65535, 0);
    p.PutSmallIntGoods("smallint", -32768, 0);
    p.PutLongWordGoods("longword", 4294967295u, 0);
    // -9007199254740993 cannot be held exactly by a double, so the dump must print 64-bit integers
    // from the integer itself, not through floating point.
    p.PutInt64Goods("int64", -9007199254740993, 0);
    p.PutUInt64Goods("u64", 18446744073709551615u, 0);
    p.PutBooleanGoods("bool", true, 0);
    // A byte bool of 2 must be dumped as true: any nonzero value counts.
    p.PutByteBoolGoods("bytebool", 2, 0);
    p.PutWordBoolGoods("wordbool", 1, 0);
    p.PutLongBoolGoods("longbool", 0, 0);
    p.PutSingleGoods("single", 1.5f, 0);
    p.PutRealGoods("real", 0.25, 0);
    p.PutDoubleGoods("double", 0.1, 0);
    p.PutCompGoods("comp", 123456789, 0);
    // Currency is a scaled integer: -12345 is dumped as -1.2345, that is, divided by 10000.
    p.PutCurrencyGoods("money", nx::Currency{-12345}, 0);
    p.PutExtendedGoods("ext", -2.5, 0);
    // Date-time values are day counts with a fractional time: .75 of a day prints as 18:00:00, and
    // a bare time of 0.5 prints as noon on the epoch day.
    p.PutDateTimeGoods("when", 45292.75, 0);
    p.PutDateGoods("date", 45292, 0);
    p.PutTimeGoods("time", 0.5, 0);
    // The dump gives this ansi goods a size of 9 but shows the original characters as its value,
    // with the quotes and newline escaped as JSON, so it decodes from the parcel's code page 936.
    p.PutAnsiStringGoods("ansi", "代码\"页\"\n", 0);
    p.PutStringGoods("text", "文本", 0);
    p.PutNullGoods("null", 0);
    // Blob bytes are printed in base64, with an extra encoding key naming that form.
    p.PutBytesGoods("block", std::vector<std::uint8_t>{0, 1, 2, 0xFF}, 0);
    qv::test::TempDir dir;
    WriteFile(dir / "p.bin", ImageOf(p));

    auto r = RunProcess(QVCTL_PATH, {"parcel", "dump", (dir / "p.bin").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string lines[] = {
        R"({"code_page": 936, "goods_count": 25, "parcel_size": 128, "goods": [)",
        R"(  {"index": 0, "name": "int", "direction": 2, "type": 6, "size": 4, "value": -5},)",
        R"(  {"index": 1, "name": "byte", "direction": 0, "type": 1, "size": 1, "value": 255},)",
        R"(  {"index": 2, "name": "shortint", "direction": 0, "type": 2, "size": 1, "value": -128},)",
        R"(  {"index": 3, "name": "word", "direction": 0, "type": 3, "size": 2, "value": 65535},)",
        R"(  {"index": 4, "name": "smallint", "direction": 0, "type": 4, "size": 2, "value": -32768},)",
        R"(  {"index": 5, "name": "longword", "direction": 0, "type": 5, "size": 4, "value": 4294967295},)",
        R"(  {"index": 6, "name": "int64", "direction": 0, "type": 7, "size": 8, "value": -9007199254740993},)",
        R"(  {"index": 7, "name": "u64", "direction": 0, "type": 8, "size": 8, "value": 18446744073709551615},)",
        R"(  {"index": 8, "name": "bool", "direction": 0, "type": 11, "size": 1, "value": true},)",
        R"(  {"index": 9, "name": "bytebool", "direction": 0, "type": 12, "size": 1, "value": true},)",
        R"(  {"index": 10, "name": "wordbool", "direction": 0, "type": 13, "size": 2, "value": true},)",
        R"(  {"index": 11, "name": "longbool", "direction": 0, "type": 14, "size": 4, "value": false},)",
        R"(  {"index": 12, "name": "single", "direction": 0, "type": 21, "size": 4, "value": 1.5},)",
        R"(  {"index": 13, "name": "real", "direction": 0, "type": 23, "size": 8, "value": 0.25},)",
        R"(  {"index": 14, "name": "double", "direction": 0, "type": 24, "size": 8, "value": 0.1},)",
        R"(  {"index": 15, "name": "comp", "direction": 0, "type": 25, "size": 8, "value": 123456789},)",
        R"(  {"index": 16, "name": "money", "direction": 0, "type": 26, "size": 8, "value": -1.2345},)",
        R"(  {"index": 17, "name": "ext", "direction": 0, "type": 27, "size": 10, "value": -2.5},)",
        R"(  {"index": 18, "name": "when", "direction": 0, "type": 28, "size": 8, "value": "2024-01-01 18:00:00.000"},)",
        R"(  {"index": 19, "name": "date", "direction": 0, "type": 29, "size": 8, "value": "2024-01-01 00:00:00.000"},)",
        R"(  {"index": 20, "name": "time", "direction": 0, "type": 30, "size": 8, "value": "1899-12-30 12:00:00.000"},)",
        R"(  {"index": 21, "name": "ansi", "direction": 0, "type": 32, "size": 9, "value": "代码\"页\"\n"},)",
        R"(  {"index": 22, "name": "text", "direction": 0, "type": 34, "size": 6, "value": "文本"},)",
        R"(  {"index": 23, "name": "null", "direction": 0, "type": 0, "size": 1, "value": null},)",
        R"(  {"index": 24, "name": "block", "direction": 0, "type": 41, "size": 4, "value": "AAEC/w==", "encoding": "base64"})",
        R"(]})",
    };
    // Every expected line ends with a newline, including the closing bracket line.
    std::string expected;
    for (const auto& line : lines)
        expected += line + "\n";
    EXPECT_EQ(r.out, expected);

    // The compressed form, from standard input.
    platform::MemoryStream block;
    // The same parcel, compressed by the library, must dump identically when read with --lzo from
    // standard input.
    ASSERT_TRUE(p.LzoToStream(block));
    auto z = RunProcess(QVCTL_PATH, {"parcel", "dump", "--lzo", "-"},
                        std::string(block.Bytes().begin(), block.Bytes().end()));
    ASSERT_EQ(z.exitCode, 0) << z.err;
    EXPECT_EQ(z.out, expected);

    // A minimal eight-byte image holding no goods must dump as an empty goods array rather than
    // fail.
    auto empty =
        RunProcess(QVCTL_PATH, {"parcel", "dump", "-"}, std::string("\0\0\xA8\x03\0\0\0\0", 8));
    ASSERT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(empty.out,
              "{\"code_page\": 936, \"goods_count\": 0, \"parcel_size\": 0, \"goods\": []}\n");
}

// The image must be the very parcel the upload posts, built by the same code.
TEST(QvctlParcel, UploadImageIsTheParcelTheUploadSends) {
    qv::test::TempDir dir;
    // Content with an embedded NUL checks that the image keeps binary bytes intact.
    WriteFile(dir / "a.sql", std::string("hello\0world", 11));
    HttpTestServer server;
    std::string reply;
    ASSERT_TRUE(service::UploadFile(server.Url(), (dir / "a.sql").string(), "sql\\a.sql", reply))
        << reply;
    const std::string body = server.LastRequest().body;
    // The file part's bytes lie after the first blank line, which ends the part headers, and
    // before the last boundary delimiter; that slice is what the command must reproduce.
    const auto start = body.find("\r\n\r\n") + 4;
    const auto end = body.rfind("\r\n--");
    const std::string sent = body.substr(start, end - start);

    auto r = RunProcess(QVCTL_PATH, {"parcel", "upload-image", (dir / "a.sql").string(),
                                     "sql\\a.sql", (dir / "image.bin").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "image.bin"), sent);
}

TEST(QvctlParcel, LzoAndUnlzoRoundTrip) {
    nx::TNXParcel p;
    p.PutStringGoods("FileName", "a.sql", 1);
    // A 5000-byte block of one repeated value gives the compressor more than a trivial input.
    p.PutBytesGoods("FileContent", std::vector<std::uint8_t>(5000, 7), 1);
    const std::string image = ImageOf(p);
    qv::test::TempDir dir;
    WriteFile(dir / "p.bin", image);
    auto lzo = RunProcess(QVCTL_PATH, {"parcel", "lzo", (dir / "p.bin").string(), "-"});
    ASSERT_EQ(lzo.exitCode, 0) << lzo.err;
    nx::TNXParcel back;
    // Decompressing the command's output with the library must give back the original image
    // exactly.
    ASSERT_TRUE(back.UnlzoFromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(lzo.out.data()), lzo.out.size())));
    EXPECT_EQ(ImageOf(back), image);

    // unlzo reads the compressed bytes from a pipe and writes the plain image to stdout.
    auto unlzo = RunProcess(QVCTL_PATH, {"parcel", "unlzo", "-", "-"}, lzo.out);
    ASSERT_EQ(unlzo.exitCode, 0) << unlzo.err;
    EXPECT_EQ(unlzo.out, image);
}

TEST(QvctlParcel, RefusesBadInputWithOneLine) {
    qv::test::TempDir dir;
    nx::TNXParcel p;
    p.PutStringGoods("FileName", "a.sql", 1);
    std::string image = ImageOf(p);
    // Dropping the last byte makes the image shorter than its content needs; the dump's message
    // then quotes GoodsCount=1 and ParcelSize=5.
    std::string truncated = image.substr(0, image.size() - 1);
    WriteFile(dir / "truncated.bin", truncated);
    WriteFile(dir / "ok.txt", "x");
    const auto out = (dir / "out.bin").string();

    // Each case pairs parcel subcommand arguments with a fragment that its single error line must
    // contain.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"dump", (dir / "truncated.bin").string()},
         "Invalid data length: GoodsCount=1, ParcelSize=5"},
        {{"dump", "--lzo", (dir / "truncated.bin").string()}, "ELzoError-"},
        {{"dump", (dir / "missing.bin").string()}, "missing.bin"},
        {{"pack", "--out", out, "--string", "a=1", "--string", "A=2"}, "given twice"},
        {{"pack", "--out", out, "--file", "f=" + (dir / "missing").string()}, "missing"},
        {{"pack", "--out", out, "--string", std::string(30, 'n') + "=v"}, "longer than 29"},
        {{"pack", "--out", out, "--string", " n=v"}, "blanks"},
        {{"pack", "--out", out, "--string", "novalue"}, "NAME=VALUE"},
        {{"pack", "--out", out, "--direction", "256", "--string", "a=b"}, "0 to 255"},
        {{"lzo", (dir / "truncated.bin").string(), out}, "Invalid data length"},
        {{"lzo", (dir / "missing.bin").string(), out}, "missing.bin"},
        {{"unlzo", (dir / "truncated.bin").string(), out}, "ELzoError-"},
        {{"unlzo", (dir / "ok.txt").string(), out}, "ok.txt"},
        {{"upload-image", (dir / "missing.sql").string(), "x", out}, "missing.sql"},
        {{"upload-image", dir.path().string(), "x", out}, "无法打开文件"},
    };
    // These cases cover several refusals: names differing only in case (a, A) count as the same
    // name, and direction must fit 0 to 255. Names may be at most 29 characters and may not start
    // with a blank. A folder given to upload-image fails with the upload code's own open-file
    // message.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"parcel"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = RunProcess(QVCTL_PATH, args);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_EQ(LineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        // Every refusal happens before the output path is created.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }

    // More goods than a parcel holds: nothing is written.
    std::vector<std::string> many = {"parcel", "pack", "--out", out};
    // 129 goods is one past the limit of 128 that the library reports.
    for (int i = 0; i < 129; ++i) {
        many.push_back("--string");
        many.push_back("g" + std::to_string(i) + "=v");
    }
    auto r = RunProcess(QVCTL_PATH, many);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Goods count out of limit(128)."), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    // truncated.bin and ok.txt are the only entries allowed, so any leftover temporary file raises
    // the count above 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2)
        << "a temporary file was left behind";
}

TEST(QvctlParcel, HelpAndUsage) {
    auto help = RunProcess(QVCTL_PATH, {"parcel", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("qvctl parcel dump FILE [--lzo]"), std::string::npos);
    EXPECT_NE(RunProcess(QVCTL_PATH, {"--help"}).out.find("parcel"), std::string::npos);
    // Usage errors exit 2, kept apart from the exit 1 of failed work. These include a missing
    // subcommand, an unknown one, missing or extra operands, --out without a value and pack
    // without --out.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"parcel"},
             {"parcel", "unpack", "x"},
             {"parcel", "dump"},
             {"parcel", "dump", "a", "b"},
             {"parcel", "pack", "--string", "a=b"},
             {"parcel", "pack", "--out"},
             {"parcel", "lzo", "a"},
             {"parcel", "unlzo", "a", "b", "c"},
             {"parcel", "upload-image", "a", "b"},
             {"parcel", "upload-image", "a", "--b", "c"},
         }) {
        EXPECT_EQ(RunProcess(QVCTL_PATH, bad).exitCode, 2) << bad.back();
    }
}

}  // namespace
