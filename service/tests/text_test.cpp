#include <gtest/gtest.h>

#include "service/json_text.h"
#include "service/sql_text.h"
#include "service/text.h"

namespace {

using service::JsonEscape;
using service::JsonString;

TEST(ServiceText, TrimsBlanksAndControlCharacters) {
    EXPECT_EQ(service::Trim(" \t\r\n abc \x01\x1F"), "abc");
    EXPECT_EQ(service::Trim("中 文"), "中 文");
    EXPECT_EQ(service::Trim("   "), "");
}

TEST(ServiceText, Base64FollowsTheStandardVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8="},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(service::Base64Encode(in), out) << in;
}

TEST(ServiceText, JsonStringsInBothEscapeForms) {
    struct Case {
        const char* value;
        const char* ascii;
        const char* plain;
    };
    const Case cases[] = {
        {"电脑端", R"("\u7535\u8111\u7AEF")", "\"电脑端\""},
        {"a/b", R"("a\/b")", R"("a/b")"},
        {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
        {"\x01\x1F\x7F", "\"\\u0001\\u001F\x7F\"", "\"\\u0001\\u001F\x7F\""},
        {"😀", R"("\uD83D\uDE00")", "\"😀\""},
        {"é", R"("\u00E9")", "\"é\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonString(c.value, JsonEscape::kAscii), c.ascii) << c.value;
        EXPECT_EQ(JsonString(c.value, JsonEscape::kPlain), c.plain) << c.value;
    }
    EXPECT_EQ(service::JsonObjectWriter(JsonEscape::kPlain).Add("B", "1").Add("A", "x y").Text(),
              R"({"B":"1","A":"x y"})");
}

TEST(ServiceText, RecognisesJsonText) {
    for (const char* good : {"{}", "[1,2]", "\"text\"", "12.5", "true", "null", " {\"a\":1} "}) {
        EXPECT_TRUE(service::IsJsonText(good)) << good;
    }
    for (const char* bad : {"", "{", "{\"a\":}", "abc", "{} {}", "'x'"}) {
        EXPECT_FALSE(service::IsJsonText(bad)) << bad;
    }
}

TEST(ServiceText, SqlLiteralsAndNames) {
    EXPECT_EQ(service::SqlLiteral("O'Brien"), "'O''Brien'");
    EXPECT_EQ(service::SqlLiteral("''; DROP TABLE x; --"), "'''''; DROP TABLE x; --'");
    EXPECT_EQ(service::SqlLiteral(""), "''");
    EXPECT_TRUE(service::IsSafeSqlName("qv_13800000000"));
    for (const char* bad : {"", "a b", "x;drop", "db]", "a.b", "名"}) {
        EXPECT_FALSE(service::IsSafeSqlName(bad)) << bad;
    }
}

}  // namespace
