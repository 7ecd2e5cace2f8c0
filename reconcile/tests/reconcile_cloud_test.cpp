// Imports recorded in the journal against the demo cloud, requests whose answer never came,
// and what reading the cloud back makes of them.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "bulk/import_plan.h"
#include "bulk/import_run.h"
#include "cloudsim/cloud_proxy.h"
#include "cloudsim/cloudsim_fixture.h"
#include "journal/content_hash.h"
#include "journal/journal.h"
#include "platform/client_dataset.h"
#include "reconcile/cloud_records.h"
#include "reconcile/entry_reconcile.h"
#include "reconcile/import_recorder.h"
#include "reconcile/import_resume.h"
#include "service/data_set_fetch.h"
#include "service/partner_login.h"
#include "service/settings.h"
#include "testsupport/temp_dir.h"

namespace {

using journal::Outcome;

// One simulated cloud serves the whole suite, while each test gets its own temporary directory and
// journal.
class ReconcileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = new cloudsim::CloudsimWorld(); }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    ReconcileTest() {
        // Service settings point at the simulated cloud for the test, and the destructor clears
        // them.
        service::ApplySettings(world_->ToolSettings());
        std::string error;
        journal_ = journal::Journal::Open(dir_ / "journal.sqlite3", error);
        EXPECT_TRUE(journal_) << error;
    }
    ~ReconcileTest() override { service::ApplySettings({}); }

    static service::PartnerSession Login() {
        const cloudsim::DemoLogin& login = world_->Login("partner");
        service::PartnerSession session;
        const auto outcome = service::PartnerLogin(login.phone, login.password, session);
        EXPECT_EQ(outcome.status, service::LoginStatus::kLoggedIn) << outcome.message;
        return session;
    }

    // The partner's index-th merchant.
    static bulk::ImportTarget TargetOf(int index) {
        bulk::ImportTarget target;
        target.session = Login();
        platform::ClientDataSet ds;
        std::string msg;
        // Lists the partner's merchant phones through the data service; each test passes a
        // different index, so their stores do not collide.
        service::FetchDataSet("jwGetCds", service::DataServiceUrl(),
                              "select user_phone from [zaRorudIdodiv].[dbo].[v_user_list] where "
                              "[partner_phone] = '" +
                                  target.session.user_phone + "'",
                              ds, "N", "1", "1", "getdate()", msg);
        EXPECT_GT(ds.RecordCount(), index);
        // Record numbers are 1-based, hence index + 1.
        ds.SetRecNo(index + 1);
        const auto merchant = reconcile::ReadMerchant(target.session, ds.Fields(0).AsString());
        EXPECT_TRUE(merchant.found) << merchant.error;
        target.merchantPhone = merchant.record.phone;
        target.merchantIp = merchant.record.ip;
        target.dbName = merchant.record.dbName;
        return target;
    }

    static std::string StoresCsv(int first, int count) {
        std::string csv = "门店编码,门店名称,门店年费,到期时间\r\n";
        for (int i = first; i < first + count; ++i)
            csv += "00017" + std::to_string(100 + i) + ",记录店 " + std::to_string(i) + "," +
                   std::to_string(100 + i) + ",2031-01-02\r\n";
        return csv;
    }

    // Runs the file's import with its rows recorded.
    std::vector<bulk::RowOutcome> Import(bulk::ImportKind kind, const std::string& csv,
                                         const bulk::ImportTarget& target) {
        const bulk::PlanRead read = bulk::PlanImportFile(kind, csv);
        EXPECT_TRUE(read.ok) << read.error;
        // The import ref's row field starts at 0; the recorder sets it to each row's line.
        reconcile::ImportRecorder recorder(*journal_, read.plan, target,
                                           {"file.csv", journal::ContentHash(csv), 0}, "qvctl");
        auto outcomes = bulk::RunImport(read.plan, target, true, recorder.Hooks({}));
        // An empty refusal means every row's entry was written.
        EXPECT_EQ(recorder.Refusal(), "");
        return outcomes;
    }

    static std::string Bytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static cloudsim::CloudsimWorld* world_;
    qv::test::TempDir dir_;
    std::unique_ptr<journal::Journal> journal_;
};

cloudsim::CloudsimWorld* ReconcileTest::world_ = nullptr;

TEST_F(ReconcileTest, ThreeStoresGiveThreeOkEntriesAndNoSecretReachesTheFile) {
    const bulk::ImportTarget target = TargetOf(0);
    const std::string csv = StoresCsv(1, 3);
    const auto outcomes = Import(bulk::ImportKind::kStores, csv, target);
    ASSERT_EQ(outcomes.size(), 3u);
    // List returns newest first, so entries[2 - i] is the i-th row sent.
    const auto entries = journal_->List({}, 0, 10);
    ASSERT_EQ(entries.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const journal::Entry& e = entries[2 - i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.outcome, Outcome::kOk) << e.message;
        EXPECT_EQ(e.operation, journal::kStoreAdd);
        EXPECT_EQ(e.target, target.merchantPhone + "/00017" + std::to_string(101 + i));
        EXPECT_EQ(e.user, target.session.user_phone);
        EXPECT_EQ(e.import.row, static_cast<int>(i) + 2);
        EXPECT_EQ(e.import.hash, journal::ContentHash(csv));
        EXPECT_EQ(journal::ChangedValue(e.changes, "门店名称"), "记录店 " + std::to_string(i + 1));
    }

    const std::string secret = "AppSecretTopSecret42";
    // A Fubei account for the first store just added, carrying a known secret.
    const auto saved = Import(bulk::ImportKind::kFubei,
                              "门店编码,老板姓名,老板电话,门店 ID,付呗AppID,AppSecret,备注信息\n"
                              "00017101,王五,13700000000,FB9,app9," +
                                  secret + ",批量\n",
                              target);
    ASSERT_EQ(saved.at(0).result, bulk::RowResult::kSucceeded) << saved[0].message;
    const journal::Entry account = journal_->List({}, 0, 1).at(0);
    EXPECT_EQ(account.operation, journal::kPaymentSave);
    // The masked secret keeps only its last two characters.
    EXPECT_EQ(journal::ChangedValue(account.changes, "AppSecret"), "••••42");

    // The database file and its write-ahead log are searched together, since recent writes may sit
    // only in the log.
    const std::string bytes = Bytes(journal_->Path()) + Bytes(journal_->Path().string() + "-wal");
    EXPECT_NE(bytes.find("记录店 3"), std::string::npos);  // the file is what was read
    // Neither the first 12 characters of the secret nor the partner password nor the session token
    // may appear in the journal's bytes.
    EXPECT_EQ(bytes.find(secret.substr(0, 12)), std::string::npos);
    EXPECT_EQ(bytes.find(world_->Login("partner").password), std::string::npos);
    EXPECT_EQ(bytes.find(target.session.token), std::string::npos);
}

// The merchant's server drops the request before doing it, or does it and drops the answer:
// either way the row is unknown, and reading back tells which.
TEST_F(ReconcileTest, AnUnansweredRowIsUnknownUntilReadBack) {
    struct Case {
        const char* what;
        bool applied;
        Outcome found;
    };
    // A request dropped before it is applied leaves no store, so the add is failed; one applied
    // whose answer is dropped leaves the store, so it is ok.
    const Case cases[] = {{"request dropped", false, Outcome::kFailed},
                          {"answer dropped", true, Outcome::kOk}};
    // Each case imports fresh store codes, from 10 and then from 20, so the second case is not
    // judged by the first case's store.
    int first = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bulk::ImportTarget target = TargetOf(1);
        const std::string server = target.merchantIp;
        cloudsim::CloudProxy proxy(*world_);
        const bool applied = c.applied;
        // The proxy forwards everything except store-service requests, which it resets, after
        // first forwarding them to the server when the case applies them.
        proxy.SetHandler([&proxy, server, applied](const qv::test::RecordedRequest& r) {
            // The store service takes the add; the token and the reads pass.
            if (r.path.find("qvSellMangerApi") == std::string::npos)
                return proxy.Forward(server, r);
            if (applied) proxy.Forward(server, r);
            return qv::test::TestResponse::Reset();
        });
        target.merchantIp = proxy.Host();
        const auto outcomes = Import(bulk::ImportKind::kStores, StoresCsv(first, 1), target);
        first += 10;
        // A reset connection leaves the row unknown rather than failed.
        ASSERT_EQ(outcomes.at(0).result, bulk::RowResult::kUnknown) << outcomes[0].message;
        const journal::Entry entry = journal_->List({}, 0, 1).at(0);
        EXPECT_EQ(entry.outcome, Outcome::kUnknown);

        const auto summary = reconcile::ReconcileUnknown(*journal_, target.session);
        // The read-back has to decide the entry; the first summary line says why when it does not.
        EXPECT_EQ(summary.undecided, 0) << summary.lines.at(0);
        const journal::Entry after = *journal_->Find(entry.id);
        EXPECT_EQ(after.outcome, c.found) << after.reconciled;
        EXPECT_FALSE(after.reconciled.empty());
    }
}

// Entries as other writes leave them: read back by what each can be checked against.
TEST_F(ReconcileTest, EachKindOfWriteIsReadBackByItsRecord) {
    const service::PartnerSession session = Login();
    const bulk::ImportTarget target = TargetOf(2);
    const auto merchant = reconcile::ReadMerchant(session, target.merchantPhone).record;
    const auto stores = reconcile::ReadStores(merchant).record;
    ASSERT_FALSE(stores.empty());
    // The merchant's first store gives a code and a name for the edit cases.
    const auto& [code, store] = *stores.begin();
    struct Case {
        const char* operation;
        std::string target;
        std::vector<journal::Change> changes;
        reconcile::Finding finding;
    };
    // The findings follow Compare and the read paths. An edit whose new name is the cloud's name
    // landed, and one whose old name is the cloud's did not. An add with an unknown code did not
    // land, a 随行付 account with an owner the cloud lacks did not land, and password resets and
    // uploads are unreadable.
    const Case cases[] = {
        {journal::kMerchantRegister,
         merchant.phone,
         {{"门店名称", "", merchant.name, false}},
         reconcile::Finding::kLanded},
        {journal::kMerchantRegister,
         "13999999999",
         {{"门店名称", "", "无此店", false}},
         reconcile::Finding::kNotLanded},
        {journal::kStoreEdit,
         merchant.phone + "/" + code,
         {{"门店名称", "旧名", store.name, true}},
         reconcile::Finding::kLanded},
        {journal::kStoreEdit,
         merchant.phone + "/" + code,
         {{"门店名称", store.name, "新名", true}},
         reconcile::Finding::kNotLanded},
        {journal::kStoreAdd,
         merchant.phone + "/99999999",
         {{"门店名称", "", "x", false}},
         reconcile::Finding::kNotLanded},
        {journal::kPaymentSave,
         merchant.phone + "/" + code,
         {{"收款方式", "", "随行付", false}, {"老板姓名", "", "某人", false}},
         reconcile::Finding::kNotLanded},
        {journal::kStoreResetPassword,
         merchant.phone + "/" + code,
         {},
         reconcile::Finding::kUnreadable},
        {journal::kServerUpload, "127.0.0.2", {}, reconcile::Finding::kUnreadable},
        {journal::kServerResetFlag, world_->ServerAddresses().at(0), {},
         reconcile::Finding::kLanded},
        {journal::kServerResetFlag, world_->ServerAddresses().at(1), {},
         reconcile::Finding::kNotLanded},
    };
    // The first server's flag is 0 and the second's is 5, so their flag resets read as landed and
    // not landed.
    world_->SetServerDbVersion(world_->ServerAddresses().at(0), 0);
    world_->SetServerDbVersion(world_->ServerAddresses().at(1), 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.target);
        journal::Entry e;
        e.user = session.user_phone;
        e.operation = c.operation;
        e.target = c.target;
        e.changes = c.changes;
        // The entries are built by hand and only read back; nothing is written to the journal.
        const reconcile::Verdict verdict = reconcile::ReadBackEntry(e, session);
        EXPECT_EQ(verdict.finding, c.finding) << verdict.note;
    }
}

TEST_F(ReconcileTest, AResumeSendsOnlyTheRowsNotKnownToHaveLanded) {
    const bulk::ImportTarget target = TargetOf(3);
    const std::string csv = StoresCsv(40, 3);
    const bulk::PlanRead read = bulk::PlanImportFile(bulk::ImportKind::kStores, csv);
    const std::string hash = journal::ContentHash(csv);
    // Cut after the first row.
    {
        reconcile::ImportRecorder recorder(*journal_, read.plan, target, {"f.csv", hash, 0},
                                           "qvctl");
        bulk::RunHooks hooks;
        int rows = 0;
        // stopped turns true once a row has started, so the import ends after its first row.
        hooks.stopped = [&] { return rows >= 1; };
        hooks.starting = [&](int, int) { ++rows; };
        bulk::RunImport(read.plan, target, true, recorder.Hooks(hooks));
    }
    const reconcile::ResumeSplit split =
        reconcile::SplitForResume(*journal_, read.plan, hash, target.merchantPhone);
    EXPECT_EQ(split.landedCount, 1);
    ASSERT_EQ(split.toSend.rows.size(), 2u);
    EXPECT_EQ(split.toSend.rows[0].line, 3);
    // Another merchant's import of the same file landed nothing for this one.
    EXPECT_EQ(reconcile::SplitForResume(*journal_, read.plan, hash, "10000000000").landedCount, 0);

    // The resumed rows are recorded under the same hash, so a later resume would count them too.
    reconcile::ImportRecorder recorder(*journal_, split.toSend, target, {"f.csv", hash, 0},
                                       "qvctl");
    const auto all = reconcile::MergeResumed(
        split, bulk::RunImport(split.toSend, target, true, recorder.Hooks({})));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].result, bulk::RowResult::kSucceeded);
    // The landed row's message comes from LandedText, while the two sent rows carry the server's
    // success message.
    EXPECT_EQ(all[0].message.rfind("已于 ", 0), 0u) << all[0].message;
    EXPECT_EQ(all[1].message, "操作成功！");
    EXPECT_EQ(all[2].message, "操作成功！");
    // Three entries in all: the first row's from the cut run and one for each resumed row, so no
    // row was recorded twice.
    EXPECT_EQ(journal_->Count({}), 3);
}

}  // namespace
