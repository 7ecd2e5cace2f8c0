// Pages served from a walk of the result against pages that count and skip: the same rows in
// the same order, every row once, and a write seen by the next page.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cloudsim/cloud_service.h"
#include "cloudsim/sqlite_db.h"
#include "cloudsim/world.h"
#include "platform/client_dataset.h"
#include "platform/memory_stream.h"
#include "service/data_set_fetch.h"
#include "service/remote_sql.h"
#include "service/sql_text.h"
#include "testsupport/temp_dir.h"

namespace cloudsim {
namespace {

constexpr const char* kColumns =
    "db_name,user_ip,partner_name,partner_phone,bz_memo,last_login_time,creat_time,nf_money,"
    "address,mall_name,user_name,user_phone,soft_bb";

class PageCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new qv::test::TempDir();
        WorldOptions options;
        options.merchantCount = 400;
        options.merchantDatabases = false;
        const auto logins = InitWorld(dir_->path() / "w", options);
        for (const DemoLogin& l : logins)
            if (l.role == "partner") partner_ = l.phone;
        config_ = LoadWorld(dir_->path() / "w");
        // Runs of equal creation times, one across what becomes a page boundary.
        Database central(config_.CentralDbPath());
        central.Exec(
            "UPDATE user_list SET creat_time = (SELECT max(creat_time) FROM user_list) WHERE "
            "rowid IN (3, 40, 41, 200)");
        central.Exec(
            "UPDATE user_list SET creat_time = '2025-01-01 00:00:00' WHERE rowid IN (7, 8, 9, "
            "10, 11, 12, 13)");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string Sql(const std::string& search) {
        std::string sql = std::string("select ") + kColumns +
                          " from [zaRorudIdodiv].[dbo].[v_user_list]  where ([partner_phone] = " +
                          service::SqlLiteral(partner_) +
                          " or isnull([p_user_phone],'')=" + service::SqlLiteral(partner_) + ")";
        if (!search.empty()) {
            const std::string like = service::SqlLiteral("%" + search + "%");
            sql += " and (user_phone like " + like + " or user_name like " + like +
                   " or mall_name like " + like + ")";
        }
        return sql;
    }

    static std::string Page(CloudService& service, const std::string& sql, int page, int size,
                            const std::string& orderBy) {
        ServiceReply r =
            service.Handle(config_.centralAddress, "/qvSellGetDataApi.asq", "",
                           service::GetCdsBody("jwGetCds", sql, "Y", std::to_string(page),
                                               std::to_string(size), orderBy));
        EXPECT_EQ(r.outcome, "ok") << r.body;
        return r.body;
    }

    static void Load(const std::string& gz, platform::ClientDataSet& ds) {
        platform::MemoryStream packed, packet;
        packed.Write(gz.data(), static_cast<std::int64_t>(gz.size()));
        ASSERT_TRUE(service::InflateStream(packed, packet, 31));
        ds.LoadFromStream(packet);
    }

    // The rows' phones, creation times and count, in the phones' order (rows of one creation
    // time may come in either order).
    static std::vector<std::string> Phones(const std::string& gz) {
        platform::ClientDataSet ds;
        Load(gz, ds);
        std::vector<std::string> phones;
        for (ds.First(); !ds.Eof(); ds.Next())
            phones.push_back(ds.FieldByName("user_phone").AsString() + " " +
                             ds.FieldByName("creat_time").AsString() + " " +
                             ds.FieldByName("TR").AsString());
        std::sort(phones.begin(), phones.end());
        return phones;
    }

    inline static qv::test::TempDir* dir_ = nullptr;
    inline static WorldConfig config_;
    inline static std::string partner_;
};

struct Case {
    const char* orderBy;
    const char* key;  // the field the order follows ("" for none)
    const char* search;
    int pageSize;
    bool unique;                // the order leaves no ties, so both forms must agree byte for byte
    const char* sql = nullptr;  // instead of the merchant list
};

TEST_F(PageCacheTest, EveryPageHoldsTheRowsCountingAndSkippingWouldAndEachRowOnce) {
    ServiceOptions plainOptions;
    plainOptions.pageCache = false;
    CloudService cached(config_), plain(config_, {}, plainOptions);
    const Case cases[] = {
        {"creat_time desc", "creat_time", "", 7, false},
        {"creat_time desc", "creat_time", "", 50, false},
        {"[creat_time] asc", "creat_time", "", 6, false},
        {"creat_time desc", "creat_time", "1", 5, false},
        {"user_phone DESC", "user_phone", "", 9, true},
        {"user_phone", "user_phone", "8", 4, true},
        {"soft_bb desc", "soft_bb", "", 11, false},
        {"nf_money", "nf_money", "", 13, false},
        {"", "", "", 17, false},
        {"getdate()", "", "", 23, false},
        {"creat_time desc", "creat_time", "no such merchant", 50, false},
        // A collation of the statement's own: SQLite ranks the runs of equal values.
        {"mall_name desc", "mall_name", "", 8, false,
         "select user_phone, mall_name COLLATE NOCASE AS mall_name from "
         "[zaRorudIdodiv].[dbo].[v_user_list]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.orderBy) + " / " + c.search + " / " +
                     std::to_string(c.pageSize));
        const std::string sql = c.sql ? c.sql : Sql(c.search);
        std::multiset<std::string> seen;
        std::string lastKey;
        int total = -1, pages = 0;
        for (int page = 1; total < 0 || page <= pages + 1; ++page) {
            const std::string mine = Page(cached, sql, page, c.pageSize, c.orderBy);
            const std::string theirs = Page(plain, sql, page, c.pageSize, c.orderBy);
            if (c.unique) {
                EXPECT_EQ(mine, theirs) << "page " << page;
            }
            platform::ClientDataSet a, b;
            Load(mine, a);
            Load(theirs, b);
            ASSERT_EQ(a.RecordCount(), b.RecordCount()) << "page " << page;
            if (a.RecordCount() == 0) {
                if (total < 0) total = 0;
                break;
            }
            a.First();
            b.First();
            EXPECT_EQ(a.FieldByName("TR").AsInteger(), b.FieldByName("TR").AsInteger());
            EXPECT_EQ(a.FieldByName("TP").AsInteger(), b.FieldByName("TP").AsInteger());
            total = a.FieldByName("TR").AsInteger();
            pages = a.FieldByName("TP").AsInteger();
            for (; !a.Eof(); a.Next(), b.Next()) {
                seen.insert(a.FieldByName("user_phone").AsString());
                if (!*c.key) continue;
                const std::string key = a.FieldByName(c.key).AsString();
                EXPECT_EQ(key, b.FieldByName(c.key).AsString());
                const bool descending = std::string(c.orderBy).find("desc") != std::string::npos ||
                                        std::string(c.orderBy).find("DESC") != std::string::npos;
                if (!lastKey.empty()) {
                    EXPECT_TRUE(descending ? key <= lastKey : key >= lastKey) << key;
                }
                lastKey = key;
            }
        }
        EXPECT_EQ(static_cast<int>(seen.size()), total);
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
    }
}

TEST_F(PageCacheTest, AWriteFromAnyConnectionIsOnTheNextPage) {
    ServiceOptions plainOptions;
    plainOptions.pageCache = false;
    CloudService cached(config_), plain(config_, {}, plainOptions);
    const std::string sql = Sql("");
    const std::string before = Page(cached, sql, 1, 10, "creat_time desc");
    EXPECT_EQ(before, Page(cached, sql, 1, 10, "creat_time desc"));
    {
        Database central(config_.CentralDbPath());
        Statement s = central.Prepare(
            "INSERT INTO user_list (user_phone, user_name, mall_name, partner_phone, user_ip, "
            "db_name, nf_money, soft_bb, creat_time) VALUES ('13000000001', '新来的', '新店', ?1, "
            "'127.0.0.2', 'qvSell13000000001', '0.00', '零售', '2099-01-01 00:00:00')");
        s.Bind(1, partner_).Run();
    }
    const std::string after = Page(cached, sql, 1, 10, "creat_time desc");
    EXPECT_NE(after, before);
    EXPECT_EQ(Phones(after), Phones(Page(plain, sql, 1, 10, "creat_time desc")));
    platform::ClientDataSet ds;
    Load(after, ds);
    ds.First();
    EXPECT_EQ(ds.FieldByName("user_phone").AsString(), "13000000001");
}

}  // namespace
}  // namespace cloudsim
