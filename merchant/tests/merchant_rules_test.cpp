// The merchant editor's checks, statements, registration request and save paths, without
// widgets or network.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "merchant/merchant_rules.h"

namespace {

using merchant::MerchantControl;
using merchant::MerchantTexts;

// Every required box is filled and valid; spaces around the phone, store name, contact, address,
// main link and fee, and a quote in the store name, show which values get trimmed and how quotes
// are written.
MerchantTexts Filled() {
    MerchantTexts t;
    t.rjBb = "零售";
    t.ssHy = "便利店";
    t.phone = " 13800000001 ";
    t.gsMc = " O'Neil 便利 ";
    t.lxr = "张三 ";
    t.zyJy = "日用品";
    t.shen = "广东省";
    t.shi = "深圳市";
    t.qu = "南山区";
    t.mdDz = " 科技园 1 号";
    t.memo = "备注";
    t.mainUrl = " http://a.example ";
    t.ggUrl = "http://gg.example";
    t.fpGgTyGl = true;
    t.shopUrl = "http://shop.example";
    t.openUrl = false;
    t.nf = " 12.50 ";
    return t;
}

// Blanks each required field in turn and also empties the one after it, so the expected failure
// proves the check order and that a whitespace-only text counts as empty.
TEST(MerchantRulesTest, ValidationStopsAtTheFirstBlankFieldInOrder) {
    struct Case {
        std::string MerchantTexts::*field;
        MerchantControl control;
        const char* message;
    };
    const Case cases[] = {
        {&MerchantTexts::rjBb, MerchantControl::kRjBb, "请选择软件版本"},
        {&MerchantTexts::ssHy, MerchantControl::kSsHy, "请选择所属行业"},
        {&MerchantTexts::phone, MerchantControl::kPhone, "手机号码不能为空"},
        {&MerchantTexts::gsMc, MerchantControl::kGsMc, "门店名称不能为空"},
        {&MerchantTexts::lxr, MerchantControl::kLxr, "联系人不能为空"},
        {&MerchantTexts::zyJy, MerchantControl::kZyJy, "主要经营不能为空"},
        {&MerchantTexts::shen, MerchantControl::kShen, "请选择所属省"},
        {&MerchantTexts::shi, MerchantControl::kShi, "请选择所属市"},
        {&MerchantTexts::qu, MerchantControl::kQu, "请选择所属区"},
        {&MerchantTexts::mdDz, MerchantControl::kMdDz, "门店地址不能为空"},
    };
    // Filled() alone must pass, or each case below could fail for the wrong reason.
    EXPECT_FALSE(merchant::ValidateMerchant(Filled()).has_value());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        MerchantTexts t = Filled();
        t.*cases[i].field = " \t ";  // blanks count as empty
        // A later blank field never takes precedence.
        if (i + 1 < std::size(cases)) t.*cases[i + 1].field = "";
        const auto failure = merchant::ValidateMerchant(t);
        ASSERT_TRUE(failure.has_value()) << cases[i].message;
        EXPECT_EQ(failure->control, cases[i].control);
        EXPECT_EQ(failure->message, cases[i].message);
    }
    // Nothing else is checked: not the fee, not the links.
    MerchantTexts odd = Filled();
    odd.nf = "much";
    odd.memo = odd.mainUrl = odd.ggUrl = odd.shopUrl = "";
    EXPECT_FALSE(merchant::ValidateMerchant(odd).has_value());
}

// Checks the rule directly and through ValidateMerchant; there the store name is blanked, so a
// valid phone fails at kGsMc and an invalid one at kPhone.
TEST(MerchantRulesTest, ANewMerchantsPhoneIsElevenDigitsBeginningWithOne) {
    struct Case {
        const char* phone;
        bool valid;
    };
    // Covers lengths on both sides of 11, a wrong first digit, a letter, inner spaces, a sign and
    // full-width digits; spaces around a valid phone are trimmed and pass.
    const Case cases[] = {
        {"13800000001", true},   {" 13800000001 ", true},
        {"19912345678", true},   {"1380000000", false},  // 10 digits
        {"138000000012", false},                         // 12 digits
        {"23800000001", false},                          // not a mobile number
        {"1380000000a", false},  {"138 0000 001", false},
        {"-1380000000", false},  {"１３８０００００００１", false},  // full-width digits
        {"12345", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phone);
        EXPECT_EQ(merchant::MerchantPhoneError(c.phone), c.valid ? "" : "手机号码格式不正确");
        MerchantTexts t = Filled();
        t.phone = c.phone;
        t.gsMc = "";  // a later failure must not hide the phone's
        const auto failure = merchant::ValidateMerchant(t);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->control, c.valid ? MerchantControl::kGsMc : MerchantControl::kPhone);
        // An existing merchant's phone is its key and is never held against the save.
        t.gsMc = "店";
        // With false the format check is skipped, so even "12345" passes once the store name is
        // refilled.
        EXPECT_FALSE(merchant::ValidateMerchant(t, false).has_value());
    }
}

// Pins both edit statements character for character: untrimmed values, the quote in O'Neil
// doubled, the fee as quoted text, the ticks as 'Y' and 'N', and only the WHERE phone trimmed.
TEST(MerchantRulesTest, EditStatementsWriteTheBoxesUntrimmedWithQuotesDoubled) {
    const MerchantTexts t = Filled();
    EXPECT_EQ(merchant::MerchantListUpdateSql(t),
              "UPDATE [zaRorudIdodiv].[dbo].[user_list] SET [user_name] = '张三 ', "
              "[mall_name] = ' O''Neil 便利 ', [shen] = '广东省',[shi] = '深圳市', [qu] = "
              "'南山区',[address] = ' 科技园 1 号',[bus_type] = '便利店', [bus_memo] = "
              "'日用品',[chg_time] = getdate(), [bz_memo] = '备注',[nf_money] =' 12.50 ' "
              "WHERE [user_phone] = '13800000001'");
    EXPECT_EQ(merchant::RegInfoUpdateSql(t),
              "UPDATE [qvUserList].[dbo].[reg_info] SET [user_name] = '张三 ', [shen] = "
              "'广东省', [shi] = '深圳市',[qu] = '南山区',[address] = ' 科技园 1 号', "
              "[mall_name] = ' O''Neil 便利 ',[bus_type] = '便利店', [bus_memo] = "
              "'日用品',[chg_time] = getdate(), [main_url] = ' http://a.example ', "
              "[gg_ty_yn] = 'Y',[gg_url] = 'http://gg.example',[shop_url_to_yn] = "
              "'N',[shop_url] = 'http://shop.example' WHERE [user_phone] ='13800000001'");
    // The select trims before quoting, so " 1'3 " becomes '1''3'.
    EXPECT_EQ(merchant::MerchantListSelectSql(" 1'3 "),
              "SELECT TOP 1 nf_money,bz_memo FROM [zaRorudIdodiv].[dbo].[user_list]  where "
              "user_phone='1''3'");
}

// Parses the JSON to check each value, then scans the raw text for the order, because
// nlohmann::json keeps keys sorted rather than in the order they were written.
TEST(MerchantRulesTest, RegistrationCarriesTrimmedValuesInOrder) {
    service::PartnerSession session;
    session.fwq_ip = "127.0.0.2";
    session.token = "tok";
    session.oem_yn = "N";
    session.user_phone = "13900001880";
    // With allow_exceptions false, a malformed text parses to a discarded value that is_object
    // rejects, instead of throwing.
    const nlohmann::json j =
        nlohmann::json::parse(merchant::RegistrationJson(Filled(), session), nullptr, false);
    ASSERT_TRUE(j.is_object());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"USER_IP", "127.0.0.2"},
        {"TOKEN", "tok"},
        {"OEM_YN", "N"},
        {"USER_PHONE", "13800000001"},
        {"USER_NAME", "张三"},
        {"SHEN", "广东省"},
        {"SHI", "深圳市"},
        {"QU", "南山区"},
        {"ADDRESS", "科技园 1 号"},
        {"MALL_NAME", "O'Neil 便利"},
        {"BUS_TYPE", "便利店"},
        {"BUS_MEMO", "日用品"},
        {"PARTNER_PHONE", "13900001880"},
        {"FY_MONEY", "12.50"},
        {"MAIN_URL", "http://a.example"},
        {"GG_TY_YN", "Y"},
        {"GG_URL", "http://gg.example"},
        {"SHOP_URL_TO_YN", "N"},
        {"SHOP_URL", "http://shop.example"},
        {"MEMO", ""},
    };
    // Twenty keys are expected, so the size check rules out any extra key.
    ASSERT_EQ(j.size(), expected.size());
    // nlohmann sorts keys; the order is read from the text itself.
    const std::string text = merchant::RegistrationJson(Filled(), session);
    std::size_t at = 0;
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(j.at(key), value) << key;
        // Each key is searched from the previous key's position, so a key written earlier than
        // expected is not found and fails the order.
        const std::size_t found = text.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " out of order";
        at = found;
    }
    // The writer must put the whole object on one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

// The version must match exactly apart from letter case: a trailing space or an empty version
// gives no method.
TEST(MerchantRulesTest, VersionAndReplyTexts) {
    EXPECT_EQ(merchant::RegistrationMethod("餐饮"), "QV_CY_USER_REG");
    EXPECT_EQ(merchant::RegistrationMethod("零售"), "QV_SELL_USER_REG");
    EXPECT_FALSE(merchant::RegistrationMethod("零售 ").has_value());
    EXPECT_FALSE(merchant::RegistrationMethod("").has_value());

    struct Case {
        bool posted;
        const char* reply;
        const char* shown;
    };
    // Cases: a failed POST shows its own text; JSON replies show their trimmed msg, an empty text
    // without one, and a numeric msg as digits; a reply that is not JSON is shown as it came.
    const Case cases[] = {
        {false, "无法连接服务器 127.0.0.2:1880（连接被拒绝）",
         "无法连接服务器 127.0.0.2:1880（连接被拒绝）"},
        {true, R"({"result":"fail","msg":"  该手机号码已注册 "})", "该手机号码已注册"},
        {true, R"({"result":"sucess","msg":"注册成功"})", "注册成功"},
        {true, R"({"result":"sucess"})", ""},
        {true, R"({"msg":12})", "12"},
        {true, "<html>bad gateway</html>", "<html>bad gateway</html>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(merchant::RegistrationReplyMessage(c.posted, c.reply), c.shown) << c.reply;
    // A reply nested past the parser's limit is named, never shown whole.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // 300 opening brackets go past the 256 levels that the expected message names.
    EXPECT_EQ(merchant::RegistrationReplyMessage(true, deep), "服务器的应答嵌套超过 256 层");
}

// The recording executor answers each call from the case's results in turn; at() throws on a call
// past the list, so an extra statement fails the test.
TEST(MerchantRulesTest, EditPathSendsTheSecondStatementOnlyAfterTheFirst) {
    struct Call {
        std::string url, sql;
    };
    struct Case {
        std::string server;
        std::vector<std::string> results;  // what each statement answers
        std::size_t calls;
        std::string shown;
    };
    // The first case also shows the server trimmed and "SUCESS" taken as success in upper case.
    const Case cases[] = {
        {" 127.0.0.3 ", {"SUCESS", "sucess"}, 2, "修改成功"},
        {"127.0.0.3", {"{\"result\":\"fail\"}"}, 1, "{\"result\":\"fail\"}"},
        // Half landed: the steps are named, not a plain failure.
        {"127.0.0.3",
         {"sucess", "执行失败"},
         2,
         "第 1 步（商户列表）已保存；第 2 步（商户注册信息）失败：执行失败"},
        // An address that would take the token elsewhere, or none: nothing is written.
        {"evil.example/x?", {}, 0, "商户服务器地址不正确"},
        {"a@b", {}, 0, "商户服务器地址不正确"},
        {"  ", {}, 0, "商户服务器地址不正确"},
    };
    for (const Case& c : cases) {
        std::vector<Call> calls;
        const std::string shown =
            merchant::SaveMerchantChanges(Filled(), c.server, "http://central:1880/qvRegApi.asq",
                                          [&](const std::string& url, const std::string& sql) {
                                              calls.push_back({url, sql});
                                              return c.results.at(calls.size() - 1);
                                          })
                .text;
        EXPECT_EQ(shown, c.shown) << c.server;
        ASSERT_EQ(calls.size(), c.calls) << c.server;
        if (c.calls >= 1) {
            // Step 1 always goes to the central URL passed in, never to the merchant's server.
            EXPECT_EQ(calls[0].url, "http://central:1880/qvRegApi.asq");
            EXPECT_EQ(calls[0].sql, merchant::MerchantListUpdateSql(Filled()));
        }
        if (c.calls == 2) {
            // Step 2's URL is built from the trimmed merchant server, on port 1880.
            EXPECT_EQ(calls[1].url, "http://127.0.0.3:1880/qvRegApi.asq");
            EXPECT_EQ(calls[1].sql, merchant::RegInfoUpdateSql(Filled()));
        }
    }
}

// The fake poster counts calls and records the method and URL; after one good registration, an
// unknown version and a bad server address must both return without posting, so posts stays at 1.
TEST(MerchantRulesTest, AddPathPostsToThePartnersServer) {
    service::PartnerSession session;
    session.fwq_ip = "127.0.0.2";
    int posts = 0;
    std::string method, url;
    auto post = [&](const std::string& m, const std::string& u, const std::string&,
                    std::string& reply) {
        ++posts;
        method = m;
        url = u;
        reply = R"({"result":"sucess","msg":"注册成功"})";
        return true;
    };
    MerchantTexts t = Filled();
    t.rjBb = "餐饮";
    EXPECT_EQ(merchant::RegisterMerchant(t, session, post), "注册成功");
    EXPECT_EQ(method, "QV_CY_USER_REG");
    EXPECT_EQ(url, "http://127.0.0.2:1880/qvRegApi.asq");

    t.rjBb = "外卖";
    EXPECT_EQ(merchant::RegisterMerchant(t, session, post), "软件版本不正确");
    // The '/' and '#' take this address out of the plain-host set.
    session.fwq_ip = "127.0.0.2/x#";
    EXPECT_EQ(merchant::RegisterMerchant(Filled(), session, post), "商户服务器地址不正确");
    EXPECT_EQ(posts, 1);
}

// Covers the level words in mixed case and the nested area statements, with parent texts trimmed
// and quotes doubled.
TEST(MerchantRulesTest, AreaStatements) {
    using merchant::AreaLevel;
    EXPECT_EQ(merchant::AreaLevelOf("sheng"), AreaLevel::kProvince);
    EXPECT_EQ(merchant::AreaLevelOf("Shi"), AreaLevel::kCity);
    EXPECT_EQ(merchant::AreaLevelOf("QU"), AreaLevel::kDistrict);
    EXPECT_FALSE(merchant::AreaLevelOf("XIAN").has_value());

    // The expected statements are built from these two prefixes, so each case shows only its
    // filters and how deep they nest.
    const std::string select = "SELECT [name] FROM [zaRorudIdodiv].[dbo].[area] where ";
    const std::string sub = "(select top 1 id FROM [zaRorudIdodiv].[dbo].[area] where ";
    struct Case {
        AreaLevel level;
        const char* province;
        const char* city;
        std::optional<std::string> sql;
    };
    const Case cases[] = {
        {AreaLevel::kProvince, "", "", select + "level_type = 1"},
        // A municipality: the city is looked up among the province's own.
        {AreaLevel::kCity, " 天津市 ", "",
         select + "level_type = 2 and pid = " + sub + "level_type = 1 and name = '天津市')"},
        {AreaLevel::kDistrict, "天津市", " 市辖区 ",
         select + "level_type = 3 and pid = " + sub + "level_type = 2 and name = '市辖区' and " +
             "pid = " + sub + "level_type = 1 and name = '天津市'))"},
        // A city name repeated in another province is told apart by the province.
        {AreaLevel::kDistrict, "吉林省", "吉林市",
         select + "level_type = 3 and pid = " + sub + "level_type = 2 and name = '吉林市' and " +
             "pid = " + sub + "level_type = 1 and name = '吉林省'))"},
        {AreaLevel::kDistrict, "O'Hare", "Bob's",
         select + "level_type = 3 and pid = " + sub + "level_type = 2 and name = 'Bob''s' and " +
             "pid = " + sub + "level_type = 1 and name = 'O''Hare'))"},
        // Without the parents a level needs, nothing is asked.
        {AreaLevel::kCity, " ", "深圳市", std::nullopt},
        {AreaLevel::kDistrict, "广东省", "", std::nullopt},
        {AreaLevel::kDistrict, "", "深圳市", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.province) + "/" + c.city);
        EXPECT_EQ(merchant::AreaListSql(c.level, c.province, c.city), c.sql);
    }
}

}  // namespace
