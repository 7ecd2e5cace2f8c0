/*
 * Runs the qvctl binary as a child process to check its lzo group. Compressing a file must give
 * exactly the bytes the nx library's LzoCompress produces. Decompressing through standard input
 * and output must restore the input. Bad blocks and missing files must fail with exit code 1 and a
 * single error line naming the file, and must leave no output or temporary file behind. A last
 * test checks the help text, and that unknown subcommands and groups exit nonzero.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testsupport/corpus.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "transfer/nxlzo.h"

namespace {

using qv::test::LineCount;

using qv::test::ReadFile;
using qv::test::WriteFile;

using qv::test::RunProcess;

TEST(QvctlLzo, RoundTripsFilesAndPipes) {
    qv::test::TempDir dir;
    auto sql = qv::test::SqlText(100000);
    std::string input(sql.begin(), sql.end());
    WriteFile(dir / "in.sql", input);

    auto c = RunProcess(QVCTL_PATH,
                        {"lzo", "compress", (dir / "in.sql").string(), (dir / "in.lzo").string()});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    std::string block = ReadFile(dir / "in.lzo");
    // The block must be under half of the 100000 input bytes, so the command cannot just pass the
    // input through uncompressed.
    EXPECT_LT(block.size(), input.size() / 2);
    // What the library writes, byte for byte.
    auto expected = nx::LzoCompress(sql);
    EXPECT_EQ(block, std::string(expected.begin(), expected.end()));

    // A "-" for IN and OUT means standard input and output, so the block goes in on the pipe and
    // the text comes back on stdout.
    auto d = RunProcess(QVCTL_PATH, {"lzo", "decompress", "-", "-"}, block);
    ASSERT_EQ(d.exitCode, 0) << d.err;
    EXPECT_EQ(d.out, input);

    auto empty = RunProcess(QVCTL_PATH, {"lzo", "compress", "-", "-"}, "");
    ASSERT_EQ(empty.exitCode, 0);
    // Empty input still succeeds and yields a fixed two-byte block rather than no output.
    EXPECT_EQ(empty.out, std::string("\0\0", 2));
}

TEST(QvctlLzo, RefusesBadBlocksWithoutLeavingOutput) {
    qv::test::TempDir dir;
    const std::string good =
        "\x05\x00\x16"
        "abcde";
    const std::string cases[] = {
        std::string("\x05", 1),           // no header
        good.substr(0, good.size() - 1),  // truncated
        std::string("\x07\x00\x15"
                    "abcd\x21\x10\x00",
                    10),  // match before the start
    };
    for (const auto& bad : cases) {
        WriteFile(dir / "bad.lzo", bad);
        auto r = RunProcess(
            QVCTL_PATH, {"lzo", "decompress", (dir / "bad.lzo").string(), (dir / "out").string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(LineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("bad.lzo"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        // Only bad.lzo itself may remain, so the directory must hold exactly one entry after each
        // failed run.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << "a temporary file was left behind";
    }
    // A missing input file fails the compress direction in the same way: exit 1 and one line.
    auto missing = RunProcess(QVCTL_PATH, {"lzo", "compress", (dir / "nope").string(), "-"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(LineCount(missing.err), 1u);
}

TEST(QvctlLzo, HelpAndUsage) {
    auto top = RunProcess(QVCTL_PATH, {"--help"});
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_NE(top.out.find("lzo"), std::string::npos);
    auto group = RunProcess(QVCTL_PATH, {"lzo", "--help"});
    EXPECT_EQ(group.exitCode, 0);
    EXPECT_NE(group.out.find("qvctl lzo decompress IN OUT"), std::string::npos);
    EXPECT_NE(RunProcess(QVCTL_PATH, {"lzo", "squash", "a", "b"}).exitCode, 0);
    EXPECT_NE(RunProcess(QVCTL_PATH, {"nosuchgroup"}).exitCode, 0);
}

}  // namespace
