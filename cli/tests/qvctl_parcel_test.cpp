#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "transfer/nxlzo.h"
#include "transfer/nxparcel.h"

namespace {

using qv::test::LineCount;
using qv::test::ReadFile;
using qv::test::WriteFile;

using qv::test::RunProcess;

std::string ImageOf(const nx::TNXParcel& p) {
    platform::MemoryStream s;
    p.SaveToStream(s);
    return std::string(s.Bytes().begin(), s.Bytes().end());
}

TEST(QvctlParcel, PacksTheUploadParcel) {
    qv::test::TempDir dir;
    WriteFile(dir / "a.sql", "hello");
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
    EXPECT_EQ(image.size(), 98u);
    EXPECT_EQ(image, ImageOf(expected));

    auto lzo = RunProcess(QVCTL_PATH, {"parcel", "pack", "--lzo", "--direction", "7", "--out", "-",
                                       "--string", "名称=上传", "--file", "empty=-"});
    ASSERT_EQ(lzo.exitCode, 0) << lzo.err;
    nx::TNXParcel back;
    ASSERT_TRUE(back.UnlzoFromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(lzo.out.data()), lzo.out.size())));
    EXPECT_EQ(back.GetStringGoods("名称"), "上传");
    EXPECT_EQ(back.GetGoodsDirection("名称"), 7);
    EXPECT_EQ(back.GetGoodsSize("empty"), 0);
    EXPECT_EQ(back.GetGoodsType("empty"), nx::kGoodsBlock);
}

TEST(QvctlParcel, DumpsValuesByKind) {
    nx::TNXParcel p;
    p.PutIntegerGoods("int", -5, 2);
    p.PutUInt64Goods("u64", 18446744073709551615u, 0);
    p.PutBooleanGoods("bool", true, 0);
    p.PutLongBoolGoods("longbool", 0, 0);
    p.PutDoubleGoods("double", 0.1, 0);
    p.PutExtendedGoods("ext", -2.5, 0);
    p.PutCurrencyGoods("money", nx::Currency{-12345}, 0);
    p.PutDateTimeGoods("when", 45292.75, 0);
    p.PutNullGoods("null", 0);
    p.PutAnsiStringGoods("ansi", "代码\"页\"\n", 0);
    p.PutBytesGoods("block", std::vector<std::uint8_t>{0, 1, 2, 0xFF}, 0);
    qv::test::TempDir dir;
    WriteFile(dir / "p.bin", ImageOf(p));

    auto r = RunProcess(QVCTL_PATH, {"parcel", "dump", (dir / "p.bin").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string lines[] = {
        R"({"codePage": 936, "goods": [)",
        R"(  {"name": "int", "direction": 2, "type": 6, "size": 4, "value": -5},)",
        R"(  {"name": "u64", "direction": 0, "type": 8, "size": 8, "value": 18446744073709551615},)",
        R"(  {"name": "bool", "direction": 0, "type": 11, "size": 1, "value": true},)",
        R"(  {"name": "longbool", "direction": 0, "type": 14, "size": 4, "value": false},)",
        R"(  {"name": "double", "direction": 0, "type": 24, "size": 8, "value": 0.1},)",
        R"(  {"name": "ext", "direction": 0, "type": 27, "size": 10, "value": -2.5},)",
        R"(  {"name": "money", "direction": 0, "type": 26, "size": 8, "value": -1.2345},)",
        R"(  {"name": "when", "direction": 0, "type": 28, "size": 8, "value": "2024-01-01 18:00:00.000"},)",
        R"(  {"name": "null", "direction": 0, "type": 0, "size": 1, "value": null},)",
        R"(  {"name": "ansi", "direction": 0, "type": 32, "size": 9, "value": "代码\"页\"\n"},)",
        R"(  {"name": "block", "direction": 0, "type": 41, "size": 4, "base64": "AAEC/w=="})",
        R"(]})",
    };
    std::string expected;
    for (const auto& line : lines)
        expected += line + "\n";
    EXPECT_EQ(r.out, expected);

    // The compressed form, from standard input.
    platform::MemoryStream block;
    ASSERT_TRUE(p.LzoToStream(block));
    auto z = RunProcess(QVCTL_PATH, {"parcel", "dump", "--lzo", "-"},
                        std::string(block.Bytes().begin(), block.Bytes().end()));
    ASSERT_EQ(z.exitCode, 0) << z.err;
    EXPECT_EQ(z.out, expected);

    auto empty =
        RunProcess(QVCTL_PATH, {"parcel", "dump", "-"}, std::string("\0\0\xA8\x03\0\0\0\0", 8));
    ASSERT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(empty.out, "{\"codePage\": 936, \"goods\": []}\n");
}

TEST(QvctlParcel, RefusesBadInputWithOneLine) {
    qv::test::TempDir dir;
    nx::TNXParcel p;
    p.PutStringGoods("FileName", "a.sql", 1);
    std::string image = ImageOf(p);
    std::string truncated = image.substr(0, image.size() - 1);
    WriteFile(dir / "truncated.bin", truncated);
    WriteFile(dir / "ok.txt", "x");
    const auto out = (dir / "out.bin").string();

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
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"parcel"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = RunProcess(QVCTL_PATH, args);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_EQ(LineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }

    // More goods than a parcel holds: nothing is written.
    std::vector<std::string> many = {"parcel", "pack", "--out", out};
    for (int i = 0; i < 129; ++i) {
        many.push_back("--string");
        many.push_back("g" + std::to_string(i) + "=v");
    }
    auto r = RunProcess(QVCTL_PATH, many);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Goods count out of limit(128)."), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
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
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"parcel"},
             {"parcel", "unpack", "x"},
             {"parcel", "dump"},
             {"parcel", "dump", "a", "b"},
             {"parcel", "pack", "--string", "a=b"},
             {"parcel", "pack", "--out"},
         }) {
        EXPECT_EQ(RunProcess(QVCTL_PATH, bad).exitCode, 2) << bad.back();
    }
}

}  // namespace
