// Each operation through the tool's own service client against a world served on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cloudsim/cloudsim_fixture.h"
#include "cloudsim/sqlite_db.h"
#include "cloudsim/tests/world_test.h"
#include "platform/client_dataset.h"
#include "service/data_set_fetch.h"
#include "service/file_upload.h"
#include "service/http_post.h"
#include "service/json_text.h"
#include "service/partner_login.h"
#include "service/remote_sql.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "service/text.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"

namespace cloudsim {
namespace {

namespace fs = std::filesystem;
using service::SqlLiteral;

constexpr const char* kMerchantColumns =
    "db_name,user_ip,partner_name,partner_phone,bz_memo,last_login_time,creat_time,nf_money,"
    "address,mall_name,user_name,user_phone,soft_bb";

// Returns the "msg" member of a JSON reply, so assertions compare only the service's message text.
// If the reply does not parse (parse is called with exceptions off, which yields a discarded
// value) or it is not an object with "msg", the whole reply is returned, so substring checks still
// see the raw text.
std::string Msg(const std::string& reply) {
    auto j = nlohmann::json::parse(reply, nullptr, false);
    return j.is_object() && j.contains("msg") ? j["msg"].get<std::string>() : reply;
}

// Fixture over WorldTest. Its helpers are static and reach the shared world_ for the data
// directory, the demo logins and the server addresses, so every test runs against the same
// loopback world.
class CloudsimServiceTest : public WorldTest {
protected:
    // Builds the merchant-list SELECT over v_user_list for rows where the phone is the partner or
    // the parent partner. isnull turns a missing p_user_phone into an empty string, so such rows
    // fall to the first test only. Every caller value goes through SqlLiteral, so quotes and
    // keywords stay inside a literal. An empty search adds no filter; search "O'Neil" adds three
    // LIKE tests against the literal of "%O'Neil%".
    static std::string MerchantListSql(const std::string& partner, const std::string& search) {
        std::string sql = std::string("select ") + kMerchantColumns +
                          " from [zaRorudIdodiv].[dbo].[v_user_list]  where ([partner_phone] = " +
                          SqlLiteral(partner) +
                          " or isnull([p_user_phone],'')=" + SqlLiteral(partner) + ")";
        if (!search.empty()) {
            const std::string like = SqlLiteral("%" + search + "%");
            sql += " and (user_phone like " + like + " or user_name like " + like +
                   " or mall_name like " + like + ")";
        }
        return sql;
    }

    // Runs FetchDataSet with "jwGetCds" as the phone and returns the message the service reported,
    // "sucess" when rows came back. With fy "Y", page and size select a slice ordered by
    // creat_time desc. With "N", the order argument is getdate(), and the tests below get the
    // whole result despite size "1", with no TR column.
    static std::string Fetch(const std::string& url, const std::string& sql,
                             platform::ClientDataSet& ds, const std::string& fy = "N",
                             const std::string& page = "1", const std::string& size = "1") {
        std::string msg;
        service::FetchDataSet("jwGetCds", url, sql, ds, fy, page, size,
                              fy == "Y" ? "creat_time desc" : "getdate()", msg);
        return msg;
    }

    // Reads the central SQLite file directly, bypassing the service, to get expected values.
    // Returns column 0 of the first row, so callers pass single-value queries such as count(*).
    static std::int64_t CentralCount(const std::string& sql) {
        Database db(world_->DataDir() / "central" / "zaRorudIdodiv.db");
        Statement s = db.Prepare(sql);
        s.Step();
        return s.Int(0);
    }

    // A merchant of the partner: phone, server, database name.
    static std::vector<std::string> PartnerMerchant() {
        Database db(world_->DataDir() / "central" / "zaRorudIdodiv.db");
        // ORDER BY with LIMIT 1 makes the pick stable: the partner's merchant with the lowest
        // phone. Index 0 is the phone, 1 the server address and 2 the database name, as later
        // tests use them.
        Statement s = db.Prepare(
            "SELECT user_phone, user_ip, db_name FROM user_list WHERE partner_phone = ?1 "
            "ORDER BY user_phone LIMIT 1");
        s.Bind(1, world_->Login("partner").phone);
        EXPECT_TRUE(s.Step());
        return {s.Text(0), s.Text(1), s.Text(2)};
    }

    // Asks the partner's own server, through GET_USER_TOKEN, for a token that acts for the given
    // merchant. The call is made under the partner's phone. The reply's result must read "sucess".
    // If the reply has no token, an empty string comes back and the failed expectation is
    // recorded.
    static std::string UserToken(const service::PartnerSession& s, const std::string& merchant) {
        std::string reply;
        EXPECT_TRUE(service::PostServiceRequest(
            s.user_phone, "1001",
            service::JsonObjectWriter(service::JsonEscape::kPlain).Add("PHONE_NO", merchant).Text(),
            "GET_USER_TOKEN", service::CloudRegistrationUrl(s.fwq_ip), service::kClientFrom,
            reply));
        auto j = nlohmann::json::parse(reply, nullptr, false);
        EXPECT_EQ(j.value("result", ""), "sucess") << reply;
        return j.value("token", "");
    }
};

// Each login returns a new 64-character token. The operator is the partner's parent, and the
// partner is the sub-partner's parent.
TEST_F(CloudsimServiceTest, LoginFillsTheSessionAndRefusesWrongPasswords) {
    const service::PartnerSession s = LoginAs("partner");
    EXPECT_EQ(s.user_phone, world_->Login("partner").phone);
    EXPECT_EQ(s.p_user_phone, world_->OperatorPhone());
    EXPECT_EQ(s.fwq_ip, world_->ServerAddresses().front());
    EXPECT_EQ(s.can_add_mall, "Y");
    EXPECT_EQ(s.token.size(), 64u);
    EXPECT_NE(LoginAs("partner").token, s.token);  // a fresh token per login
    EXPECT_EQ(LoginAs("operator").user_phone, world_->OperatorPhone());
    EXPECT_EQ(LoginAs("subpartner").p_user_phone, s.user_phone);

    // Neither password is the partner's, so both must be refused without filling the output
    // session.
    for (const char* password : {"wrong", "partner@1880"}) {
        service::PartnerSession other;
        auto outcome = service::PartnerLogin(s.user_phone, password, other);
        EXPECT_EQ(outcome.status, service::LoginStatus::kRefused);
        EXPECT_EQ(outcome.message, "手机号码或密码错误");
        EXPECT_TRUE(other.token.empty());
    }
    service::PartnerSession nobody;
    // An unknown phone gets the same message as a wrong password, so the reply does not tell the
    // two cases apart.
    EXPECT_EQ(service::PartnerLogin("19999999999", "x", nobody).message, "手机号码或密码错误");
}

TEST_F(CloudsimServiceTest, MerchantPagesCarryTotalsAndFollowTheOrdering) {
    const service::PartnerSession s = LoginAs("partner");
    // Expected total counted straight from the central view, with the same owner test as
    // MerchantListSql.
    const std::int64_t expected =
        CentralCount("SELECT count(*) FROM v_user_list WHERE partner_phone = '" + s.user_phone +
                     "' OR p_user_phone = '" + s.user_phone + "'");
    // More than ten rows are needed so that a second page of ten exists.
    ASSERT_GT(expected, 10);
    platform::ClientDataSet page1, page2;
    ASSERT_EQ(
        Fetch(service::DataServiceUrl(), MerchantListSql(s.user_phone, ""), page1, "Y", "1", "10"),
        "sucess");
    ASSERT_EQ(page1.RecordCount(), 10);
    page1.First();
    EXPECT_EQ(page1.FieldByName("TR").AsInteger(), expected);
    // TP is the page count rounded up. For example, 23 rows give (23 + 9) / 10 = 3 pages.
    EXPECT_EQ(page1.FieldByName("TP").AsInteger(), (expected + 9) / 10);
    ASSERT_EQ(
        Fetch(service::DataServiceUrl(), MerchantListSql(s.user_phone, ""), page2, "Y", "2", "10"),
        "sucess");
    // Compares the last row of page 1 with the first row of page 2: times must not rise, and the
    // phones differ, so the pages neither overlap at the seam nor run out of order.
    page1.Last();
    page2.First();
    // Newest first, and the second page goes on where the first stopped.
    EXPECT_GE(page1.FieldByName("creat_time").AsDateTime(),
              page2.FieldByName("creat_time").AsDateTime());
    EXPECT_NE(page1.FieldByName("user_phone").AsString(),
              page2.FieldByName("user_phone").AsString());

    platform::ClientDataSet all;
    ASSERT_EQ(Fetch(service::DataServiceUrl(), MerchantListSql(s.user_phone, ""), all), "sucess");
    EXPECT_EQ(all.RecordCount(), expected);
    // An unpaged fetch carries no total columns, yet it still has the view's columns.
    EXPECT_EQ(all.FindField("TR"), nullptr);
    EXPECT_FALSE(all.FieldByName("partner_name").AsString().empty());
}

TEST_F(CloudsimServiceTest, SearchTextsWithQuotesAndKeywordsFindNothingTheyShouldNot) {
    const service::PartnerSession s = LoginAs("subpartner");
    // Each text goes into the search argument. The fetch must still succeed and match nothing,
    // which shows the text was searched as a plain literal and not run as SQL.
    for (const char* text : {"' or '1'='1", "x') or 1=1 --", "'; update user_list set x=1; --",
                             "]) union select * from [zaRorudIdodiv].[dbo].[partner_info] --"}) {
        SCOPED_TRACE(text);
        platform::ClientDataSet ds;
        ASSERT_EQ(Fetch(service::DataServiceUrl(), MerchantListSql(s.user_phone, text), ds),
                  "sucess");
        EXPECT_EQ(ds.RecordCount(), 0);
    }
    // The sub-partner sees its own merchants only, never the partner's.
    platform::ClientDataSet mine;
    ASSERT_EQ(Fetch(service::DataServiceUrl(), MerchantListSql(s.user_phone, ""), mine), "sucess");
    ASSERT_GT(mine.RecordCount(), 0);
    // Every row returned to the sub-partner must carry its own phone as partner_phone.
    for (mine.First(); !mine.Eof(); mine.Next())
        EXPECT_EQ(mine.FieldByName("partner_phone").AsString(), s.user_phone);
}

TEST_F(CloudsimServiceTest, DataServiceTakesOnlySelects) {
    platform::ClientDataSet ds;
    ASSERT_EQ(Fetch(service::DataServiceUrl(),
                    "SELECT [name] FROM [zaRorudIdodiv].[dbo].[area] where level_type = 1", ds),
              "sucess");
    // 31 rows of level_type 1 in the demo world's area table; the later checks rely on this count.
    EXPECT_EQ(ds.RecordCount(), 31);
    for (const char* sql :
         {"UPDATE [zaRorudIdodiv].[dbo].[area] SET name = 'x'",
          "SELECT 1; DELETE FROM [zaRorudIdodiv].[dbo].[area]",
          "SELECT * FROM [auth].[dbo].[partner_password]", "SELECT * FROM partner_password",
          "WITH x AS (SELECT 1) DELETE FROM area",
          // a value too large to build, and a statement that would run for hours
          "SELECT randomblob(100000000)",
          "SELECT count(*) FROM [zaRorudIdodiv].[dbo].[area] a, [zaRorudIdodiv].[dbo].[area] b, "
          "[zaRorudIdodiv].[dbo].[area] c"}) {
        SCOPED_TRACE(sql);
        // rfind with position 0 tests for a prefix: each statement must be turned away with the
        // HTTP 400 message, whether it writes, chains statements, reads the password table, or
        // would build a huge value or run too long.
        EXPECT_EQ(Fetch(service::DataServiceUrl(), sql, ds).rfind("服务器答复 HTTP 400：", 0), 0u);
        // A refused fetch leaves the data set as it was, so the 31 rows from the first fetch are
        // still there.
        EXPECT_EQ(ds.RecordCount(), 31);  // the data set keeps what it held
    }
    // Checked in the file itself: the refused UPDATE changed no row.
    EXPECT_EQ(CentralCount("SELECT count(*) FROM area WHERE name = 'x'"), 0);
}

TEST_F(CloudsimServiceTest, RegionListsFollowTheParentName) {
    platform::ClientDataSet ds;
    // The subquery takes the id of the province named by the literal, and level_type 2 picks its
    // child regions.
    ASSERT_EQ(Fetch(service::DataServiceUrl(),
                    "SELECT [name] FROM [zaRorudIdodiv].[dbo].[area] where  level_type = 2 and "
                    "pid = (select top 1 id FROM  [zaRorudIdodiv].[dbo].[area] where name = " +
                        SqlLiteral("广东省") + ")",
                    ds),
              "sucess");
    EXPECT_EQ(ds.RecordCount(), 21);
    bool shenzhen = false;
    // Or-accumulates over all rows, so the city may be at any position in the result.
    for (ds.First(); !ds.Eof(); ds.Next())
        shenzhen |= ds.FieldByName("name").AsString() == "深圳市";
    EXPECT_TRUE(shenzhen);
}

TEST_F(CloudsimServiceTest, RemoteStatementsNeedAValidTokenAndTheRightTables) {
    const service::PartnerSession s = LoginAs("partner");
    const auto merchant = PartnerMerchant();
    // The memo holds a quote and non-ASCII text to test that SqlLiteral carries both to the
    // central database.
    const std::string update =
        "UPDATE [zaRorudIdodiv].[dbo].[user_list] SET [bz_memo] = " + SqlLiteral("O'Brien 备注") +
        ",[chg_time] = getdate() WHERE [user_phone] = " + SqlLiteral(merchant[0]);
    std::string result;
    service::ExecRemoteSql(s.token, service::RegistrationServiceUrl(), update, result);
    EXPECT_EQ(result, "sucess");
    // The doubled quote in this local query matches a stored single quote, so exactly one row
    // holding the text shows it arrived intact.
    EXPECT_EQ(CentralCount("SELECT count(*) FROM user_list WHERE bz_memo = 'O''Brien 备注'"), 1);

    // A refusal case: token, endpoint, statement, and a fragment the reply's message must contain.
    struct Refused {
        std::string token, url, sql, msgPart;
    };
    // Cases in order: a wrong token and an empty token; a SELECT and a DELETE, which are neither
    // UPDATE nor INSERT; an UPDATE of partner_info; the valid update with a second statement
    // chained on; and a partner token writing a merchant database on a merchant server.
    const Refused refused[] = {
        {"0000", service::RegistrationServiceUrl(), update, "TOKEN无效"},
        {"", service::RegistrationServiceUrl(), update, "TOKEN无效"},
        {s.token, service::RegistrationServiceUrl(),
         "SELECT * FROM [zaRorudIdodiv].[dbo].[user_list]", "只能执行UPDATE或INSERT"},
        {s.token, service::RegistrationServiceUrl(),
         "DELETE FROM [zaRorudIdodiv].[dbo].[user_list]", "只能执行UPDATE或INSERT"},
        {s.token, service::RegistrationServiceUrl(),
         "UPDATE [zaRorudIdodiv].[dbo].[partner_info] SET can_reg_user_num = 99999", "执行失败"},
        {s.token, service::RegistrationServiceUrl(), update + "; DELETE FROM user_list",
         "一条语句"},
        {s.token, service::CloudRegistrationUrl(merchant[1]),
         "UPDATE " + merchant[2] +
             ".[dbo].[user_info] SET [user_psw] = '1' WHERE [user_id] = '1001'",
         "执行失败"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.sql);
        service::ExecRemoteSql(r.token, r.url, r.sql, result);
        EXPECT_NE(result, "sucess");
        // Msg strips the JSON wrapper so the fragment is searched in the message text.
        EXPECT_NE(Msg(result).find(r.msgPart), std::string::npos) << result;
    }
    // The partner_info UPDATE must not have reached the table.
    EXPECT_EQ(CentralCount("SELECT count(*) FROM partner_info WHERE can_reg_user_num = 99999"), 0);
}

TEST_F(CloudsimServiceTest, RegistrationCreatesTheMerchantWithinTheQuota) {
    const service::PartnerSession s = LoginAs("partner");
    // Builds the registration body for a phone and token. The store name holds a quote, which the
    // search below relies on.
    auto request = [&](const std::string& phone, const std::string& token) {
        return service::JsonObjectWriter(service::JsonEscape::kPlain)
            .Add("USER_IP", s.fwq_ip)
            .Add("TOKEN", token)
            .Add("OEM_YN", s.oem_yn)
            .Add("USER_PHONE", phone)
            .Add("USER_NAME", "赵六")
            .Add("SHEN", "广东省")
            .Add("SHI", "深圳市")
            .Add("QU", "南山区")
            .Add("ADDRESS", "科技园1号")
            .Add("MALL_NAME", "O'Neil 便利店")
            .Add("BUS_TYPE", "便利店")
            .Add("BUS_MEMO", "百货")
            .Add("PARTNER_PHONE", s.user_phone)
            .Add("FY_MONEY", "980")
            .Add("MAIN_URL", s.main_url)
            .Add("GG_TY_YN", "N")
            .Add("GG_URL", "")
            .Add("SHOP_URL_TO_YN", "Y")
            .Add("SHOP_URL", "")
            .Add("MEMO", "")
            .Text();
    };
    // Posts QV_SELL_USER_REG to the partner's own server and returns only the message text.
    auto reg = [&](const std::string& phone, const std::string& token) {
        std::string reply;
        EXPECT_TRUE(service::PostServiceRequest(
            s.user_phone, "1001", request(phone, token), "QV_SELL_USER_REG",
            service::CloudRegistrationUrl(s.fwq_ip), service::kClientFrom, reply));
        return Msg(reply);
    };
    // The partner's remaining registration quota, read before registering.
    const std::int64_t quota = CentralCount(
        "SELECT can_reg_user_num FROM partner_info WHERE user_phone = '" + s.user_phone + "'");
    // Order matters: the first registration succeeds, the same phone is then refused as already
    // registered, and a bad token is refused. Only the first uses the quota, so the count falls by
    // exactly one.
    EXPECT_EQ(reg("13012345678", s.token), "注册成功");
    EXPECT_EQ(reg("13012345678", s.token), "该手机号码已注册");
    EXPECT_NE(reg("13012345679", "bad").find("TOKEN无效"), std::string::npos);
    EXPECT_EQ(CentralCount("SELECT can_reg_user_num FROM partner_info WHERE user_phone = '" +
                           s.user_phone + "'"),
              quota - 1);

    // In the merchant list; its registration record readable through the central service.
    platform::ClientDataSet ds;
    // Searching with the quoted store name finds exactly the newly registered merchant.
    ASSERT_EQ(Fetch(service::DataServiceUrl(), MerchantListSql(s.user_phone, "O'Neil"), ds),
              "sucess");
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.FieldByName("user_ip").AsString(), s.fwq_ip);
    const std::string dbName = ds.FieldByName("db_name").AsString();
    // The database name must pass IsSafeSqlName before it is concatenated unquoted into the
    // mall_info query below.
    EXPECT_TRUE(service::IsSafeSqlName(dbName));
    // The registration record is read from qvUserList through the central data service, and the
    // flag sent as "Y" is checked.
    ASSERT_EQ(
        Fetch(service::DataServiceUrl(),
              "SELECT TOP 1 bus_type,user_phone,mall_name,[shop_url_to_yn],[oem_yn],[user_type] "
              "FROM [qvUserList].[dbo].[reg_info] where user_phone=" +
                  SqlLiteral("13012345678"),
              ds),
        "sucess");
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.FieldByName("shop_url_to_yn").AsString(), "Y");
    // The first store and the administrator account.
    ASSERT_EQ(
        Fetch(service::CloudDataUrl(s.fwq_ip),
              "SELECT  [mall_id], [mall_name], [fy_money], [stop_time],[zb_xf_yn], [state] FROM " +
                  dbName + ".[dbo].[mall_info]",
              ds),
        "sucess");
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.FieldByName("mall_id").AsString(), "00010001");
    EXPECT_EQ(ds.FieldByName("fy_money").DataType(), platform::FieldType::kCurrency);
    EXPECT_EQ(ds.FieldByName("stop_time").DataType(), platform::FieldType::kDateTime);
}

TEST_F(CloudsimServiceTest, StoreWindowOperationsUseTheMerchantToken) {
    const service::PartnerSession s = LoginAs("partner");
    const auto merchant = PartnerMerchant();
    // A merchant token from the partner's session; its 64-character length is checked before use.
    const std::string token = UserToken(s, merchant[0]);
    ASSERT_EQ(token.size(), 64u);
    const std::string regUrl = service::CloudRegistrationUrl(merchant[1]);

    // Posts MALL_MANGER to the merchant's store service with the merchant token, the given
    // operation, store id and fee, and returns the message text.
    auto mallRequest = [&](const std::string& oper, const std::string& id, const std::string& fee) {
        std::string reply;
        service::JsonObjectWriter w(service::JsonEscape::kPlain);
        w.Add("TOKEN", token)
            .Add("OPER", oper)
            .Add("AREA_ID", "0001")
            .Add("CLS_ID", "0001")
            .Add("MALL_ID", id)
            .Add("MALL_NAME", "二号店")
            .Add("DC_PRICE_WAY", "档案进价")
            .Add("CHG_USER_ID", "1001")
            .Add("STATE", "正常")
            .Add("NF_MONEY", fee)
            .Add("STOP_TIME", "2031-01-02 03:04:05");
        EXPECT_TRUE(service::PostServiceRequest(merchant[0], "1001", w.Text(), "MALL_MANGER",
                                                service::StoreServiceUrl(merchant[1]),
                                                service::kClientFrom, reply));
        return Msg(reply);
    };
    // Add, add again, edit, then edit an unknown id: a duplicate add is refused, and an edit needs
    // an existing store.
    EXPECT_EQ(mallRequest("PARTNER_ADD", "00019999", "36.5"), "新增门店成功");
    EXPECT_EQ(mallRequest("PARTNER_ADD", "00019999", "36.5"), "门店编码已存在");
    EXPECT_EQ(mallRequest("PARTNER_EDIT", "00019999", "100"), "修改门店成功");
    EXPECT_EQ(mallRequest("PARTNER_EDIT", "00018888", "100"), "门店不存在");
    platform::ClientDataSet ds;
    std::string msg;
    service::FetchDataSet(merchant[0], service::CloudDataUrl(merchant[1]),
                          "SELECT [fy_money], [stop_time] FROM " + merchant[2] +
                              ".[dbo].[mall_info] where mall_id = '00019999'",
                          ds, "N", "1", "1", "getdate()", msg);
    ASSERT_EQ(msg, "sucess");
    ASSERT_EQ(ds.RecordCount(), 1);
    // The edited fee reads back as currency 100, not the 36.5 it was added with.
    EXPECT_EQ(ds.FieldByName("fy_money").AsCurrency().ToDouble(), 100.0);

    // Password reset and the payment-account sequence of the store window.
    const std::string db = merchant[2];
    // Run in this order because the two UPDATEs target the account row the INSERT creates. The
    // last statement writes a doubled quote inside app_secret.
    const std::string statements[] = {
        "UPDATE " + db + ".[dbo].[user_info] SET [user_psw]  = '1234' WHERE [user_id] = '1001'",
        "insert into " + db +
            ".[dbo].[online_skzh_info] ([zh_name], [mall_id],[creat_person],"
            "[creat_time]) VALUES ('付呗','00019999','陈建华',getdate())",
        "UPDATE " + db +
            ".[dbo].[online_skzh_info] SET [chg_time] = getdate() , [chg_person] = "
            "'陈建华', [chg_person_phone] = '1',mr_mark='否',t_from='电脑端' WHERE  [mall_id] = "
            "'00019999'",
        "UPDATE " + db +
            ".[dbo].[online_skzh_info] SET [app_id] = 'a', [app_secret] = 's''q', "
            "[app_mall_id] = 'm',[zh_user_name]='n',[zh_user_phone]='p', [user_memo] = '', "
            "[chg_time] = getdate() , [chg_person] = '陈建华', [chg_person_phone] = '1',"
            "mr_mark='是',t_from='电脑端' WHERE [zh_name] ='付呗' and [mall_id] = '00019999'",
    };
    // Each statement runs through the merchant's registration endpoint with the merchant token,
    // and each must succeed.
    for (const std::string& sql : statements) {
        std::string result;
        service::ExecRemoteSql(token, regUrl, sql, result);
        EXPECT_EQ(result, "sucess") << sql;
    }
    service::FetchDataSet(
        merchant[0], service::CloudDataUrl(merchant[1]),
        "SELECT [zh_user_name],[zh_user_phone],[app_id], [app_secret],[app_mall_id],"
        "[user_memo] FROM " +
            db + ".dbo.online_skzh_info where [zh_name]=" + SqlLiteral("付呗") +
            " and [mall_id]=" + SqlLiteral("00019999"),
        ds, "N", "1", "1", "getdate()", msg);
    ASSERT_EQ(msg, "sucess");
    ASSERT_EQ(ds.RecordCount(), 1);
    // The stored secret holds one quote, so the doubled quote was read as an escape.
    EXPECT_EQ(ds.FieldByName("app_secret").AsString(), "s'q");

    // The merchant token reaches that merchant's database only.
    std::string result;
    // The merchant token may not write qvUserList.reg_info on its own server.
    service::ExecRemoteSql(token, regUrl,
                           "UPDATE [qvUserList].[dbo].[reg_info] SET [user_name] = 'x'", result);
    EXPECT_NE(result, "sucess");
    // Another partner's merchant is out of reach.
    const service::PartnerSession sub = LoginAs("subpartner");
    std::string reply;
    // The sub-partner asks for a token for the partner's merchant and must be refused.
    service::PostServiceRequest(sub.user_phone, "1001", "{\"PHONE_NO\":\"" + merchant[0] + "\"}",
                                "GET_USER_TOKEN", service::CloudRegistrationUrl(sub.fwq_ip),
                                service::kClientFrom, reply);
    EXPECT_EQ(Msg(reply), "无权操作该商户");
}

TEST_F(CloudsimServiceTest, MerchantTokensGoToTheOwnerOrItsParentAndReachOneDatabase) {
    // phone, server, database and partner of every demo merchant (an hour old at least;
    // merchants other tests register are new).
    std::vector<std::vector<std::string>> merchants;
    {
        Database db(world_->DataDir() / "central" / "zaRorudIdodiv.db");
        // Picks merchants whose creat_time is more than 30 minutes before getdate(), so merchants
        // registered by other tests in this run are left out. Index 3 is the owning partner's
        // phone.
        Statement s = db.Prepare(
            "SELECT user_phone, user_ip, db_name, partner_phone FROM user_list WHERE creat_time < "
            "datetime(getdate(), '-30 minutes') ORDER BY user_phone");
        while (s.Step())
            merchants.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3)});
    }
    // Filters the demo merchants by owning partner phone (m[3]).
    auto ownedBy = [&](const std::string& role) {
        std::vector<std::vector<std::string>> owned;
        for (const auto& m : merchants)
            if (m[3] == world_->Login(role).phone) owned.push_back(m);
        return owned;
    };
    const auto partnerOwn = ownedBy("partner");
    const auto subOwn = ownedBy("subpartner");
    // Two partner merchants are needed for the cross-database case below.
    ASSERT_GE(partnerOwn.size(), 2u);
    ASSERT_FALSE(subOwn.empty());

    // The owner and the owner's parent partner get a token; nobody else.
    const service::PartnerSession partner = LoginAs("partner");
    const service::PartnerSession sub = LoginAs("subpartner");
    // The partner is the sub-partner's parent, so it gets a token for the sub-partner's merchant.
    EXPECT_EQ(UserToken(partner, subOwn[0][0]).size(), 64u);
    std::string reply;
    // This phone is asked for as a merchant that is not in the list, and the reply says no such
    // merchant exists.
    service::PostServiceRequest(sub.user_phone, "1001",
                                service::JsonObjectWriter(service::JsonEscape::kPlain)
                                    .Add("PHONE_NO", "13000000000")
                                    .Text(),
                                "GET_USER_TOKEN", service::CloudRegistrationUrl(sub.fwq_ip),
                                service::kClientFrom, reply);
    EXPECT_EQ(Msg(reply), "商户不存在");

    // A merchant token writes its own database only, and only on its own server.
    const std::string token = UserToken(partner, partnerOwn[0][0]);
    const auto& other = partnerOwn[1];
    // The two merchants must share a server, so the failure below comes from the database check
    // and not from the server check.
    ASSERT_EQ(other[1], partnerOwn[0][1]);
    std::string result;
    service::ExecRemoteSql(
        token, service::CloudRegistrationUrl(other[1]),
        "UPDATE " + other[2] + ".[dbo].[user_info] SET [user_psw] = 'x' WHERE [user_id] = '1001'",
        result);
    EXPECT_NE(Msg(result).find("执行失败"), std::string::npos) << result;
    // On every other server, the token is refused before the statement is looked at.
    for (const std::string& server : world_->ServerAddresses()) {
        if (server == partnerOwn[0][1]) continue;
        service::ExecRemoteSql(token, service::CloudRegistrationUrl(server),
                               "UPDATE [qvUserList].[dbo].[reg_info] SET [user_name] = 'x'",
                               result);
        EXPECT_EQ(Msg(result), "TOKEN无权在本服务器执行语句");
    }

    // The store service takes merchant tokens only.
    service::PostServiceRequest(partnerOwn[0][0], "1001",
                                service::JsonObjectWriter(service::JsonEscape::kPlain)
                                    .Add("TOKEN", partner.token)
                                    .Add("OPER", "PARTNER_ADD")
                                    .Add("MALL_ID", "00017777")
                                    .Add("MALL_NAME", "x")
                                    .Add("NF_MONEY", "36.5")
                                    .Text(),
                                "MALL_MANGER", service::StoreServiceUrl(partnerOwn[0][1]),
                                service::kClientFrom, reply);
    EXPECT_EQ(Msg(reply), "TOKEN无效或已过期，请重新打开门店信息");

    // Every merchant database has staff accounts and the payment-account table.
    for (const auto& m : merchants) {
        platform::ClientDataSet ds;
        std::string msg;
        service::FetchDataSet(m[0], service::CloudDataUrl(m[1]),
                              "SELECT user_id FROM " + m[2] + ".[dbo].[user_info]", ds, "N", "1",
                              "1", "getdate()", msg);
        ASSERT_EQ(msg, "sucess");
        EXPECT_GE(ds.RecordCount(), 2) << m[2];
        service::FetchDataSet(m[0], service::CloudDataUrl(m[1]),
                              "SELECT zh_name FROM " + m[2] + ".dbo.online_skzh_info", ds, "N", "1",
                              "1", "getdate()", msg);
        EXPECT_EQ(msg, "sucess");
    }
}

TEST_F(CloudsimServiceTest, UpdateFlagResetNeedsTheDemoPhone) {
    // The last address, matched below against the last row of cloud_fwq_list, which assumes the
    // rows come back in address order.
    const std::string server = world_->ServerAddresses().back();
    platform::ClientDataSet servers;
    std::string msg;
    // Fetched under the operator phone; one row per server.
    service::FetchDataSet(world_->OperatorPhone(), service::DataServiceUrl(),
                          "SELECT * FROM [zaRorudIdodiv].[dbo].[cloud_fwq_list]", servers, "N", "1",
                          "1", "getdate()", msg);
    ASSERT_EQ(msg, "sucess");
    ASSERT_EQ(servers.RecordCount(), static_cast<int>(world_->ServerAddresses().size()));
    servers.Last();
    ASSERT_EQ(servers.FieldByName("fwq_ip").AsString(), server);
    // The demonstration phone recorded for that server is the only phone that may reset its
    // version flag.
    const std::string phone = servers.FieldByName("ys_phone_no").AsString();
    std::string reply;
    ASSERT_TRUE(service::PostServiceRequest(
        phone, "1001", "{\"DB_VAR\":\"0\"}", "UPDATE_DB_VER_TO_ZERO",
        service::CloudRegistrationUrl(server), service::kClientFrom, reply));
    EXPECT_NE(Msg(reply).find("成功"), std::string::npos) << reply;
    // The server's qvUserList file is read directly to check the flag went to 0.
    Database db(world_->DataDir() / "servers" / server / "qvUserList.db");
    Statement s = db.Prepare("SELECT db_ver FROM db_ver_info");
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.Int(0), 0);
    // Any other phone is refused.
    ASSERT_TRUE(service::PostServiceRequest(
        "13800000000", "1001", "{\"DB_VAR\":\"0\"}", "UPDATE_DB_VER_TO_ZERO",
        service::CloudRegistrationUrl(server), service::kClientFrom, reply));
    EXPECT_EQ(Msg(reply), "演示手机号不正确");
}

TEST_F(CloudsimServiceTest, UpdateFlagResetTakesOnlyTheServersOwnDemoPhone) {
    const std::vector<std::string>& servers = world_->ServerAddresses();
    ASSERT_GE(servers.size(), 3u);
    Database central(world_->DataDir() / "central" / "zaRorudIdodiv.db");
    // Looks up a server's demonstration phone in the central file; "?" if the server has no row,
    // so a missing row never compares equal to an empty phone.
    auto demoPhone = [&](const std::string& server) {
        Statement s = central.Prepare("SELECT ys_phone_no FROM cloud_fwq_list WHERE fwq_ip = ?1");
        s.Bind(1, server);
        return s.Step() ? s.Text(0) : std::string("?");
    };
    // The demo world leaves the first server without a demonstration phone.
    ASSERT_EQ(demoPhone(servers[0]), "");
    struct Case {
        std::string server;
        std::string phone;
        bool accepted;
    };
    // An empty-phone server does not take another server's phone; server 2 does not take server
    // 1's phone; server 1 takes its own.
    const Case cases[] = {
        {servers[0], demoPhone(servers[2]), false},
        {servers[2], demoPhone(servers[1]), false},
        {servers[1], demoPhone(servers[1]), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server + " " + c.phone);
        Database db(world_->DataDir() / "servers" / c.server / "qvUserList.db");
        // Set to 5 first, so that a 0 afterwards can only come from the reset.
        db.Exec("UPDATE db_ver_info SET db_ver = 5");
        std::string reply;
        ASSERT_TRUE(service::PostServiceRequest(
            c.phone, "1001", "{\"DB_VAR\":\"0\"}", "UPDATE_DB_VER_TO_ZERO",
            service::CloudRegistrationUrl(c.server), service::kClientFrom, reply));
        if (!c.accepted) {
            EXPECT_EQ(Msg(reply), "演示手机号不正确");
        }
        Statement s = db.Prepare("SELECT db_ver FROM db_ver_info");
        ASSERT_TRUE(s.Step());
        EXPECT_EQ(s.Int(0), c.accepted ? 0 : 5);
    }
}

TEST_F(CloudsimServiceTest, UploadStoresUnderTheRootAndRefusesEscapes) {
    qv::test::TempDir local;
    // The space in the name tests that names with spaces are carried through.
    const fs::path file = local / "update 1.sql";
    std::ofstream(file, std::ios::binary) << "UPDATE t SET a = 1;\n";
    const std::string server = world_->ServerAddresses().front();
    const std::string url = service::UploadServiceUrl(server);
    std::string reply;
    ASSERT_TRUE(
        service::UploadFile(url, file.string(), "zorode\\updateQvSellSql\\update 1.sql", reply));
    EXPECT_NE(reply.find("上传成功"), std::string::npos) << reply;
    std::ifstream stored(world_->UploadedFilePath(server, "zorode\\updateQvSellSql\\update 1.sql"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "UPDATE t SET a = 1;\n");

    // Names with parent steps, a leading separator, a drive, an empty segment, an empty name or a
    // dot segment must all be refused.
    for (const char* name : {"..\\escape.sql", "a\\..\\..\\escape.sql", "\\escape.sql",
                             "/escape.sql", "C:\\escape.sql", "a\\\\b.sql", "", "a\\.\\b"}) {
        SCOPED_TRACE(name);
        // UploadFile still returns true for a refusal; the outcome is only in the reply text.
        ASSERT_TRUE(service::UploadFile(url, file.string(), name, reply));
        EXPECT_NE(reply.find("上传失败"), std::string::npos) << reply;
    }
    // Nothing was written above the upload root or in the data directory itself.
    EXPECT_FALSE(fs::exists(world_->DataDir() / "files" / "escape.sql"));
    EXPECT_FALSE(fs::exists(world_->DataDir() / "escape.sql"));
    // The central host has no upload service.
    ASSERT_TRUE(service::UploadFile(service::UploadServiceUrl(world_->CentralAddress()),
                                    file.string(), "a.sql", reply));
    EXPECT_NE(reply.find("上传失败"), std::string::npos);
}

TEST_F(CloudsimServiceTest, MalformedRequestsGetFailureReplies) {
    const std::string server = world_->ServerAddresses().front();
    struct Bad {
        std::string path, body, contentType;
    };
    // Cases: empty, non-JSON and non-object bodies; bad or truncated base64 in JSON_STR and
    // POST_JSON; an unknown method; binary junk; malformed multipart; a wrong content type; and an
    // unknown path.
    const Bad bad[] = {
        {"/qvRegApi.asq", "", ""},
        {"/qvRegApi.asq", "{not json", ""},
        {"/qvRegApi.asq", "[1,2]", ""},
        {"/qvRegApi.asq", R"({"PHONE_NO":"1","METHOD_NAME":"EXEC_SQL","JSON_STR":"@@@"})", ""},
        {"/qvRegApi.asq", R"({"PHONE_NO":"1","METHOD_NAME":"EXEC_SQL","JSON_STR":"e30"})", ""},
        {"/qvRegApi.asq", R"({"PHONE_NO":"1","METHOD_NAME":"NOPE","JSON_STR":"e30="})", ""},
        {"/qvSellGetDataApi.asq", R"({"METHOD_NAME":"GET_CDS","POST_JSON":"eyJ4Ijo="})", ""},
        {"/qvSellMangerApi.asq", "\x01\x02\x03", ""},
        {"/upfile.asq",
         "--b\r\nContent-Disposition: form-data; name=\"WEB_Request\"\r\n\r\n"
         "not a parcel\r\n--b--\r\n",
         "multipart/form-data; boundary=b"},
        {"/upfile.asq", "--b\r\n\r\n", "multipart/form-data; boundary=b"},
        {"/upfile.asq", "plain", "text/plain"},
        {"/nothing.asq", "{}", ""},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.path + " " + b.body);
        service::HttpPostOptions options;
        if (!b.contentType.empty()) options.headers = {"Content-Type: " + b.contentType};
        // Posts raw bytes to port 1880 without the service client, so framing errors reach the
        // server. A transport failure fails the test; a refusal must come as a reply.
        auto r = service::HttpPost("http://" + server + ":1880" + b.path, b.body, options);
        ASSERT_TRUE(r.ok) << r.error;
        // Either the English or the Chinese failure word counts as a failure reply.
        const bool failed =
            r.body.find("fail") != std::string::npos || r.body.find("失败") != std::string::npos;
        EXPECT_TRUE(failed) << r.body;
    }
    // Still serving.
    EXPECT_EQ(LoginAs("operator").user_phone, world_->OperatorPhone());
}

TEST(CloudsimProgram, InitPrintsTheDemoLoginsAndHelpSaysHow) {
    qv::test::TempDir dir;
    // Runs the built program named by CLOUDSIM_PATH to create a new world with five merchants and
    // a chosen operator phone.
    auto init = qv::test::RunProcess(CLOUDSIM_PATH, {"--init", (dir / "w").string(), "--merchants",
                                                     "5", "--operator-phone", "4001234567"});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    // Output must start with the operator line, and the partner lines follow on later lines.
    EXPECT_EQ(init.out.rfind("operator 4001234567 ", 0), 0u) << init.out;
    EXPECT_NE(init.out.find("\npartner "), std::string::npos);
    EXPECT_NE(init.out.find("\nsubpartner "), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "w" / "world.json"));
    // A world is written once only.
    EXPECT_EQ(qv::test::RunProcess(CLOUDSIM_PATH, {"--init", (dir / "w").string()}).exitCode, 1);
    // A central address other than loopback without --allow-remote exits 1; with the flag it exits
    // 0.
    EXPECT_EQ(qv::test::RunProcess(CLOUDSIM_PATH,
                                   {"--init", (dir / "x").string(), "--central", "10.0.0.1"})
                  .exitCode,
              1);
    // Other addresses only when asked for by name.
    EXPECT_EQ(
        qv::test::RunProcess(CLOUDSIM_PATH, {"--init", (dir / "y").string(), "--central",
                                             "10.0.0.1", "--allow-remote", "--merchants", "1"})
            .exitCode,
        0);
    // Serving that remote-address world without --allow-remote also exits 1.
    EXPECT_EQ(qv::test::RunProcess(CLOUDSIM_PATH, {"--data", (dir / "y").string()}).exitCode, 1);
    auto help = qv::test::RunProcess(CLOUDSIM_PATH, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--data DIR"), std::string::npos);
    EXPECT_NE(help.out.find("--allow-remote on a trusted network only"), std::string::npos);
    // No arguments at all exit with 2, unlike the refusals above.
    EXPECT_EQ(qv::test::RunProcess(CLOUDSIM_PATH, {}).exitCode, 2);
}

}  // namespace
}  // namespace cloudsim
