// qvctl's writes in the journal, qvctl journal, and an import resumed after it was cut.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bulk/csv_table.h"
#include "bulk/import_plan.h"
#include "bulk/import_run.h"
#include "cloudsim/cloud_proxy.h"
#include "cloudsim/cloudsim_fixture.h"
#include "journal/content_hash.h"
#include "journal/journal.h"
#include "reconcile/cloud_records.h"
#include "reconcile/import_recorder.h"
#include "service/partner_login.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv::test::RunProcess;

// Shared fixture: one simulated cloud world and one temporary directory live for the whole suite.
// The directory holds a qvreg.ini that points at the world's central service and a password file
// for the "partner" login, while each test gets a fresh journal state directory.
class QvctlJournalTest : public ::testing::Test {
protected:
    // Static pointers are created here and freed in TearDownTestSuite, with the temporary
    // directory deleted before the world.
    static void SetUpTestSuite() {
        world_ = new cloudsim::CloudsimWorld();
        temp_ = new qv::test::TempDir;
        // Written once, because every qvctl run that talks to the cloud reads this file through
        // --config.
        std::ofstream(Dir() / "qvreg.ini")
            << "[Service]\nServiceHost=" << world_->CentralAddress()
            << "\nServicePhoneNo=" << world_->OperatorPhone() << "\n";
        // The password is passed to qvctl through this file rather than on the command line.
        std::ofstream(Dir() / "password") << world_->Login("partner").password << "\n";
    }
    static void TearDownTestSuite() {
        delete temp_;
        delete world_;
    }
    // XDG_STATE_HOME puts the default journal under Dir()/state. Unsetting QVREG_JOURNAL makes
    // qvctl use that default rather than a path left over from an earlier test. ApplySettings
    // points the in-process service library at the world, for the Session and reconcile calls the
    // tests make directly.
    QvctlJournalTest() {
        setenv("XDG_STATE_HOME", (Dir() / "state").c_str(), 1);
        unsetenv("QVREG_JOURNAL");
        service::ApplySettings(world_->ToolSettings());
    }
    // Resets the library settings and deletes the state directory, so journal entries never carry
    // over between tests.
    ~QvctlJournalTest() override {
        service::ApplySettings({});
        fs::remove_all(Dir() / "state");
    }

    static const fs::path& Dir() { return temp_->path(); }
    static std::string At(const std::string& name) { return (Dir() / name).string(); }

    // Appends the config, phone and password-file options that commands talking to the cloud need.
    // Journal commands that only read the local file are run without them.
    static std::vector<std::string> Login(std::vector<std::string> args) {
        for (const std::string& a :
             {std::string("--config"), At("qvreg.ini"), std::string("--phone"),
              world_->Login("partner").phone, std::string("--password-file"), At("password")})
            args.push_back(a);
        return args;
    }

    // Logs in as the partner inside the test process, for direct library calls that need a
    // session.
    static service::PartnerSession Session() {
        service::PartnerSession session;
        service::PartnerLogin(world_->Login("partner").phone, world_->Login("partner").password,
                              session);
        return session;
    }

    // The partner's index-th merchant, by the list command.
    static std::string Merchant(std::size_t index) {
        // Column 1 of each listed row is taken as the merchant id. Each test uses a different
        // index, so their stores and journal entries stay apart, and .at throws if the list is too
        // short.
        auto list = RunProcess(QVCTL_PATH, Login({"merchants", "list", "--all"}));
        const bulk::CsvRead read = bulk::ReadCsv(list.out);
        EXPECT_GT(read.table.rows.size(), index) << list.err;
        return read.table.rows.at(index).at(1);
    }

    // Builds a stores CSV with CR LF line ends. Row codes are "00016" followed by 100+i, so
    // first=1, count=3 gives 00016101, 00016102 and 00016103, each with a fee of 200.
    static std::string StoresCsv(int first, int count) {
        std::string csv = "门店编码,门店名称,门店年费\r\n";
        for (int i = first; i < first + count; ++i)
            csv += "00016" + std::to_string(100 + i) + ",日志店 " + std::to_string(i) + ",200\r\n";
        return csv;
    }

    // Runs "journal list" as JSON with extra filters. Parsing with exceptions off returns a
    // discarded value on bad output, so a failed run fails the assertions instead of throwing.
    static nlohmann::json Entries(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"journal", "list", "--format", "json"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto run = RunProcess(QVCTL_PATH, args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return nlohmann::json::parse(run.out, nullptr, false);
    }

    // Reads a result CSV written by --out as binary, so its CR LF line ends reach the parser
    // unchanged.
    static bulk::CsvTable Result(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const bulk::CsvRead read = bulk::ReadCsv(
            std::string(std::istreambuf_iterator<char>(in), {}), bulk::CsvEncoding::kUtf8);
        EXPECT_TRUE(read.ok);
        return read.table;
    }

    // Returns only the permission bits, for comparison with octal 0700 and 0600.
    static int Mode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return static_cast<int>(st.st_mode & 0777);
    }

    static cloudsim::CloudsimWorld* world_;
    static qv::test::TempDir* temp_;
};

// Both statics stay null until SetUpTestSuite sets them.
cloudsim::CloudsimWorld* QvctlJournalTest::world_ = nullptr;
qv::test::TempDir* QvctlJournalTest::temp_ = nullptr;

TEST_F(QvctlJournalTest, AnImportOfThreeStoresLeavesThreeOkEntriesInAPrivateFile) {
    const std::string merchant = Merchant(0);
    std::ofstream(At("three.csv"), std::ios::binary) << StoresCsv(1, 3);
    auto run = RunProcess(QVCTL_PATH, Login({"stores", "import", merchant, At("three.csv")}));
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const nlohmann::json entries = Entries();
    ASSERT_TRUE(entries.is_array());
    ASSERT_EQ(entries.size(), 3u);
    // Because entries come newest first, entries[2] is the first imported row, with target
    // merchant/00016101 and row 2.
    EXPECT_GT(entries[0]["id"].get<int>(), entries[1]["id"].get<int>());  // newest first
    for (const nlohmann::json& e : entries) {
        EXPECT_EQ(e["outcome"], "ok");
        EXPECT_EQ(e["operation"], "store.add");
        EXPECT_EQ(e["source"], "qvctl");
        EXPECT_EQ(e["user"], world_->Login("partner").phone);
        EXPECT_EQ(e["file"], "three.csv");
        // The hash covers the exact file bytes, while "file" records only the base name.
        EXPECT_EQ(e["hash"], journal::ContentHash(StoresCsv(1, 3)));
        EXPECT_EQ(e["message"], "操作成功！");
        EXPECT_TRUE(e.contains("reconciled") && e.contains("time") && e.contains("changes"));
    }
    EXPECT_EQ(entries[2]["target"], merchant + "/00016101");
    EXPECT_EQ(entries[2]["row"], 2);

    // The failed filter matches nothing. A merchant filter with a date far in the past keeps all
    // three entries, and an unknown merchant matches none.
    EXPECT_EQ(Entries({"--outcome", "failed"}).size(), 0u);
    EXPECT_EQ(Entries({"--merchant", merchant, "--since", "2000-01-01"}).size(), 3u);
    EXPECT_EQ(Entries({"--merchant", "10000000000"}).size(), 0u);
    // Without --format the list is CSV. rfind at position 0 makes this a check that the output
    // starts with the header.
    auto csv = RunProcess(QVCTL_PATH, {"journal", "list"});
    EXPECT_EQ(csv.out.rfind("id,time,user,source,operation,target,changes,outcome,message,"
                            "reconciled,file,hash,row\n",
                            0),
              0u)
        << csv.out;
    auto xlsx =
        RunProcess(QVCTL_PATH, {"journal", "list", "--format", "xlsx", "--out", At("j.xlsx")});
    EXPECT_EQ(xlsx.exitCode, 0) << xlsx.err;
    EXPECT_EQ(fs::file_size(At("j.xlsx")) > 0, true);
    auto show =
        RunProcess(QVCTL_PATH, {"journal", "show", std::to_string(entries[0]["id"].get<int>())});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    EXPECT_EQ(nlohmann::json::parse(show.out)["target"], entries[0]["target"]);
    // Showing an id that does not exist exits with 1, while an invalid --outcome value is a usage
    // error and exits with 2.
    EXPECT_EQ(RunProcess(QVCTL_PATH, {"journal", "show", "99999"}).exitCode, 1);
    EXPECT_EQ(RunProcess(QVCTL_PATH, {"journal", "list", "--outcome", "maybe"}).exitCode, 2);

    // The default journal lives at $XDG_STATE_HOME/qvreg/journal.sqlite3. Its directory must be
    // 0700 and the file 0600.
    const fs::path file = Dir() / "state" / "qvreg" / "journal.sqlite3";
    EXPECT_EQ(Mode(file.parent_path()), 0700);
    EXPECT_EQ(Mode(file), 0600);
    // The -wal is gone once qvctl closed the journal (its mode is checked while open in
    // journal_test); whatever is left of it is read too.
    std::ifstream a(file, std::ios::binary), b(file.string() + "-wal", std::ios::binary);
    // The database and WAL bytes are searched together: the stored store name must appear, and the
    // partner password must appear nowhere.
    const std::string bytes = std::string(std::istreambuf_iterator<char>(a), {}) +
                              std::string(std::istreambuf_iterator<char>(b), {});
    EXPECT_NE(bytes.find("日志店 3"), std::string::npos);
    EXPECT_EQ(bytes.find(world_->Login("partner").password), std::string::npos);

    // Pruning before a date far in the future removes every entry.
    auto prune = RunProcess(QVCTL_PATH, {"journal", "prune", "--before", "2999-01-01"});
    EXPECT_EQ(prune.exitCode, 0) << prune.err;
    EXPECT_EQ(Entries().size(), 0u);
}

// The import is cut after its first row, and the second row's answer was lost though the
// cloud did it: the resumed import reads that row back, and sends neither again.
TEST_F(QvctlJournalTest, AResumedImportSendsNoRowThatLanded) {
    // The first import runs inside the test process against its own journal file, then qvctl
    // resumes it using that same file.
    const std::string merchant = Merchant(1);
    const std::string csv = StoresCsv(20, 4);
    std::ofstream(At("cut.csv"), std::ios::binary) << csv;
    {
        // QVREG_JOURNAL overrides the default path, so JournalPath() here and the later qvctl run
        // open the same file.
        setenv("QVREG_JOURNAL", At("resume.sqlite3").c_str(), 1);
        std::string error;
        auto journal = journal::Journal::Open(journal::JournalPath(), error);
        ASSERT_TRUE(journal) << error;
        bulk::ImportTarget target;
        target.session = Session();
        const auto found = reconcile::ReadMerchant(target.session, merchant);
        ASSERT_TRUE(found.found) << found.error;
        target.merchantPhone = merchant;
        target.dbName = found.record.dbName;
        cloudsim::CloudProxy proxy(*world_);
        int adds = 0;
        const std::string server = found.record.ip;
        // Other requests pass through unchanged. Each qvSellMangerApi request is still forwarded,
        // so the cloud acts on it, but the second one is answered with a connection reset.
        proxy.SetHandler([&](const qv::test::RecordedRequest& r) {
            if (r.path.find("qvSellMangerApi") == std::string::npos)
                return proxy.Forward(server, r);
            const qv::test::TestResponse answer = proxy.Forward(server, r);
            return ++adds == 2 ? qv::test::TestResponse::Reset() : answer;
        });
        // Pointing merchantIp at the proxy routes every merchant call through the handler.
        target.merchantIp = proxy.Host();
        const bulk::PlanRead read = bulk::PlanImportFile(bulk::ImportKind::kStores, csv);
        // The recorder journals each row, tagged with the file name, content hash and source
        // "qvctl", which a later --resume of the same file can match.
        reconcile::ImportRecorder recorder(*journal, read.plan, target,
                                           {"cut.csv", journal::ContentHash(csv), 0}, "qvctl");
        bulk::RunHooks hooks;
        // RunImport checks stopped between rows. After two adds it halts, so row 2 is unknown and
        // rows 3 and 4 are never run.
        hooks.stopped = [&] { return adds >= 2; };  // the cut
        const auto outcomes = bulk::RunImport(read.plan, target, true, recorder.Hooks(hooks));
        ASSERT_EQ(outcomes[1].result, bulk::RowResult::kUnknown) << outcomes[1].message;
        ASSERT_EQ(outcomes[2].result, bulk::RowResult::kNotRun);
    }
    // The store count after the cut lets the final check confirm that the resume added exactly the
    // two rows never sent.
    const auto storesBefore =
        reconcile::ReadStores(reconcile::ReadMerchant(Session(), merchant).record).record.size();

    // --resume reads the journal: the row journaled as ok and the unknown row, which is read back
    // from the cloud, are not sent again. The results go to resumed.csv.
    auto run = RunProcess(QVCTL_PATH, Login({"stores", "import", merchant, At("cut.csv"),
                                             "--resume", "--out", At("resumed.csv")}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const bulk::CsvTable result = Result(At("resumed.csv"));
    ASSERT_EQ(result.rows.size(), 4u);
    for (std::size_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        // Column 3 holds the result and column 4 the message. The two rows settled from the
        // journal carry a message starting with "已于 ", while the two sent now carry the server's
        // success text.
        EXPECT_EQ(result.rows[r].at(3), "成功");
        if (r < 2)
            EXPECT_EQ(result.rows[r].at(4).rfind("已于 ", 0), 0u) << result.rows[r].at(4);
        else
            EXPECT_EQ(result.rows[r].at(4), "操作成功！");
    }
    EXPECT_EQ(
        reconcile::ReadStores(reconcile::ReadMerchant(Session(), merchant).record).record.size(),
        storesBefore + 2);
    // Four rows, four adds: the unknown one reconciled, not sent.
    const nlohmann::json entries = Entries({"--merchant", merchant});
    int ok = 0;
    for (const nlohmann::json& e : entries)
        ok += e["outcome"] == "ok" ? 1 : 0;
    EXPECT_EQ(ok, 4);
    // Restores the default journal path for later tests.
    unsetenv("QVREG_JOURNAL");
}

// Reconcile settles unknown entries by reading the cloud. A store add whose store is missing
// becomes failed, and an upload stays unknown with a note. The exit is 0 while nothing readable
// stays unknown, and 1 once an entry cannot be decided.
TEST_F(QvctlJournalTest, ReconcileExitsZeroOnlyWhenNothingReadableStaysUnknown) {
    const std::string merchant = Merchant(2);
    setenv("QVREG_JOURNAL", At("reconcile.sqlite3").c_str(), 1);
    // Writes one entry straight into the journal, begun and then completed as unknown, which is
    // the state a lost answer leaves. The journal is opened again on each call.
    auto unknown = [&](const char* operation, const std::string& target) {
        std::string error;
        auto journal = journal::Journal::Open(journal::JournalPath(), error);
        journal::Entry e;
        e.user = world_->Login("partner").phone;
        e.source = "qvctl";
        e.operation = operation;
        e.target = target;
        e.changes = {{"门店名称", "", "从未到达", false}};
        ASSERT_TRUE(journal->Begin(e));
        ASSERT_TRUE(journal->Complete(e.id, journal::Outcome::kUnknown, "未收到应答"));
    };
    // The first server address is the upload target, and store code 00016999 is never created.
    unknown(journal::kServerUpload, world_->ServerAddresses().at(0));
    unknown(journal::kStoreAdd, merchant + "/00016999");
    auto first = RunProcess(QVCTL_PATH, Login({"journal", "reconcile"}));
    EXPECT_EQ(first.exitCode, 0) << first.err << first.out;
    const nlohmann::json entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    // entries[0] is the newest, the store add; entries[1] is the upload.
    EXPECT_EQ(entries[0]["outcome"], "failed");   // the store is not there
    EXPECT_EQ(entries[1]["outcome"], "unknown");  // an upload cannot be read back
    EXPECT_NE(entries[1]["reconciled"].get<std::string>().find("再做一次无妨"), std::string::npos);

    unknown(journal::kStoreAdd, "10000000000/00016999");  // no such merchant: undecided
    EXPECT_EQ(RunProcess(QVCTL_PATH, Login({"journal", "reconcile"})).exitCode, 1);
    unsetenv("QVREG_JOURNAL");
}

// Points the journal at a path under /proc, where it cannot be created. The import must stop with
// status 1 and the journal error, while a plain store list still succeeds.
TEST_F(QvctlJournalTest, AJournalThatCannotBeWrittenStopsWritesButNotReads) {
    const std::string merchant = Merchant(3);
    setenv("QVREG_JOURNAL", "/proc/qvreg-nowhere/journal.sqlite3", 1);
    std::ofstream(At("refused.csv"), std::ios::binary) << StoresCsv(60, 1);
    auto run = RunProcess(QVCTL_PATH, Login({"stores", "import", merchant, At("refused.csv")}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("操作记录无法写入"), std::string::npos) << run.err;
    auto list = RunProcess(QVCTL_PATH, Login({"stores", "list", merchant}));
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // 00016160 is the code StoresCsv(60, 1) gives (100+60), so its absence shows the row was never
    // sent.
    EXPECT_EQ(list.out.find("00016160"), std::string::npos);
    unsetenv("QVREG_JOURNAL");
}

}  // namespace
