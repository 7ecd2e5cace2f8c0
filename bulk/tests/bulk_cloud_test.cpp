// Imports against the demo cloud: rows sent one by one, read back, cancelled and stalled.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>

#include "bulk/csv_table.h"
#include "bulk/import_plan.h"
#include "bulk/import_run.h"
#include "cloudsim/cloud_proxy.h"
#include "cloudsim/cloudsim_fixture.h"
#include "platform/client_dataset.h"
#include "service/cancel.h"
#include "service/data_set_fetch.h"
#include "service/partner_login.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "testsupport/http_test_server.h"

namespace {

using service::SqlLiteral;

// One simulated cloud serves every test of the suite; each test's constructor points the tool's
// settings at it and its destructor resets them to defaults.
class BulkCloudTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = new cloudsim::CloudsimWorld(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    BulkCloudTest() { service::ApplySettings(world_->ToolSettings()); }
    ~BulkCloudTest() override { service::ApplySettings({}); }

    // Logs in as the demo partner; a failed login is recorded but the session is still returned,
    // so later checks report what went wrong.
    static service::PartnerSession Login() {
        const cloudsim::DemoLogin& login = world_->Login("partner");
        service::PartnerSession session;
        const auto outcome = service::PartnerLogin(login.phone, login.password, session);
        EXPECT_EQ(outcome.status, service::LoginStatus::kLoggedIn) << outcome.message;
        return session;
    }

    // Runs SQL through the data service and stops the test unless the message is the service's
    // success word.
    static void Query(const std::string& phone, const std::string& url, const std::string& sql,
                      platform::ClientDataSet& ds) {
        std::string msg;
        service::FetchDataSet(phone, url, sql, ds, "N", "1", "1", "getdate()", msg);
        ASSERT_EQ(msg, "sucess") << sql;
    }

    // The index-th merchant of the partner, as the merchant list gives it.
    static bulk::ImportTarget TargetOf(int index) {
        bulk::ImportTarget target;
        target.session = Login();
        platform::ClientDataSet ds;
        // Lists the partner's merchants by partner phone; the row order decides which merchant
        // TargetOf(index) returns.
        Query("jwGetCds", service::DataServiceUrl(),
              "select user_phone, user_ip, db_name from [zaRorudIdodiv].[dbo].[v_user_list] "
              "where [partner_phone] = " +
                  SqlLiteral(target.session.user_phone),
              ds);
        // A different index per test keeps most tests on a merchant of their own, so their before
        // and after store counts are not disturbed by one another.
        EXPECT_GT(ds.RecordCount(), index);
        ds.SetRecNo(index + 1);
        target.merchantPhone = ds.FieldByName("user_phone").AsString();
        target.merchantIp = ds.FieldByName("user_ip").AsString();
        target.dbName = ds.FieldByName("db_name").AsString();
        return target;
    }

    // The merchant's stores: code -> name, fee, expiry.
    static std::map<std::string, std::vector<std::string>> Stores(const bulk::ImportTarget& t) {
        platform::ClientDataSet ds;
        Query(t.merchantPhone, service::CloudDataUrl(t.merchantIp),
              "SELECT mall_id, mall_name, fy_money, stop_time FROM " + t.dbName +
                  ".[dbo].[mall_info]",
              ds);
        std::map<std::string, std::vector<std::string>> stores;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            // Keyed by code; each value holds name, fee and expiry as the data set gives them as
            // strings.
            stores[ds.Fields(0).AsString()] = {ds.Fields(1).AsString(), ds.Fields(2).AsString(),
                                               ds.Fields(3).AsString()};
        }
        return stores;
    }

    // Builds a header and count rows with code 0001 followed by four digits of i, fee 100 + i and
    // expiry 2031-01-02: StoresCsv(5001, 2) gives codes 00015001 and 00015002 with fees 5101 and
    // 5102.
    static std::string StoresCsv(int first, int count) {
        std::string csv = "门店编码,门店名称,门店年费,到期时间\r\n";
        for (int i = first; i < first + count; ++i) {
            char code[16];
            std::snprintf(code, sizeof code, "0001%04d", i);
            csv += std::string(code) + ",\"分店 " + std::to_string(i) + "\"," +
                   std::to_string(100 + i) + ",2031-01-02\r\n";
        }
        return csv;
    }

    // A plan that fails is recorded as a failure, and read.plan is returned regardless.
    static bulk::ImportPlan Plan(bulk::ImportKind kind, const std::string& csv) {
        bulk::PlanRead read = bulk::PlanImportFile(kind, csv);
        EXPECT_TRUE(read.ok) << read.error;
        return read.plan;
    }

    static std::vector<bulk::RowResult> Results(const std::vector<bulk::RowOutcome>& outcomes) {
        std::vector<bulk::RowResult> results;
        for (const auto& o : outcomes)
            results.push_back(o.result);
        return results;
    }

    static cloudsim::CloudsimWorld* world_;
};

cloudsim::CloudsimWorld* BulkCloudTest::world_ = nullptr;

TEST_F(BulkCloudTest, FortyStoresAreImportedOneDuplicateFailsAndTheResultFileRoundTrips) {
    const bulk::ImportTarget target = TargetOf(0);
    const auto before = Stores(target);
    // The first existing code becomes row 20, so exactly one row must fail as a duplicate.
    ASSERT_FALSE(before.empty());
    const std::string existing = before.begin()->first;

    // Row 20 takes a code the merchant already has.
    std::string csv = StoresCsv(5001, 19) + existing + ",重复的店,200,\r\n";
    // Appends rows 21 to 40 without their header: the offset is just past the first CRLF of csv,
    // and both strings start with the same header line.
    csv += StoresCsv(5020, 20).substr(csv.find("\r\n") + 2);
    const bulk::ImportPlan plan = Plan(bulk::ImportKind::kStores, csv);
    ASSERT_EQ(plan.rows.size(), 40u);
    std::vector<int> started;
    bulk::RunHooks hooks;
    hooks.starting = [&](int index, int total) {
        EXPECT_EQ(total, 40);
        started.push_back(index);
    };
    // skipInvalid is false, yet all forty rows are valid, so every row is sent and starting fires
    // once for each.
    const std::vector<bulk::RowOutcome> outcomes = bulk::RunImport(plan, target, false, hooks);
    EXPECT_EQ(started.size(), 40u);
    for (std::size_t r = 0; r < outcomes.size(); ++r) {
        SCOPED_TRACE(r);
        // Index 19 is row 20, the duplicate, refused by the cloud with nothing changed.
        if (r == 19) {
            EXPECT_EQ(outcomes[r].result, bulk::RowResult::kFailed);
            EXPECT_EQ(outcomes[r].message, "门店编码已存在");
        } else {
            EXPECT_EQ(outcomes[r].result, bulk::RowResult::kSucceeded);
            EXPECT_EQ(outcomes[r].message, "操作成功！");
        }
    }
    EXPECT_FALSE(bulk::AllSucceeded(outcomes));

    const auto after = Stores(target);
    // Thirty-nine new stores, while the duplicate code's existing store keeps its old name, fee
    // and expiry.
    EXPECT_EQ(after.size(), before.size() + 39);
    EXPECT_EQ(after.at("00015001"), (std::vector<std::string>{"分店 5001", "5101", "2031-01-02"}));
    EXPECT_EQ(after.at(existing), before.at(existing));

    // Read back, the result file gives each input row cell for cell, with 结果 and 说明 appended.
    const bulk::CsvRead result = bulk::ReadCsv(bulk::ResultCsv(plan, outcomes));
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.table.rows.size(), 40u);
    for (std::size_t r = 0; r < 40; ++r) {
        std::vector<std::string> expected = plan.rows[r].cells;
        expected.push_back(bulk::ResultText(outcomes[r].result));
        expected.push_back(outcomes[r].message);
        EXPECT_EQ(result.table.rows[r], expected);
    }
}

TEST_F(BulkCloudTest, UpdateChangesExistingStoresAndKeepsWhatTheFileLeavesBlank) {
    const bulk::ImportTarget added = TargetOf(1);
    // Adds 00016001 and 00016002 first, with fees 6101 and 6102 and expiry 2031-01-02.
    ASSERT_TRUE(bulk::AllSucceeded(
        bulk::RunImport(Plan(bulk::ImportKind::kStores, StoresCsv(6001, 2)), added, false)));
    bulk::ImportTarget target = added;
    // With update set, existing codes are changed, and a code the merchant lacks (00016003) is
    // still added.
    target.update = true;
    const bulk::ImportPlan plan = Plan(bulk::ImportKind::kStores,
                                       "门店编码,门店名称,门店年费,到期时间\n"
                                       "00016001,改名店,,\n00016002,二店,20,2032-03-04 05:06:07\n"
                                       "00016003,新店,,\n");
    const auto outcomes = bulk::RunImport(plan, target, false);
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome.result, bulk::RowResult::kSucceeded) << outcome.message;
    // Row 2's fee of 20 is below 36.5, so it is saved as 36.5 and the message says so.
    EXPECT_EQ(outcomes[1].message, "操作成功！年费低于 36.5，已按 36.5 保存");
    const auto stores = Stores(target);
    // Blank fee and expiry keep 6101 and 2031-01-02 from the first import; only the name changes.
    EXPECT_EQ(stores.at("00016001"), (std::vector<std::string>{"改名店", "6101", "2031-01-02"}));
    EXPECT_EQ(stores.at("00016002"),
              (std::vector<std::string>{"二店", "36.5", "2032-03-04 05:06:07"}));
    EXPECT_EQ(stores.at("00016003")[0], "新店");
}

TEST_F(BulkCloudTest, CancelAfterRowTenLeavesTheRestNotRun) {
    const bulk::ImportTarget target = TargetOf(2);
    const auto before = Stores(target);
    const bulk::ImportPlan plan = Plan(bulk::ImportKind::kStores, StoresCsv(7001, 40));
    std::atomic<bool> cancel{false};
    bulk::RunHooks hooks;
    // After row 10 finishes, the flag the cancel scope watches is set, so row 11 never starts.
    hooks.finished = [&](int index, int, const bulk::RowOutcome&) {
        if (index == 10) cancel = true;
    };
    std::vector<bulk::RowOutcome> outcomes;
    {
        service::CancelScope scope(&cancel);
        outcomes = bulk::RunImport(plan, target, false, hooks);
    }
    for (std::size_t r = 0; r < 40; ++r)
        EXPECT_EQ(outcomes[r].result,
                  r < 10 ? bulk::RowResult::kSucceeded : bulk::RowResult::kNotRun)
            << r;
    // Exactly ten stores landed: the cancel stops rows before they start and does not undo the
    // ones already sent.
    EXPECT_EQ(Stores(target).size(), before.size() + 10);
}

// A loopback address of its own with a server on port 1880 that answers as told.
std::unique_ptr<qv::test::HttpTestServer> ServerOnPort1880(std::string& host) {
    std::mt19937 rng(std::random_device{}());
    // Up to 20 random addresses in 127.20-219.1-250.1-250; a server whose construction throws
    // runtime_error is skipped, and null comes back after the last attempt.
    for (int attempt = 0; attempt < 20; ++attempt) {
        host = "127." + std::to_string(rng() % 200 + 20) + "." + std::to_string(rng() % 250 + 1) +
               "." + std::to_string(rng() % 250 + 1);
        try {
            return std::make_unique<qv::test::HttpTestServer>(host, 1880);
        } catch (const std::runtime_error&) {
        }
    }
    return nullptr;
}

// The merchant's server takes the store request and never answers, drops it, or is not there:
// only a request that went out is unknown.
TEST_F(BulkCloudTest, OnlyARequestThatWentOutWithoutAnAnswerIsUnknown) {
    // Each case gives the server's answer, whether it is listening, the expected result and a
    // phrase the row's message must contain.
    struct Case {
        const char* what;
        qv::test::TestResponse response;
        bool listening;
        bulk::RowResult result;
        const char* words;
    };
    const Case cases[] = {
        {"silent", qv::test::TestResponse::Silent(), true, bulk::RowResult::kUnknown, "没有应答"},
        {"reset", qv::test::TestResponse::Reset(), true, bulk::RowResult::kUnknown, "请求已发出"},
        {"absent", {}, false, bulk::RowResult::kFailed, "无法连接"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string host;
        std::unique_ptr<qv::test::HttpTestServer> server = ServerOnPort1880(host);
        ASSERT_TRUE(server);
        const qv::test::TestResponse response = c.response;
        server->SetHandler([response](const qv::test::RecordedRequest&) { return response; });
        // In the absent case the server is destroyed before the run, so the connection itself
        // fails and the row is 失败 rather than unknown.
        if (!c.listening) server.reset();
        bulk::ImportTarget target = TargetOf(3);
        // Only the merchant address points at the test server; the token step still goes to the
        // partner's server from the login.
        target.merchantIp = host;
        // Each step through a runner of the caller's, as the console runs them.
        int steps = 0;
        bulk::RunHooks hooks;
        // Counts the steps and runs each one in place on this thread.
        hooks.run = [&](const std::function<void()>& send) {
            ++steps;
            send();
            return true;
        };
        const auto outcomes = bulk::RunImport(Plan(bulk::ImportKind::kStores, StoresCsv(8001, 1)),
                                              target, false, hooks);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, c.result);
        EXPECT_NE(outcomes[0].message.find(c.words), std::string::npos) << outcomes[0].message;
        EXPECT_EQ(steps, 2);  // the token, then the row
        if (server) {
            // The store request reached the server exactly once, with no second attempt after
            // silence or a reset.
            EXPECT_EQ(server->Requests().size(), 1u);
        }
    }
}

// A runner that cannot run a step (another request pending) sends nothing more.
TEST_F(BulkCloudTest, ARefusedStepEndsTheImportWithTheRestNotRun) {
    const bulk::ImportTarget target = TargetOf(3);
    const auto before = Stores(target);
    int steps = 0;
    bulk::RunHooks hooks;
    hooks.run = [&](const std::function<void()>& send) {
        // Steps 1 and 2 (the token, then row 1) run; step 3 is refused, so rows 2 and 3 stay 未执行
        // and nothing more is sent.
        if (++steps > 2) return false;
        send();
        return true;
    };
    const auto outcomes =
        bulk::RunImport(Plan(bulk::ImportKind::kStores, StoresCsv(8101, 3)), target, false, hooks);
    EXPECT_EQ(Results(outcomes),
              (std::vector<bulk::RowResult>{bulk::RowResult::kSucceeded, bulk::RowResult::kNotRun,
                                            bulk::RowResult::kNotRun}));
    // Only row 1's store was added.
    EXPECT_EQ(Stores(target).size(), before.size() + 1);
}

TEST_F(BulkCloudTest, PaymentAccountsAndMerchantsAreSavedAsTheWindowsSaveThem) {
    const bulk::ImportTarget target = TargetOf(4);
    const std::string code = Stores(target).begin()->first;
    // A 付呗 account row for a store the merchant already has, which must come back with the
    // window's own success message.
    const auto fubei =
        bulk::RunImport(Plan(bulk::ImportKind::kFubei,
                             "门店编码,老板姓名,老板电话,门店 ID,付呗AppID,AppSecret,备注信息\n" +
                                 code + ",王五,13700000000,FB9,app9,sec9,批量\n"),
                        target, false);
    ASSERT_EQ(fubei.at(0).result, bulk::RowResult::kSucceeded) << fubei[0].message;
    EXPECT_EQ(fubei[0].message, "修改付呗收款信息成功");
    platform::ClientDataSet ds;
    Query(target.merchantPhone, service::CloudDataUrl(target.merchantIp),
          "SELECT app_id, app_secret, mr_mark FROM " + target.dbName +
              ".dbo.online_skzh_info WHERE zh_name = '付呗' AND mall_id = " + SqlLiteral(code),
          ds);
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.Fields(0).AsString(), "app9");
    EXPECT_EQ(ds.Fields(1).AsString(), "sec9");
    // mr_mark reads 是, although the row's 备注信息 cell held 批量.
    EXPECT_EQ(ds.Fields(2).AsString(), "是");

    // A merchants import acts for the partner alone, so this target carries no merchant phone,
    // address or database.
    bulk::ImportTarget partner;
    partner.session = Login();
    // The same phone twice: the first row creates the merchant and the second fails.
    const auto merchants = bulk::RunImport(
        Plan(bulk::ImportKind::kMerchants,
             "手机号码,所属行业,门店名称,联系人名,主要经营,所属省,所属市,所属区,门店地址\n"
             "13512340001,便利店,批量一店,赵一,百货,广东省,深圳市,南山区,一路 1 号\n"
             "13512340001,便利店,批量一店,赵一,百货,广东省,深圳市,南山区,一路 1 号\n"),
        partner, false);
    EXPECT_EQ(merchants.at(0).result, bulk::RowResult::kSucceeded) << merchants[0].message;
    EXPECT_EQ(merchants.at(1).result, bulk::RowResult::kFailed);
    Query("jwGetCds", service::DataServiceUrl(),
          "select mall_name from [zaRorudIdodiv].[dbo].[v_user_list] where user_phone = "
          "'13512340001'",
          ds);
    // Only one merchant exists for the phone afterwards, named as in the first row.
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_EQ(ds.Fields(0).AsString(), "批量一店");
}

// The second statement of an account row fails after the first landed: the row says which
// step landed and which did not, decided on the steps' answers, not on the words shown.
TEST_F(BulkCloudTest, AnAccountRowThatHalfLandedIsPartlySucceededAndNamesItsSteps) {
    bulk::ImportTarget target = TargetOf(6);
    const std::string code = Stores(target).begin()->first;
    // The proxy fails the second EXEC_SQL request and forwards everything else: token requests to
    // the partner's server, the rest to the merchant's.
    cloudsim::CloudProxy proxy(*world_);
    const std::string partnerServer = target.session.fwq_ip;
    const std::string merchantServer = target.merchantIp;
    std::atomic<int> execs{0};
    proxy.SetHandler([&](const qv::test::RecordedRequest& r) {
        if (r.body.find("EXEC_SQL") != std::string::npos && ++execs == 2)
            return qv::test::TestResponse{200, R"({"result":"fail","msg":"磁盘已满"})"};
        if (r.body.find("GET_USER_TOKEN") != std::string::npos)
            return proxy.Forward(partnerServer, r);
        return proxy.Forward(merchantServer, r);
    });
    // Both addresses now point at the proxy, so every request of the run passes through it.
    target.session.fwq_ip = proxy.Host();
    target.merchantIp = proxy.Host();
    const bulk::ImportPlan plan = Plan(
        bulk::ImportKind::kSuixingfu, "门店编码,老板姓名,老板电话,商户编码,代理商orgId,备注信息\n" +
                                          code + ",钱六,13700000001,SXF1,ORG1,半\n");
    // The row must plan as valid, so that the partial result comes from the cloud's answers and
    // not from a row check.
    ASSERT_TRUE(plan.rows.at(0).Valid()) << plan.rows[0].error;
    const std::vector<bulk::RowOutcome> outcomes = bulk::RunImport(plan, target, false);
    ASSERT_EQ(outcomes.at(0).result, bulk::RowResult::kPartial) << outcomes[0].message;
    const std::string& said = outcomes[0].message;
    // The message starts with step 1, names the failed step 2, and carries the cloud's own reason.
    EXPECT_EQ(said.rfind("第 1 步（", 0), 0u) << said;
    EXPECT_NE(said.find("）已保存；第 2 步（"), std::string::npos) << said;
    EXPECT_NE(said.find("）失败："), std::string::npos) << said;
    EXPECT_NE(said.find("磁盘已满"), std::string::npos) << said;
    EXPECT_EQ(std::string(bulk::ResultText(outcomes[0].result)), "部分成功");
    EXPECT_FALSE(bulk::AllSucceeded(outcomes));
}

}  // namespace
