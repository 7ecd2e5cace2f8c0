/*
 * Checks qvctl's "fish encrypt" and "fish decrypt" subcommands against the nx::TNXFish library.
 * The CLI's output must match what the library produces for the same key, mode and IV, and
 * decrypting it must give back the input. Keys and IVs come from files or from standard input,
 * data is read from standard input, and the result goes to standard output. Bad data or keys must
 * exit with status 1 and one error line, and usage mistakes must exit with 2.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/corpus.h"
#include "testsupport/files.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "transfer/NXFish.h"

namespace {

using qv::test::LineCount;
using qv::test::WriteFile;

using qv::test::RunProcess;

// Produces the expected ciphertext by driving the library directly, in this order: key, cipher
// mode, optional IV, string mode, then encryption. raw selects smNormal, which gives binary
// output; otherwise smEncode gives the text form the CLI writes without --raw. An empty iv skips
// LoadIVString, which is how the ECB cases are built.
std::string LibraryEncrypt(const std::string& key, const std::string& data, nx::TCipherMode mode,
                           const std::string& iv, bool raw) {
    nx::TNXFish fish;
    fish.InitialiseString(key);
    fish.SetCipherMode(mode);
    if (!iv.empty()) fish.LoadIVString(iv);
    fish.SetStringMode(raw ? nx::TStringMode::smNormal : nx::TStringMode::smEncode);
    std::vector<std::uint8_t> in(data.begin(), data.end()), out;
    fish.EncAnsiString(in, out);
    return std::string(out.begin(), out.end());
}

TEST(QvctlFish, EncryptsLikeTheLibraryAndRoundTrips) {
    qv::test::TempDir dir;
    WriteFile(dir / "key", "商户密钥\n");  // the newline is not part of the key
    WriteFile(dir / "iv", "12345678\n");
    auto bytes = qv::test::RandomBytes(5000);
    const std::string data(bytes.begin(), bytes.end());
    const std::string key = (dir / "key").string(), iv = (dir / "iv").string();

    // Each case pairs the CLI's --mode word with the library enum, and the cases mix raw and text
    // output across ECB, CBC, CFB and OFB.
    struct Case {
        const char* mode;
        nx::TCipherMode cipherMode;
        bool raw;
    } cases[] = {
        {"ecb", nx::TCipherMode::ECB, false}, {"ecb", nx::TCipherMode::ECB, true},
        {"cbc", nx::TCipherMode::CBC, false}, {"cfb", nx::TCipherMode::CFB, true},
        {"ofb", nx::TCipherMode::OFB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.raw ? " raw" : " text"));
        std::vector<std::string> args = {"--key-file", key, "--mode", c.mode};
        // Only non-ECB modes get --iv-file; the Usage test shows that CBC without an IV is a usage
        // error.
        if (c.cipherMode != nx::TCipherMode::ECB) args.insert(args.end(), {"--iv-file", iv});
        if (c.raw) args.push_back("--raw");
        // Builds the full argument list for a verb, so that encrypt and decrypt share the same
        // key, mode, IV and output form.
        auto withVerb = [&](const char* verb) {
            std::vector<std::string> all = {"fish", verb};
            all.insert(all.end(), args.begin(), args.end());
            return all;
        };
        auto enc = RunProcess(QVCTL_PATH, withVerb("encrypt"), data);
        ASSERT_EQ(enc.exitCode, 0) << enc.err;
        // The IV file holds "12345678\n", but the library gets the value without the newline, so
        // the CLI must strip it just as it does for the key.
        std::string ivText = c.cipherMode == nx::TCipherMode::ECB ? "" : "12345678";
        EXPECT_EQ(enc.out, LibraryEncrypt("商户密钥", data, c.cipherMode, ivText, c.raw));
        // Feeding the encrypt output straight back in checks the round trip in the same form, raw
        // or text.
        auto dec = RunProcess(QVCTL_PATH, withVerb("decrypt"), enc.out);
        ASSERT_EQ(dec.exitCode, 0) << dec.err;
        EXPECT_EQ(dec.out, data);
    }
}

// When both --key-file and --iv-file are "-", the first line of standard input is the key, the
// second is the IV, and the rest is the data.
TEST(QvctlFish, TextFormFromEchoAndKeyFromStandardInput) {
    // Key and IV as the first lines of standard input, the data after them.
    auto enc = RunProcess(QVCTL_PATH,
                          {"fish", "encrypt", "--key-file", "-", "--iv-file", "-", "--mode", "cbc"},
                          "secret\nivtext\nabc");
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    EXPECT_EQ(enc.out, LibraryEncrypt("secret", "abc", nx::TCipherMode::CBC, "ivtext", false));
    // Three bytes of data in the text form give exactly 11 output characters in CBC.
    EXPECT_EQ(enc.out.size(), 11u);

    // A text form with the newline a shell's echo adds.
    auto dec = RunProcess(QVCTL_PATH,
                          {"fish", "decrypt", "--key-file", "-", "--iv-file", "-", "--mode", "cbc"},
                          "secret\nivtext\n" + enc.out + "\n");
    ASSERT_EQ(dec.exitCode, 0) << dec.err;
    EXPECT_EQ(dec.out, "abc");

    // A key line with no data after it encrypts nothing: the exit status is 0 and standard output
    // is empty.
    auto empty = RunProcess(QVCTL_PATH, {"fish", "encrypt", "--key-file", "-"}, "secret\n");
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "");
}

// Each case runs "qvctl fish" with its arguments and standard input. It expects status 1, one
// stderr line that contains the expected fragment, and empty stdout.
TEST(QvctlFish, BadInputIsOneLineAndStatusOne) {
    qv::test::TempDir dir;
    WriteFile(dir / "key", "secret");
    // 57 bytes is one more than the range named in the error. A file that holds only a newline
    // gives an empty key once the newline is dropped.
    WriteFile(dir / "long", std::string(57, 'k'));
    WriteFile(dir / "empty", "\n");
    // The key ends in a four-byte UTF-8 emoji, which qvctl rejects with an error that names code
    // page 936.
    WriteFile(dir / "emoji", "key\xF0\x9F\x94\x91");
    const std::string key = (dir / "key").string();
    // The text-form decrypt cases reject a 4-character input by its length and a space as an
    // invalid character. With --raw, a 5-byte input is rejected by length. A key file that does
    // not exist is reported by its name.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string expected;  // part of the error line
    } cases[] = {
        {{"decrypt", "--key-file", key}, "MK7X", "not a multiple of 8"},
        {{"decrypt", "--key-file", key}, "MK 7X", "invalid character"},
        {{"decrypt", "--key-file", key, "--raw"}, "12345", "not a multiple of 8"},
        {{"encrypt", "--key-file", (dir / "long").string()}, "x", "between 1 and 56 bytes"},
        {{"encrypt", "--key-file", (dir / "empty").string()}, "x", "between 1 and 56 bytes"},
        {{"encrypt", "--key-file", (dir / "emoji").string()}, "x", "code page 936"},
        {{"encrypt", "--key-file", (dir / "missing").string()}, "x", "missing"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"fish"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = RunProcess(QVCTL_PATH, args, c.input);
        EXPECT_EQ(r.exitCode, 1) << c.expected;
        EXPECT_EQ(LineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// --help exits with 0 and prints usage to stdout. The key file "k" never exists, yet each bad list
// must exit with 2, so these argument checks run before any key file is read.
TEST(QvctlFish, Usage) {
    auto help = RunProcess(QVCTL_PATH, {"fish", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("qvctl fish encrypt --key-file FILE"), std::string::npos);
    const std::vector<std::string> bad[] = {
        {"fish"},
        {"fish", "encrypt"},                                      // no key file
        {"fish", "encrypt", "--key", "secret"},                   // no key on the command line
        {"fish", "encrypt", "--key-file", "k", "--mode", "ctr"},  // unknown mode
        {"fish", "encrypt", "--key-file", "k", "--mode", "cbc"},  // no IV
    };
    for (const auto& args : bad) {
        auto r = RunProcess(QVCTL_PATH, args);
        // The last argument labels the failure message.
        EXPECT_EQ(r.exitCode, 2) << args.back();
        EXPECT_EQ(LineCount(r.err), 1u) << r.err;
    }
}

}  // namespace
