// The journal file: entries written and completed, listed and filtered, settled after a crash,
// pruned, kept private, and refused when the file cannot be used.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "journal/content_hash.h"
#include "journal/journal.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using journal::Entry;
using journal::Outcome;

// A store add with two add-type changes; the tests vary only its target.
Entry StoreAdd(const std::string& target) {
    Entry e;
    e.user = "13900000001";
    e.source = journal::kSourceCli;
    e.operation = journal::kStoreAdd;
    e.target = target;
    e.changes = {{"mall_id", "", "00010001", false}, {"mall_name", "", "一号店", false}};
    return e;
}

// The open error is reported through EXPECT, and the result is returned as it is, null included.
std::unique_ptr<journal::Journal> OpenAt(const fs::path& path, int retention = 400) {
    std::string error;
    auto j = journal::Journal::Open(path, error, retention);
    EXPECT_TRUE(j) << error;
    return j;
}

// Keeps only the permission bits, so 0700 and 0600 compare directly.
int Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<int>(st.st_mode & 0777);
}

TEST(Journal, AnEntryIsPendingUntilItsAnswerAndListsNewestFirstWithItsKeys) {
    qv::test::TempDir dir;
    auto j = OpenAt(dir / "journal.sqlite3");
    Entry first = StoreAdd("13800000001/00010001");
    first.import = {"stores.csv", journal::ContentHash("x"), 2};
    ASSERT_TRUE(j->Begin(first));
    // Begin alone leaves the row pending until Complete sets its outcome.
    EXPECT_EQ(j->Find(first.id)->outcome, Outcome::kPending);
    ASSERT_TRUE(j->Complete(first.id, Outcome::kOk, "操作成功！"));
    Entry second = StoreAdd("13800000002/00010001");
    ASSERT_TRUE(j->Begin(second));
    ASSERT_TRUE(j->Complete(second.id, Outcome::kFailed, "门店编码已存在"));

    // An empty Filter lists every entry.
    const auto all = j->List({}, 0, 50);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, second.id);
    EXPECT_EQ(all[1].message, "操作成功！");
    EXPECT_EQ(all[1].changes, first.changes);
    EXPECT_EQ(all[1].import, first.import);
    // The length of a LocalIso time with its colon offset.
    EXPECT_EQ(all[1].time.size(), 25u) << all[1].time;  // 2026-12-18T10:20:30+08:00

    const nlohmann::json json = journal::EntryJson(all[1]);
    for (const char* key : {"id", "time", "user", "source", "operation", "target", "changes",
                            "outcome", "message", "reconciled", "file", "hash", "row"})
        EXPECT_TRUE(json.contains(key)) << key;
    EXPECT_EQ(json["outcome"], "ok");
    EXPECT_EQ(json["row"], 2);
    EXPECT_EQ(journal::ChangesText(all[1].changes), "mall_id: 00010001；mall_name: 一号店");

    ASSERT_TRUE(j->Reconcile(second.id, Outcome::kOk, "门店已在云端"));
    EXPECT_NE(j->Find(second.id)->reconciled.find("门店已在云端"), std::string::npos);
    // No row has id 999, so Finish changes no row and fails.
    EXPECT_FALSE(j->Complete(999, Outcome::kOk, ""));
}

TEST(Journal, FiltersByOutcomeMerchantOperationAndDay) {
    qv::test::TempDir dir;
    auto j = OpenAt(dir / "j.sqlite3");
    // The third target's phone begins with the first merchant's phone, so the merchant count shows
    // that the filter needs an exact match or a slash.
    const std::pair<const char*, Outcome> made[] = {{"13800000001", Outcome::kOk},
                                                    {"13800000001/0001", Outcome::kUnknown},
                                                    {"138000000011/0001", Outcome::kOk},
                                                    {"13800000002", Outcome::kFailed}};
    for (const auto& [target, outcome] : made) {
        Entry e = StoreAdd(target);
        ASSERT_TRUE(j->Begin(e));
        ASSERT_TRUE(j->Complete(e.id, outcome, ""));
    }
    journal::Filter merchant;
    merchant.merchant = "13800000001";
    EXPECT_EQ(j->Count(merchant), 2);  // not the other merchant whose phone begins alike
    journal::Filter unknown;
    unknown.outcome = Outcome::kUnknown;
    ASSERT_EQ(j->List(unknown, 0, 10).size(), 1u);
    EXPECT_EQ(j->List(unknown, 0, 10)[0].target, "13800000001/0001");
    journal::Filter other;
    other.operation = journal::kMerchantEdit;
    EXPECT_EQ(j->Count(other), 0);
    journal::Filter future;
    future.since = "2999-01-01";
    // Entries made now all lie before the start of a far future day.
    EXPECT_EQ(j->Count(future), 0);
    journal::Filter past;
    past.until = "2000-01-01";
    // Entries made now all lie after the end of a past day.
    EXPECT_EQ(j->Count(past), 0);
    journal::Filter today;
    today.since = "2000-01-01";
    // A past since with no until counts all four entries.
    EXPECT_EQ(j->Count(today), 4);
    // Newest first with one skipped: the fourth entry is skipped, so the third, 138000000011/0001,
    // comes first.
    EXPECT_EQ(j->List({}, 1, 2).size(), 2u);  // paging
    EXPECT_EQ(j->List({}, 1, 2)[0].target, "138000000011/0001");
}

TEST(Journal, APendingEntryOfAProgramThatDiedReadsAsUnknown) {
    qv::test::TempDir dir;
    const fs::path path = dir / "j.sqlite3";
    // The child opens the journal on its own, writes a pending entry, then _exit ends it without
    // Complete. Once it has been waited for, its row is owned by a pid that no longer runs.
    const pid_t child = fork();
    if (child == 0) {
        std::string error;
        auto j = journal::Journal::Open(path, error);
        Entry e = StoreAdd("13800000001/0001");
        _exit(j && j->Begin(e) ? 0 : 1);  // dies with its request unanswered
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // This open settles the child's row as unknown because its owner is gone.
    auto j = OpenAt(path);
    Entry mine = StoreAdd("13800000001/0002");
    ASSERT_TRUE(j->Begin(mine));
    // This process owns mine and is still alive, so the second open leaves that row pending.
    auto again = OpenAt(path);  // a second program opening meanwhile leaves a live one pending
    const auto entries = again->List({}, 0, 10);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].outcome, Outcome::kPending);
    // The child's older row comes last and carries kAbandonedText.
    EXPECT_EQ(entries[1].outcome, Outcome::kUnknown);
    EXPECT_NE(entries[1].message.find("结果未知"), std::string::npos);
}

TEST(Journal, ItsFolderAndFilesArePrivate) {
    qv::test::TempDir dir;
    setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
    unsetenv("QVREG_JOURNAL");
    const fs::path path = journal::JournalPath();
    EXPECT_EQ(path, dir / "qvreg" / "journal.sqlite3");
    // With umask 0, the 0700 and 0600 modes must come from the code itself, not from the mask.
    const mode_t old = umask(0);  // however permissive the user's mask
    auto j = OpenAt(path);
    umask(old);
    Entry e = StoreAdd("1/2");
    ASSERT_TRUE(j->Begin(e));
    EXPECT_EQ(Mode(dir / "qvreg"), 0700);
    EXPECT_EQ(Mode(path), 0600);
    // The -wal file exists once Begin has written in WAL mode, and it must have the same private
    // mode.
    EXPECT_EQ(Mode(path.string() + "-wal"), 0600);

    // QVREG_JOURNAL wins over XDG_STATE_HOME; it is unset again afterwards so later tests see the
    // default.
    setenv("QVREG_JOURNAL", (dir / "other.db").c_str(), 1);
    EXPECT_EQ(journal::JournalPath(), dir / "other.db");
    unsetenv("QVREG_JOURNAL");
}

TEST(Journal, OldEntriesArePrunedAtStartAndOnRequest) {
    qv::test::TempDir dir;
    const fs::path path = dir / "j.sqlite3";
    {
        auto j = OpenAt(path);
        for (int i = 0; i < 3; ++i) {
            Entry e = StoreAdd("1/" + std::to_string(i));
            ASSERT_TRUE(j->Begin(e));
            ASSERT_TRUE(j->Complete(e.id, Outcome::kOk, ""));
        }
        // Nothing made now lies before a past day.
        EXPECT_EQ(j->PruneBefore("2000-01-01"), 0);
        // A day without dashes is refused with -1 and an error about the date.
        EXPECT_EQ(j->PruneBefore("20000101"), -1);
        EXPECT_NE(j->Error().find("日期"), std::string::npos);
    }
    // Reopening with 400 days of retention keeps all three fresh entries.
    EXPECT_EQ(OpenAt(path, 400)->Count({}), 3);
    auto j = OpenAt(path, 0);  // keeps all
    // Retention 0 prunes nothing at open; a far future day then removes all three completed
    // entries.
    EXPECT_EQ(j->PruneBefore("2999-01-01"), 3);
    EXPECT_EQ(j->Count({}), 0);
}

TEST(Journal, AFileThatCannotBeUsedIsNotOpened) {
    qv::test::TempDir dir;
    fs::create_directories(dir / "a-folder");
    std::ofstream(dir / "not-a-database") << "plain text, no database at all, long enough.....";
    for (const fs::path& path :
         {dir / "a-folder", dir / "not-a-database", fs::path("/proc/qvreg/journal.sqlite3")}) {
        std::string error;
        EXPECT_FALSE(journal::Journal::Open(path, error)) << path;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_NE(journal::RefusalText("磁盘已满").find("没有发出"), std::string::npos);
}

TEST(Journal, SecretsKeepTheirLastTwoCharacters) {
    // Single-byte and multi-byte secrets: the last two code points stay, a one-character secret
    // shows whole after the dots, and an empty secret stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"sec9abcd", "••••cd"}, {"x", "••••x"}, {"", ""}, {"密钥甲乙", "••••甲乙"}};
    for (const auto& [secret, masked] : cases)
        EXPECT_EQ(journal::MaskSecret(secret), masked);
    // A known SHA-256 value for abc, which checks the hex spelling and nibble order.
    EXPECT_EQ(journal::ContentHash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
