#include "cloudsim/sql_dialect.h"

#include <gtest/gtest.h>

#include <map>

namespace cloudsim {
namespace {

// As on a cloud server: its own registration database is main, merchants are attached.
std::string ServerSchema(const std::string& db) {
    if (db == "qvUserList") return "main";
    if (db == "zaRorudIdodiv") return "main";
    if (db.rfind("qvSell", 0) == 0) return db;
    throw DialectError("数据库不存在：" + db);
}

struct Case {
    const char* dialect;
    const char* sqlite;
};

TEST(SqlDialect, TranslatesEveryStatementShape) {
    const Case cases[] = {
        // merchant list with the fuzzy search
        {"select db_name,user_phone from [zaRorudIdodiv].[dbo].[v_user_list]  where "
         "([partner_phone] = '139' or isnull([p_user_phone],'')='139') and (user_phone like "
         "'%a%' or mall_name like '%a%')",
         "select db_name,user_phone from \"main\".\"v_user_list\" where (\"partner_phone\" = "
         "'139' or ifnull(\"p_user_phone\",'')='139') and (user_phone like '%a%' or mall_name "
         "like '%a%')"},
        {"SELECT * FROM [zaRorudIdodiv].[dbo].[cloud_fwq_list]",
         "SELECT * FROM \"main\".\"cloud_fwq_list\""},
        {"SELECT TOP 1 nf_money,bz_memo FROM [zaRorudIdodiv].[dbo].[user_list]  where "
         "user_phone='1'",
         "SELECT nf_money,bz_memo FROM \"main\".\"user_list\" where user_phone='1' LIMIT 1"},
        {"SELECT TOP 1 bus_type,[main_url],[gg_url], [gg_ty_yn] ,[oem_yn] FROM "
         "[qvUserList].[dbo].[reg_info] where user_phone='1'",
         "SELECT bus_type,\"main_url\",\"gg_url\", \"gg_ty_yn\" ,\"oem_yn\" FROM "
         "\"main\".\"reg_info\" where user_phone='1' LIMIT 1"},
        {"SELECT [name] FROM [zaRorudIdodiv].[dbo].[area] where  level_type = 2 and pid = "
         "(select top 1 id FROM  [zaRorudIdodiv].[dbo].[area] where name = '广东省')",
         "SELECT \"name\" FROM \"main\".\"area\" where level_type = 2 and pid = (select id "
         "FROM \"main\".\"area\" where name = '广东省' LIMIT 1)"},
        {"UPDATE [zaRorudIdodiv].[dbo].[user_list] SET [user_name] = 'a', [nf_money] ='0.00', "
         "[chg_time] = getdate() WHERE [user_phone] = '1'",
         "UPDATE \"main\".\"user_list\" SET \"user_name\" = 'a', \"nf_money\" ='0.00', "
         "\"chg_time\" = getdate() WHERE \"user_phone\" = '1'"},
        {"SELECT  [mall_id], [fy_money] FROM qvSell1.[dbo].[mall_info]",
         "SELECT \"mall_id\", \"fy_money\" FROM \"qvSell1\".\"mall_info\""},
        {"UPDATE qvSell1.[dbo].[user_info] SET [user_psw]  = '1234' WHERE [user_id] = '1001'",
         "UPDATE \"qvSell1\".\"user_info\" SET \"user_psw\" = '1234' WHERE \"user_id\" = "
         "'1001'"},
        {"SELECT [zh_user_name], [app_secret] FROM qvSell1.dbo.online_skzh_info where "
         "[zh_name]='付呗'",
         "SELECT \"zh_user_name\", \"app_secret\" FROM \"qvSell1\".\"online_skzh_info\" where "
         "\"zh_name\"='付呗'"},
        {"insert into qvSell1.[dbo].[online_skzh_info] ([zh_name], [mall_id]) VALUES "
         "('付呗','00010001')",
         "insert into \"qvSell1\".\"online_skzh_info\" (\"zh_name\", \"mall_id\") VALUES "
         "('付呗','00010001')"},
        // what must not be rewritten: literals, and the shapes around them
        {"select 'x [a].[b].[c] TOP 5 isnull(' from [dbo].[t]",
         "select 'x [a].[b].[c] TOP 5 isnull(' from \"t\""},
        {"select [a]]b], N'中''文', t.c from qvSell1..t -- note",
         "select \"a]b\", '中''文', \"t\".\"c\" from \"qvSell1\".\"t\" "},
        {"select top (3) a from t;", "select a from t LIMIT 3"},
        {"select a /* TOP 9 */ from t where x isnull", "select a from t where x isnull"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialect);
        EXPECT_EQ(TranslateStatement(c.dialect, ServerSchema).text, c.sqlite);
    }
}

TEST(SqlDialect, ReportsVerbAndDatabases) {
    TranslatedSql t = TranslateStatement(
        "  UPDATE qvSell1.[dbo].[t] SET a = (SELECT b FROM [qvUserList].[dbo].[r])", ServerSchema);
    EXPECT_EQ(t.verb, "UPDATE");
    EXPECT_EQ(t.databases, (std::vector<std::string>{"qvSell1", "qvUserList"}));
}

TEST(SqlDialect, RefusesWhatCannotBeTaken) {
    const char* refused[] = {
        "select 1; drop table t",         // a second statement
        "select 'open",                   // unterminated literal
        "select [open from t",            // unterminated bracket
        "select 1 /* open",               // unterminated comment
        "select * from other.[dbo].[t]",  // a database the host lacks
        "select * from a.b.c.d",          // four-part name
        "select top x a from t",          // TOP without a number
        "select (1",                      // parenthesis left open
        "select 1)",                      // parenthesis never opened
    };
    for (const char* sql : refused) {
        SCOPED_TRACE(sql);
        EXPECT_THROW(TranslateStatement(sql, ServerSchema), DialectError);
    }
}

TEST(SqlDialect, RefusesWhatSqliteReadsPastALiteral) {
    // Each hides a statement end in what is read here as a string literal, but SQLite takes
    // the quote into a backquoted name or a parameter and ends the statement at the ";".
    const char* refused[] = {
        "SELECT 1 AS `'`;DELETE FROM t;--'",
        "SELECT a FROM t WHERE a = @a('x);DELETE FROM t;--')",
        "SELECT a FROM t WHERE a = b#a('x);DELETE FROM t;--')",
        "SELECT a FROM t WHERE a = $a('x);DELETE FROM t;--')",
        "SELECT a FROM t WHERE a = :a('x);DELETE FROM t;--')",
    };
    for (const char* sql : refused) {
        SCOPED_TRACE(sql);
        EXPECT_THROW(TranslateStatement(sql, ServerSchema), DialectError);
    }
    // The same characters inside names and literals stay.
    EXPECT_EQ(TranslateStatement("select [@a], a$b, '`:@' from t", ServerSchema).text,
              "select \"@a\", a$b, '`:@' from t");
}

TEST(SqlDialect, OrderByTakesOnlyNamesAndDirections) {
    EXPECT_EQ(TranslateOrderBy("creat_time desc"), "\"creat_time\" DESC");
    EXPECT_EQ(TranslateOrderBy(" [a] , b.c asc"), "\"a\", \"b\".\"c\" ASC");
    EXPECT_EQ(TranslateOrderBy("getdate()"), "getdate()");
    EXPECT_EQ(TranslateOrderBy(""), "");
    for (const char* bad : {"1; drop table t", "a desc desc", "(select 1)", "a,", "a b", "desc"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(TranslateOrderBy(bad), DialectError);
    }
}

}  // namespace
}  // namespace cloudsim
