#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
    using namespace std::string_literals;
    for (const std::string& bad :
         {""s, "{"s, "{\"a\":}"s, "abc"s, "{} {}"s, "'x'"s, "{}\0junk"s, "1\0"s}) {
        EXPECT_FALSE(service::IsJsonText(bad)) << bad;
    }
}

// Only brackets outside strings count toward the depth; the limit itself is allowed.
TEST(ServiceText, JsonRepliesAreParsedWithinTheDepthLimit) {
    const auto nested = [](int depth, const std::string& inner = "1") {
        return std::string(static_cast<std::size_t>(depth), '[') + inner +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    const std::pair<std::string, service::JsonParse> cases[] = {
        {nested(256), service::JsonParse::kOk},
        {nested(257), service::JsonParse::kTooDeep},
        {nested(255, R"({"a":"[[[[\"[[[["})"), service::JsonParse::kOk},
        {nested(256, "{}"), service::JsonParse::kTooDeep},
        {"[" + std::string(300, ']'), service::JsonParse::kNotJson},
        {"", service::JsonParse::kNotJson},
        // The parser would stop at the NUL and take the reply for a success.
        {std::string("{\"result\":\"sucess\"}\0[junk", 23), service::JsonParse::kNotJson},
    };
    for (const auto& [text, expected] : cases) {
        nlohmann::json value;
        EXPECT_EQ(service::ParseJsonReply(text, value), expected) << text.substr(0, 40);
    }
    EXPECT_EQ(service::JsonReplyError(service::JsonParse::kTooDeep, "http://h:1/x"),
              "服务器 h:1 的应答嵌套超过 256 层");
    EXPECT_EQ(service::JsonReplyError(service::JsonParse::kNotJson, ""),
              "服务器的应答不是正确的 JSON");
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
