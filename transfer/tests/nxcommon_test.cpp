#include "transfer/nxcommon.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "platform/codepage.h"
#include "transfer/NXFish.h"

namespace {

using nx::EConvertError;
using nx::ScrambleString;
using nx::UnscrambleString;

bool IsUpperHex(const std::string& s) {
    return s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Restores the fallback key a test changes.
class FallbackKeyGuard {
public:
    FallbackKeyGuard() : saved_(nx::ScrambleFallbackKey()) {}
    ~FallbackKeyGuard() { nx::SetScrambleFallbackKey(saved_); }
    FallbackKeyGuard(const FallbackKeyGuard&) = delete;
    FallbackKeyGuard& operator=(const FallbackKeyGuard&) = delete;

private:
    std::string saved_;
};

struct GoldenCase {
    std::string text;
    std::string key;
    std::uint8_t seed;
    std::string scrambled;
};

// Worked by hand from the algorithm (GBK bytes, modulo 255, xor with the cycling key).
TEST(Scrambler, GoldenTexts) {
    const GoldenCase cases[] = {
        // (200 + 100) mod 255 = 45; 45 xor 'A' = 0x6C. Modulo 256 would give 0x6D.
        {"d", "A", 200, "C86C"},
        {"abc", "key", 0, "000A0915"},
        {"中文", "QvNxKey", 255, "FF872EB20F"},
        {"Hello, 世界!", "密钥", 17, "119ADC9DB5E6CF3BB9B9AB47D7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ScrambleString(c.text, c.key, c.seed), c.scrambled);
        EXPECT_EQ(UnscrambleString(c.scrambled, c.key), c.text);
    }
}

TEST(Scrambler, RoundTripsThroughRandomSeeds) {
    const std::string texts[] = {"a", "abc", "中文测试", "SELECT * FROM t WHERE name = '张三';",
                                 std::string(5000, 'x') + "尾"};
    const std::string keys[] = {"", "k", "nxparcel-key", "密钥"};
    for (const auto& text : texts) {
        for (const auto& key : keys) {
            SCOPED_TRACE(text.substr(0, 40) + " / " + key);
            const std::string scrambled = ScrambleString(text, key);
            EXPECT_EQ(scrambled.size(),
                      2 + 2 * platform::TextToBytes(text, platform::kCodePageGbk).size());
            EXPECT_TRUE(IsUpperHex(scrambled)) << scrambled;
            EXPECT_EQ(UnscrambleString(scrambled, key), text);
        }
    }
    EXPECT_EQ(ScrambleString("", "k"), "");
    EXPECT_EQ(ScrambleString("", "k", 7), "");
    EXPECT_EQ(UnscrambleString("", "k"), "");
}

TEST(Scrambler, SeedsVaryBetweenCalls) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i)
        seen.insert(ScrambleString("same text", "k"));
    EXPECT_GT(seen.size(), 1u);
    for (const auto& s : seen)
        EXPECT_EQ(UnscrambleString(s, "k"), "same text");
}

TEST(Scrambler, EmptyKeyMeansFallbackKey) {
    FallbackKeyGuard guard;
    EXPECT_EQ(nx::ScrambleFallbackKey().size(), 7u);
    EXPECT_EQ(ScrambleString("text", "", 9), ScrambleString("text", nx::ScrambleFallbackKey(), 9));

    const std::string before = ScrambleString("text", "", 9);
    nx::SetScrambleFallbackKey("Another");
    EXPECT_NE(ScrambleString("text", "", 9), before);
    EXPECT_EQ(UnscrambleString(ScrambleString("text", "", 9), "Another"), "text");
    EXPECT_THROW(nx::SetScrambleFallbackKey(""), std::invalid_argument);
    EXPECT_EQ(nx::ScrambleFallbackKey(), "Another");
}

TEST(Scrambler, ReadsDigitsOfEitherCase) {
    EXPECT_EQ(UnscrambleString("000a0915", "key"), "abc");
    EXPECT_EQ(UnscrambleString("000A09", "key"), "ab");
    EXPECT_NE(UnscrambleString("000A0915", "other"), "abc");
}

TEST(Scrambler, RefusesTextWithoutCompletePairs) {
    // A text cut short by one character used to read as the text with its end missing.
    const char* bad[] = {"0",    "00",       "00A",     "G00A",      "000G",
                         "00 A", "000A09-1", "000A\n9", "000a0915Z", "000a09151"};
    for (const char* s : bad) {
        EXPECT_THROW(UnscrambleString(s, "key"), EConvertError) << s;
    }
    try {
        UnscrambleString("000A\n9", "key");
    } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        EXPECT_STREQ(e.ClassName(), "EConvertError");
    }
}

TEST(HttpErrors, HoldsTheFortyStatusTexts) {
    const auto& t = nx::HttpErrors;
    ASSERT_EQ(t.size(), 40u);
    EXPECT_EQ(t[0].ErrCode, 100);
    EXPECT_EQ(t[0].ErrText, "Continue");
    EXPECT_EQ(t[1].ErrCode, 101);
    EXPECT_EQ(t[1].ErrText, "witching protocols");
    EXPECT_EQ(t[19].ErrCode, 403);
    EXPECT_EQ(t[20].ErrCode, 404);
    EXPECT_EQ(t[20].ErrText, "Not found");
    EXPECT_EQ(t[39].ErrCode, 505);
    EXPECT_EQ(t[39].ErrText, "HTTP version not supported");
    for (std::size_t i = 1; i < t.size(); ++i) {
        EXPECT_LT(t[i - 1].ErrCode, t[i].ErrCode) << i;
        EXPECT_NE(t[i].ErrCode, 306);
        EXPECT_FALSE(t[i].ErrText.empty());
    }
}

}  // namespace
