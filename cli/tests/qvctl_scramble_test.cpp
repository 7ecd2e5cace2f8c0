/*
 * Runs qvctl scramble and unscramble on standard input, with a key read from a file. The hex text
 * they print is checked against nx::ScrambleString and nx::UnscrambleString in both directions.
 * Bad keys, text the command cannot encode and malformed hex must each fail with exit code 1, no
 * stdout and one error line, while missing or unknown options exit 2.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "transfer/nxcommon.h"

namespace {

using qv::test::LineCount;
using qv::test::WriteFile;

using qv::test::RunProcess;

TEST(QvctlScramble, RoundTripsThroughPipes) {
    qv::test::TempDir dir;
    const std::string key = (dir / "key").string();
    // The key file's trailing newline is dropped: the library check uses the key without it.
    WriteFile(key, "密钥 key\n");
    const std::string texts[] = {"hello", "商户名称：张三的店", "two\nlines", "trailing\n\n", ""};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // Each text goes in as one line; the output must be one line of uppercase hex digits
        // ending in a newline.
        auto s = RunProcess(QVCTL_PATH, {"scramble", "--key-file", key}, text + "\n");
        ASSERT_EQ(s.exitCode, 0) << s.err;
        ASSERT_FALSE(s.out.empty());
        ASSERT_EQ(s.out.back(), '\n');
        const std::string scrambled = s.out.substr(0, s.out.size() - 1);
        EXPECT_EQ(scrambled.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        // What the library reads back with the key as the file gives it.
        EXPECT_EQ(nx::UnscrambleString(scrambled, "密钥 key"), text);

        auto u = RunProcess(QVCTL_PATH, {"unscramble", "--key-file", key}, s.out);
        ASSERT_EQ(u.exitCode, 0) << u.err;
        EXPECT_EQ(u.out, text + "\n");
    }
}

TEST(QvctlScramble, ReadsWhatTheLibraryWrites) {
    qv::test::TempDir dir;
    WriteFile(dir / "key", "A");
    // Library output carries no trailing newline, and it must still be accepted; the command's
    // output gains one.
    const std::string scrambled = nx::ScrambleString("d", "A", 200);
    auto u =
        RunProcess(QVCTL_PATH, {"unscramble", "--key-file", (dir / "key").string()}, scrambled);
    ASSERT_EQ(u.exitCode, 0) << u.err;
    EXPECT_EQ(u.out, "d\n");
}

TEST(QvctlScramble, RefusesBadInputWithOneLine) {
    qv::test::TempDir dir;
    const std::string key = (dir / "key").string();
    const std::string empty = (dir / "empty").string();
    WriteFile(key, "k\n");
    WriteFile(empty, "\n");
    struct Case {
        std::string group, keyFile, input, expected;
    };
    // A key file of - is refused because standard input carries the text, and a key file holding
    // only a newline counts as empty. Scramble refuses characters outside code page 936, invalid
    // UTF-8 and NUL bytes. Unscramble quotes the first bad pair, or reports a digit left without a
    // pair.
    const Case cases[] = {
        {"scramble", "-", "text", "standard input"},
        {"unscramble", "-", "00AA", "standard input"},
        {"scramble", (dir / "missing").string(), "text", "missing"},
        {"scramble", empty, "text", "empty"},
        {"scramble", dir.path().string(), "text", "folder"},
        {"scramble", key, "emoji \xF0\x9F\x98\x80", "code page 936"},
        {"scramble", key, "bad \xC3", "UTF-8"},
        {"scramble", key, std::string("nul \0 inside", 12), "NUL"},
        {"unscramble", key, "0G12", "'0G'"},
        {"unscramble", key, "00A\n", "no pair"},
        {"unscramble", key, "00AA 1", "' 1'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group + " " + c.keyFile + " " + c.input);
        auto r = RunProcess(QVCTL_PATH, {c.group, "--key-file", c.keyFile}, c.input);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(LineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
}

TEST(QvctlScramble, Usage) {
    EXPECT_EQ(RunProcess(QVCTL_PATH, {"scramble"}).exitCode, 2);
    EXPECT_EQ(RunProcess(QVCTL_PATH, {"unscramble", "--key-file"}).exitCode, 2);
    EXPECT_EQ(RunProcess(QVCTL_PATH, {"scramble", "--key", "k"}).exitCode, 2);
    auto help = RunProcess(QVCTL_PATH, {"unscramble", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--key-file"), std::string::npos);
}

}  // namespace
