// Worlds written without merchant databases, and worlds whose merchants are all the partner's:
// the large lists the benchmarks serve.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cloudsim/sqlite_db.h"
#include "cloudsim/world.h"
#include "testsupport/temp_dir.h"

namespace cloudsim {
namespace {

namespace fs = std::filesystem;

struct Merchant {
    std::string phone, name, mall, address, fee, partner, server, db;
    friend bool operator==(const Merchant&, const Merchant&) = default;
};

std::vector<Merchant> MerchantList(const fs::path& dir) {
    Database central(LoadWorld(dir).CentralDbPath());
    Statement s = central.Prepare(
        "SELECT user_phone, user_name, mall_name, address, nf_money, partner_phone, user_ip, "
        "db_name FROM user_list ORDER BY rowid");
    std::vector<Merchant> list;
    while (s.Step())
        list.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5), s.Text(6),
                        s.Text(7)});
    return list;
}

// Merchant database files (qvSell...) under the world's servers.
int MerchantDatabaseFiles(const fs::path& dir) {
    int n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "servers")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("qvSell", 0) == 0 && entry.path().extension() == ".db") ++n;
    }
    return n;
}

std::int64_t Count(const fs::path& db, const std::string& sql) {
    Database d(db);
    Statement s = d.Prepare(sql);
    EXPECT_TRUE(s.Step());
    return s.Int(0);
}

TEST(WorldOptionsTest, WithoutMerchantDatabasesTheListIsTheFullWorlds) {
    qv::test::TempDir temp;
    WorldOptions full;
    full.merchantCount = 30;
    WorldOptions bulk = full;
    bulk.merchantDatabases = false;
    InitWorld(temp / "full", full);
    InitWorld(temp / "bulk", bulk);

    const std::vector<Merchant> expected = MerchantList(temp / "full");
    ASSERT_EQ(expected.size(), 30u);
    EXPECT_EQ(MerchantList(temp / "bulk"), expected);
    EXPECT_EQ(MerchantDatabaseFiles(temp / "full"), 30);
    EXPECT_EQ(MerchantDatabaseFiles(temp / "bulk"), 0);
    // The servers' registration records are still written.
    const WorldConfig config = LoadWorld(temp / "bulk");
    std::int64_t records = 0;
    for (const std::string& server : config.serverAddresses)
        records +=
            Count(config.ServerDir(server) / "qvUserList.db", "SELECT COUNT(*) FROM reg_info");
    EXPECT_EQ(records, 30);
}

TEST(WorldOptionsTest, PartnerOwnsAllGivesThePartnerEveryMerchant) {
    qv::test::TempDir temp;
    WorldOptions split;
    split.merchantCount = 24;
    split.merchantDatabases = false;
    WorldOptions one = split;
    one.partnerOwnsAll = true;
    InitWorld(temp / "split", split);
    const std::vector<DemoLogin> logins = InitWorld(temp / "one", one);
    const auto partner = std::find_if(logins.begin(), logins.end(),
                                      [](const DemoLogin& l) { return l.role == "partner"; });
    ASSERT_NE(partner, logins.end());

    const std::vector<Merchant> list = MerchantList(temp / "one");
    const std::vector<Merchant> splitList = MerchantList(temp / "split");
    ASSERT_EQ(list.size(), splitList.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].partner, partner->phone) << i;
        // The same merchants; only the owner (and the owner's server) differs.
        EXPECT_EQ(list[i].phone, splitList[i].phone) << i;
        EXPECT_EQ(list[i].mall, splitList[i].mall) << i;
    }
    const fs::path central = LoadWorld(temp / "one").CentralDbPath();
    EXPECT_EQ(Count(central, "SELECT reg_user_num FROM partner_info WHERE user_phone = '" +
                                 partner->phone + "'"),
              24);
    EXPECT_EQ(Count(central, "SELECT SUM(reg_user_num) FROM partner_info"), 24);
}

}  // namespace
}  // namespace cloudsim
