/*
 * Checks conversion between UTF-8 text and code-page bytes. Code page 65001 means UTF-8,
 * characters a page lacks and malformed input become '?', and unknown page numbers raise
 * ECodePageError. Every decoder's output must be strict UTF-8, and text can be compared ignoring
 * case. The system ANSI code page is process-wide state: the tests expect it to be 936, and
 * AnsiCodePage changes it only for its own scope.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace {

using platform::BytesToText;
using platform::TextToBytes;

// Restores the ANSI code page setting after a test changes it.
class AnsiCodePage {
public:
    // Saves the current setting before changing it, and the destructor puts it back, so a failing
    // assertion cannot leave another test on a different page.
    explicit AnsiCodePage(int cp) : saved_(platform::SystemAnsiCodePage()) {
        platform::SetSystemAnsiCodePage(cp);
    }
    ~AnsiCodePage() { platform::SetSystemAnsiCodePage(saved_); }

private:
    int saved_;
};

TEST(CodePage, ConvertsThroughTheAnsiCodePage) {
    // The expected bytes below hold only while the ANSI code page is 936.
    ASSERT_EQ(platform::SystemAnsiCodePage(), 936);
    struct Case {
        const char* text;
        int codePage;
        std::string bytes;
    };
    const Case cases[] = {
        {"abc", 936, "abc"},
        {"中文", 936, "\xD6\xD0\xCE\xC4"},
        {"中文", 65001, "中文"},
        {"€", 936, "\x80"},
        // Not in code page 936: replaced on the way into the ANSI code page.
        {"한", 65001, "?"},
        {"ñ中", 1252, "??"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextToBytes(c.text, c.codePage), c.bytes);
    }
    EXPECT_EQ(BytesToText("\xD6\xD0\xCE\xC4", 936), "中文");
    EXPECT_EQ(BytesToText("中文", 65001), "中文");
    EXPECT_EQ(BytesToText("\xF1", 1252), "?");  // ñ is not in code page 936
}

TEST(CodePage, FollowsTheSetting) {
    AnsiCodePage western(1252);
    EXPECT_EQ(TextToBytes("ñ", 1252), "\xF1");
    EXPECT_EQ(TextToBytes("ñ", 65001), "ñ");
    // Under code page 1252 even a conversion to UTF-8 yields '?' for a character 1252 lacks,
    // because the text passes through the ANSI page.
    EXPECT_EQ(TextToBytes("中", 65001), "?");
    EXPECT_EQ(BytesToText("\xF1", 1252), "ñ");
}

TEST(CodePage, InvalidInputIsSubstitutedNotFatal) {
    EXPECT_EQ(BytesToText("a\xFF"
                          "b",
                          65001),
              "a?b");
    EXPECT_EQ(BytesToText("a\xD6", 936), "a?");  // lead byte without its trail byte
    EXPECT_EQ(TextToBytes("a\xC3", 936), "a?");
}

// What glibc's UTF-8 reader lets through (past U+10FFFF, surrogates, overlong forms) never
// comes out of a decoding as if it were text.
TEST(CodePage, DecodingGivesWellFormedUtf8) {
    const std::string malformed[] = {
        "\xF4\x90\x80\x80",  // U+110000
        "\xF7\xBF\xBF\xBF",  // U+1FFFFF
        "\xED\xA0\x80",      // a surrogate
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong "/"
        "\xF8\x88\x80\x80\x80",
    };
    for (const std::string& bad : malformed) {
        const std::string text = "a" + bad + "b";
        SCOPED_TRACE(text);
        EXPECT_FALSE(platform::IsStrictUtf8(text));
        // StrictUtf8 replaces each byte of a bad sequence with one '?', so the length stays the
        // same.
        EXPECT_EQ(platform::StrictUtf8(text), "a" + std::string(bad.size(), '?') + "b");
        // Whichever code page the bytes are read in, the decoded text must validate as strict
        // UTF-8.
        for (int cp : {65001, 936, 54936, 1252}) {
            EXPECT_TRUE(platform::IsStrictUtf8(BytesToText(text, cp))) << cp;
            EXPECT_TRUE(platform::IsStrictUtf8(platform::DecodeCodePage(text, cp))) << cp;
            EXPECT_TRUE(platform::IsStrictUtf8(platform::EncodeCodePage(text, 65001)));
        }
        std::string decoded;
        // DecodeCharset takes a charset name, reports success as a bool and writes its result into
        // decoded.
        ASSERT_TRUE(platform::DecodeCharset(text, "utf-8", decoded));
        EXPECT_TRUE(platform::IsStrictUtf8(decoded)) << decoded;
    }
    // Valid text, including the empty string and four-byte characters, passes the validator and
    // comes through StrictUtf8 and a UTF-8 decode untouched.
    for (const char* good : {"", "abc", "中文", "\xF4\x8F\xBF\xBF", "😀", "\xEF\xBF\xBD"}) {
        EXPECT_TRUE(platform::IsStrictUtf8(good)) << good;
        EXPECT_EQ(platform::StrictUtf8(good), good);
        EXPECT_EQ(platform::DecodeCodePage(good, 65001), good);
    }
}

TEST(CodePage, UnknownCodePagesAreClearErrors) {
    EXPECT_FALSE(platform::IsKnownCodePage(12345));
    EXPECT_FALSE(platform::IsKnownCodePage(-1));
    EXPECT_TRUE(platform::IsKnownCodePage(1252));
    EXPECT_THROW(TextToBytes("a", 12345), platform::ECodePageError);
    EXPECT_THROW(BytesToText("a", 0), platform::ECodePageError);
    // A refused setting leaves the ANSI code page at 936, as the next line checks.
    EXPECT_THROW(platform::SetSystemAnsiCodePage(12345), platform::ECodePageError);
    EXPECT_EQ(platform::SystemAnsiCodePage(), 936);
}

TEST(CodePage, ComparesIgnoringCase) {
    EXPECT_EQ(platform::CompareTextIgnoreCase("FileName", "filename"), 0);
    // Case folding covers accented Latin letters as well as ASCII.
    EXPECT_EQ(platform::CompareTextIgnoreCase("ÄRGER", "ärger"), 0);
    EXPECT_EQ(platform::CompareTextIgnoreCase("文件", "文件"), 0);
    EXPECT_LT(platform::CompareTextIgnoreCase("abc", "abd"), 0);
    // When one string is a prefix of the other, the longer one sorts after it.
    EXPECT_GT(platform::CompareTextIgnoreCase("abcd", "ABC"), 0);
}

}  // namespace
