// The operator's internal tools against a demo cloud of three servers, the first without a
// demonstration phone: the server list, the update-flag reset, the folder uploads, cancelling a
// job and opening the local folders.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "app/login_frame.h"
#include "app/main_window.h"
#include "app/request_runner.h"
#include "app/tests/gui_test_support.h"
#include "app/tests/silent_server.h"
#include "app/waiting.h"
#include "cloudsim/cloudsim_fixture.h"
#include "cloudsim/sqlite_db.h"
#include "console/main_frame.h"
#include "console/tools_page.h"
#include "service/settings.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qv::test::PromptRecorder;
using qv::test::ShellFixture;

// The line the log writes after every entry; Entries relies on entries and separators alternating.
const QString kSeparator = QStringLiteral("*****************************************");

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Reads a whole file as bytes, keeping NUL and 0xff, as the upload checks need.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One value of a row of the central server list, put back when the test ends.
class ServerRowChange {
public:
    // Looks up the server's row by address, remembers its rowid and the column's old text, then
    // writes the new value. The row is kept by rowid, so even a change to fwq_ip itself can be
    // undone. Throws when no row has the address.
    ServerRowChange(const cloudsim::CloudsimWorld& world, const std::string& address,
                    const std::string& column, const std::string& value)
        : db_(world.DataDir() / "central" / "zaRorudIdodiv.db"), column_(column) {
        // The column name is joined into the SQL text because it cannot be bound; the address and
        // the values go in as parameters.
        cloudsim::Statement s =
            db_.Prepare("SELECT rowid, " + column + " FROM cloud_fwq_list WHERE fwq_ip = ?1");
        s.Bind(1, address);
        if (!s.Step()) throw std::runtime_error("no server " + address);
        rowid_ = s.Int(0);
        old_ = s.Text(1);
        Set(value);
    }
    // Restores the old value when the object goes out of scope, so the change lasts exactly as
    // long as the variable.
    ~ServerRowChange() { Set(old_); }

private:
    void Set(const std::string& value) {
        db_.Prepare("UPDATE cloud_fwq_list SET " + column_ + " = ?1 WHERE rowid = ?2")
            .Bind(1, value)
            .Bind(2, rowid_)
            .Run();
    }
    cloudsim::Database db_;
    std::string column_;
    std::int64_t rowid_ = 0;
    std::string old_;
};

// Each test logs in as operator and opens the tools page; the demo cloud is shared by the whole
// suite, so a test that changes a server puts it back.
class ToolsPageTest : public ::testing::Test {
protected:
    // Three servers are made once for the suite; the tests expect the first to have no
    // demonstration phone and the other two to have one.
    static void SetUpTestSuite() {
        cloudsim::CloudsimWorld::Options options;
        options.serverCount = 3;
        world_ = new cloudsim::CloudsimWorld(options);
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }

    // Settings and the console come before the shell, the folder opener is replaced before any
    // click, and only then does the login run. A failed login leaves page_ null, which SetUp turns
    // into a failure.
    ToolsPageTest() {
        service::ApplySettings(world_->ToolSettings());
        console::InstallConsole();
        shell_.emplace();
        // Records the URL instead of opening anything and reports success, so the tests can read
        // what would have been opened.
        console::ToolsPage::SetFolderOpener([this](const QUrl& url) {
            opened_.append(url);
            return true;
        });
        const cloudsim::DemoLogin& login = world_->Login("operator");
        app::famLogin()->edtLogin()->setText(Q(login.phone));
        app::famLogin()->edtPsw()->setText(Q(login.password));
        app::famLogin()->pnlLoginClick();
        if (console::famMain()) {
            // Opening the tools tab is what fills the server list that the first test checks.
            Button("btnNbGj")->click();
            page_ = console::famMain()->tbNbGj();
        }
    }
    // Undoes the constructor in reverse: the opener, then the shell, then the console launcher and
    // the settings.
    ~ToolsPageTest() override {
        console::ToolsPage::SetFolderOpener({});
        shell_.reset();
        app::SetConsoleLauncher({});
        service::ApplySettings({});
    }

    // A failed login or a missing page stops each test here instead of at the first use of page_.
    void SetUp() override { ASSERT_NE(page_, nullptr); }

    // Looks the button up by object name under the main frame; a missing one is logged as a
    // failure that names it.
    QPushButton* Button(const char* name) {
        auto* button = console::famMain()->findChild<QPushButton*>(QString::fromUtf8(name));
        EXPECT_NE(button, nullptr) << name;
        return button;
    }
    app::QvGrid* Grid() { return page_->cxGrdFwqList(); }
    // Finds the column by its field name, not its position, and returns the shown text; an unknown
    // field fails the test and yields an empty string.
    QString Cell(int row, const char* field) {
        for (int c = 0; c < Grid()->ColumnCount(); ++c) {
            if (Grid()->Column(c).fieldName == QString::fromUtf8(field))
                return Grid()->DisplayText(row, c);
        }
        ADD_FAILURE() << "no column for " << field;
        return {};
    }
    // Rows are found by their displayed address, since the grid order need not follow the world's
    // server order; an absent address gives -1 and a failure.
    int Row(const std::string& address) {
        for (int r = 0; r < Grid()->RowCount(); ++r) {
            if (Cell(r, "fwq_ip") == Q(address)) return r;
        }
        ADD_FAILURE() << "no row for " << address;
        return -1;
    }
    // The k-th address of the world, 0 being the one without a demonstration phone; at() throws
    // for k outside 0 to 2.
    const std::string& Server(int k) const {
        return world_->ServerAddresses().at(static_cast<size_t>(k));
    }

    // The log's entries; every one must be followed by exactly one separator line.
    QStringList Entries() {
        // An empty log has no entries; otherwise lines must alternate entry and separator, so an
        // entry on an odd line, a missing separator or a trailing newline fails. For a, S, b, S
        // with S the separator the result is a and b.
        const QString text = page_->mmMsg()->toPlainText();
        if (text.isEmpty()) return {};
        const QStringList lines = text.split(u'\n');
        QStringList entries;
        for (int i = 0; i < lines.size(); ++i) {
            if (i % 2 == 1) {
                EXPECT_EQ(lines[i], kSeparator) << "line " << i;
            } else {
                EXPECT_NE(lines[i], kSeparator) << "line " << i;
                entries << lines[i];
            }
        }
        EXPECT_EQ(lines.size() % 2, 0) << text.toStdString();
        return entries;
    }

    // Read and set through the world rather than the page, so the tests see what the server itself
    // holds.
    static std::int64_t DbVer(const std::string& server) { return world_->ServerDbVersion(server); }
    static void SetDbVer(const std::string& server, std::int64_t value) {
        world_->SetServerDbVersion(server, value);
    }

    static cloudsim::CloudsimWorld* world_;
    // Optional so the shell is built after the settings and the console are installed, and torn
    // down before the settings are cleared.
    std::optional<ShellFixture> shell_;
    // Collects the prompts shown during a test; Texts() returns them in order.
    PromptRecorder prompts_;
    console::ToolsPage* page_ = nullptr;
    // URLs handed to the replaced folder opener, in click order.
    QList<QUrl> opened_;
};

cloudsim::CloudsimWorld* ToolsPageTest::world_ = nullptr;

// The server list is read-only and filled on opening, and the folder boxes default to paths under
// the program's directory. A refresh against a host where nothing listens prompts once naming that
// host and keeps the three rows already shown.
TEST_F(ToolsPageTest, OpeningThePageListsTheServersAndAFailedRefreshKeepsThem) {
    ASSERT_EQ(Grid()->RowCount(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Cell(Row(Server(k)), "fwq_ip"), Q(Server(k)));
    EXPECT_TRUE(Cell(Row(Server(0)), "ys_phone_no").isEmpty());
    EXPECT_FALSE(Cell(Row(Server(1)), "ys_phone_no").isEmpty());
    for (int c = 0; c < Grid()->ColumnCount(); ++c) {
        const QModelIndex cell = Grid()->Model()->index(0, c);
        EXPECT_FALSE(Grid()->Model()->flags(cell) & Qt::ItemIsEditable) << c;
    }
    const QString programDir = QCoreApplication::applicationDirPath();
    EXPECT_EQ(page_->edtSqlPath()->text(), programDir + QStringLiteral("/zorode/updateQvSellSql"));
    EXPECT_EQ(page_->edtPlusPath()->text(), programDir + QStringLiteral("/zorode/plugins"));
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();

    service::ServiceSettings settings = world_->ToolSettings();
    settings.serviceHost = "127.0.1.254";  // nothing listens there
    service::ApplySettings(settings);
    Button("btnRfsServerLst")->click();
    ASSERT_EQ(prompts_.Texts().size(), 1);
    EXPECT_TRUE(prompts_.Texts()[0].contains(QStringLiteral("127.0.1.254")))
        << prompts_.Texts()[0].toStdString();
    ASSERT_EQ(Grid()->RowCount(), 3);
    EXPECT_EQ(Cell(Row(Server(2)), "fwq_ip"), Q(Server(2)));
}

TEST_F(ToolsPageTest, FlagResetActsOnTheSelectedServerOrOnAllWithAPhone) {
    struct Case {
        const char* label;
        bool all;
        std::vector<int> reset;  // the servers whose flag goes to 0, in log order
    };
    const Case cases[] = {
        {"second server selected", false, {1}},
        // The first server has no demonstration phone: passed by without a word.
        {"all servers", true, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        page_->mmMsg()->clear();
        // Every flag starts at 7, so a reset to 0 is visible and an untouched server stays at 7.
        for (int k = 0; k < 3; ++k)
            SetDbVer(Server(k), 7);
        // Server 1 is focused in both cases: alone it is the only one reset; with all checked it
        // is reset along with server 2, while server 0, which lacks a phone, gets neither a reset
        // nor a log entry.
        Grid()->SetFocusedRow(Row(Server(1)));
        page_->chkAllServer()->setChecked(c.all);
        Button("btnUpdateServerDbVer")->click();

        const QStringList entries = Entries();
        ASSERT_EQ(entries.size(), static_cast<int>(c.reset.size()))
            << entries.join(u'|').toStdString();
        for (size_t i = 0; i < c.reset.size(); ++i) {
            // Each entry is the address, " ：" and a non-empty reply.
            const QString prefix = Q(Server(c.reset[i])) + QStringLiteral(" ：");
            EXPECT_TRUE(entries[static_cast<int>(i)].startsWith(prefix));
            EXPECT_GT(entries[static_cast<int>(i)].size(), prefix.size());
        }
        for (int k = 0; k < 3; ++k) {
            const bool reset = std::find(c.reset.begin(), c.reset.end(), k) != c.reset.end();
            EXPECT_EQ(DbVer(Server(k)), reset ? 0 : 7) << k;
        }
        EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
        // Going through all servers leaves the focus on the last grid row.
        if (c.all) {
            EXPECT_EQ(Grid()->FocusedRow(), Grid()->RowCount() - 1);
        }
        // The data set's current record follows the focused row: RecNo is 1-based and the grid's
        // view row is first mapped to its source row, e.g. a view row showing source row 1 gives
        // RecNo 2.
        EXPECT_EQ(page_->cdsFwqList().RecNo(),
                  Grid()->Model()->SourceRow(Grid()->FocusedRow()) + 1);
        // The waiting indicator is gone once the job returns.
        EXPECT_FALSE(app::WaitingShown());
    }
}

TEST_F(ToolsPageTest, FlagResetGoesOnAfterAnUnreachableServerAndLogsARefusal) {
    // Server 1 points at an address with no listener for the rest of the test.
    const ServerRowChange dead(*world_, Server(1), "fwq_ip", "127.0.1.254");
    {
        // The list shows a phone the third server does not know as its own.
        const ServerRowChange stalePhone(*world_, Server(2), "ys_phone_no", "13800000000");
        // The refresh reads both changes into the grid; leaving the block restores the phone in
        // the central list, while the grid keeps the stale one it read.
        Button("btnRfsServerLst")->click();
    }
    SetDbVer(Server(2), 7);
    // Whether anything was logged when the unreachable server's prompt came up.
    std::vector<std::pair<QString, bool>> shown;
    // Records each prompt together with whether the log was still empty at that moment; the
    // previous handler is put back right after the click.
    const app::PromptHandler previous =
        app::SetPromptHandler([&](const app::PromptRequest& prompt) {
            shown.emplace_back(prompt.text, page_->mmMsg()->toPlainText().isEmpty());
            return QMessageBox::Ok;
        });
    page_->chkAllServer()->setChecked(true);
    Button("btnUpdateServerDbVer")->click();
    app::SetPromptHandler(previous);

    // Server 0 is skipped, server 1 prompts before anything is logged, and the job goes on to
    // server 2, whose refusal over the phone is logged while its flag stays at 7.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].first.contains(QStringLiteral("127.0.1.254")))
        << shown[0].first.toStdString();
    EXPECT_TRUE(shown[0].second);
    const QStringList entries = Entries();
    ASSERT_EQ(entries.size(), 1) << entries.join(u'|').toStdString();
    EXPECT_TRUE(entries[0].startsWith(Q(Server(2)) + QStringLiteral(" ：演示手机号")))
        << entries[0].toStdString();
    EXPECT_EQ(DbVer(Server(2)), 7);
    EXPECT_EQ(Grid()->FocusedRow(), Grid()->RowCount() - 1);
}

TEST_F(ToolsPageTest, AFlagResetLeftUnansweredIsLoggedAsUnknownAndTheJobStops) {
    // The second server takes the request and never answers: 取消 ends the job there.
    qv::test::SilentServer silent;
    // Server 1's address becomes the silent server, which accepts the request and never replies.
    const ServerRowChange slow(*world_, Server(1), "fwq_ip", silent.Host());
    Button("btnRfsServerLst")->click();
    SetDbVer(Server(2), 7);
    // When the hint reaches server 2 of 3, the job is cancelled 300 ms later while that request is
    // still waiting.
    const QMetaObject::Connection watch =
        QObject::connect(app::frmWaiting(), &app::TfrmWaiting::hintChanged, [&](const QString& h) {
            if (h == QStringLiteral("服务器 2/3")) {
                QTimer::singleShot(300, [] { app::CancelRequest(); });
            }
        });
    page_->chkAllServer()->setChecked(true);
    Button("btnUpdateServerDbVer")->click();
    // Disconnected here so that later hints of the shared waiting window reach no lambda from this
    // test.
    QObject::disconnect(watch);

    const QStringList entries = Entries();
    // The first server has no demo phone and is passed over.
    ASSERT_EQ(entries.size(), 2) << entries.join(u'|').toStdString();
    // The silent server's entry carries the unknown-outcome text; the next entry is the stop
    // notice naming the progress at the cancel.
    EXPECT_EQ(entries[0], Q(silent.Host()) + QStringLiteral(" ：") + app::UnknownOutcomeText());
    EXPECT_TRUE(entries[1].contains(QStringLiteral("服务器 2/3"))) << entries[1].toStdString();
    // Exactly one connection reached the silent server, and server 2 was never asked, so its flag
    // is still 7.
    EXPECT_EQ(silent.Connections(), 1);
    EXPECT_EQ(DbVer(Server(2)), 7);  // the third server was never asked
    // Logged, and said as the design's prompt.
    EXPECT_EQ(prompts_.Texts(), QStringList{app::UnknownOutcomeText()});
}

TEST_F(ToolsPageTest, UploadSendsTheFilesOfTheFolderButNotItsSubfolders) {
    struct Case {
        const char* label;
        const char* button;
        QLineEdit* box;
        const char* serverFolderField;
        bool all;
    };
    const Case cases[] = {
        {"sql, second server", "btnUpLoadSql", page_->edtSqlPath(), "sell_sql_update_fiel_path",
         false},
        {"plug-ins, all servers", "btnUpLoadPlugins", page_->edtPlusPath(), "plugins_file_path",
         true},
    };
    // round gives each case distinct file names, so files left on the shared servers by an earlier
    // case cannot satisfy a later case's checks.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        page_->mmMsg()->clear();
        qv::test::TempDir dir;
        // One name holds a space, and the first file's explicit length of 11 keeps its NUL and
        // 0xff bytes, so the upload must carry bytes unchanged.
        const std::map<std::string, std::string> files = {
            {"up" + std::to_string(round) + " a.sql", std::string("select 1;\0\xff", 11)},
            {"up" + std::to_string(round) + "-b.dll", "MZ\x90\x00 plug-in"},
        };
        ++round;
        for (const auto& [name, bytes] : files)
            std::ofstream(dir / name, std::ios::binary) << bytes;
        // A subfolder with a file of its own must neither be sent nor be created on any server.
        fs::create_directory(dir / "sub");
        std::ofstream(dir / "sub" / "inner.sql") << "not sent";
        const std::string folder = dir.path().string();

        Grid()->SetFocusedRow(Row(Server(1)));
        page_->chkAllServer()->setChecked(c.all);
        // The page trims the spaces around the path, and the log shows the folder without them.
        c.box->setText(QStringLiteral("  ") + Q(folder) + QStringLiteral(" "));
        Button(c.button)->click();

        const std::vector<int> targets = c.all ? std::vector<int>{0, 1, 2} : std::vector<int>{1};
        const QStringList entries = Entries();
        // One entry per server and file, e.g. 3 servers times 2 files makes 6 entries.
        ASSERT_EQ(entries.size(), static_cast<int>(targets.size() * files.size()))
            << entries.join(u'|').toStdString();
        for (size_t t = 0; t < targets.size(); ++t) {
            const std::string& server = Server(targets[t]);
            const std::string serverFolder = Cell(Row(server), c.serverFolderField).toStdString();
            ASSERT_FALSE(serverFolder.empty());
            std::set<std::string> logged;
            // Server t owns the entries from t times files.size() onward, e.g. entries 2 and 3 for
            // the second of three servers with two files; their order within that block is not
            // fixed, so the names are collected in a set.
            for (size_t f = 0; f < files.size(); ++f) {
                const QString entry = entries[static_cast<int>(t * files.size() + f)];
                for (const auto& [name, bytes] : files) {
                    // An entry reads the server, 上传：, the local folder and file name, then ，返回：
                    // followed by the reply.
                    const QString head = Q(server + " 上传：" + folder + "/" + name + "，返回：");
                    // The reply names the file as the server got it: a backslash path.
                    const QString stored = Q(serverFolder + "\\" + name);
                    if (entry.startsWith(head) && entry.mid(head.size()).contains(stored))
                        logged.insert(name);
                }
            }
            EXPECT_EQ(logged.size(), files.size()) << server;
            for (const auto& [name, bytes] : files) {
                // The file stored under the server's folder holds exactly the bytes written
                // locally.
                EXPECT_EQ(ReadAll(world_->UploadedFilePath(server, serverFolder + "\\" + name)),
                          bytes)
                    << server << " " << name;
            }
            EXPECT_FALSE(fs::exists(world_->UploadedFilePath(server, serverFolder + "\\sub")));
        }
        EXPECT_FALSE(entries.join(u'|').contains(QStringLiteral("inner.sql")));
        EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
        EXPECT_FALSE(app::WaitingShown());
    }
}

// A blank box gives one 有参数为空 per server, three with all checked; a missing folder, an empty one
// or one holding only subfolders logs nothing and prompts nothing.
TEST_F(ToolsPageTest, UploadWithNothingToSend) {
    qv::test::TempDir dir;
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "only folders");
    fs::create_directory(dir / "only folders" / "sub");
    struct Case {
        const char* label;
        std::string folder;
        int missingEntries;  // "有参数为空" lines expected, one per server
    };
    const Case cases[] = {
        {"blank folder box", "   ", 3},
        {"missing folder", (dir / "missing").string(), 0},
        {"empty folder", (dir / "empty").string(), 0},
        {"subfolders only", (dir / "only folders").string(), 0},
    };
    page_->chkAllServer()->setChecked(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        page_->mmMsg()->clear();
        page_->edtSqlPath()->setText(Q(c.folder));
        Button("btnUpLoadSql")->click();
        EXPECT_EQ(Entries(), QStringList(c.missingEntries, QStringLiteral("有参数为空")));
    }
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
}

TEST_F(ToolsPageTest, CancelStopsTheUploadJobAfterTheCurrentRequest) {
    // The second server takes the connection and never answers: its upload runs until 取消.
    qv::test::SilentServer silent;
    const ServerRowChange slow(*world_, Server(1), "fwq_ip", silent.Host());
    Button("btnRfsServerLst")->click();
    qv::test::TempDir dir;
    for (const char* name : {"c1.sql", "c2.sql", "c3.sql"})
        std::ofstream(dir / name) << name;
    const std::string folder = dir.path().string();

    // Only the server-and-file hints are kept, in the order the waiting window shows them.
    QStringList hints;
    int entriesWhenSilent = -1;
    const QMetaObject::Connection watch =
        QObject::connect(app::frmWaiting(), &app::TfrmWaiting::hintChanged, [&](const QString& h) {
            if (h.startsWith(QStringLiteral("服务器"))) hints << h;
            // At server 2, file 1 the log holds server 0's three entries; blockCount is halved
            // because each entry is followed by a separator line. The cancel then comes 300 ms
            // later.
            if (h == QStringLiteral("服务器 2/3，文件 1/3")) {
                // The log shows the first server's files while the job still runs.
                entriesWhenSilent = page_->mmMsg()->blockCount() / 2;
                QTimer::singleShot(300, [] { app::CancelRequest(); });
            }
        });
    page_->chkAllServer()->setChecked(true);
    page_->edtPlusPath()->setText(Q(folder));
    Button("btnUpLoadPlugins")->click();
    // Disconnected before hints, entriesWhenSilent and the fixture, all captured by reference, go
    // out of use.
    QObject::disconnect(watch);

    EXPECT_EQ(entriesWhenSilent, 3);
    EXPECT_EQ(hints,
              (QStringList{
                  QStringLiteral("服务器 1/3，文件 1/3"), QStringLiteral("服务器 1/3，文件 2/3"),
                  QStringLiteral("服务器 1/3，文件 3/3"), QStringLiteral("服务器 2/3，文件 1/3")}));
    const QStringList entries = Entries();
    // Three entries for server 0, one for the silent server ending in the unknown-outcome text,
    // and a stop notice naming it and file 1 of 3 on server 2.
    ASSERT_EQ(entries.size(), 5) << entries.join(u'|').toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(entries[i].startsWith(Q(Server(0) + " 上传："))) << i;
    EXPECT_TRUE(entries[3].startsWith(Q(silent.Host() + " 上传：")));
    // The silent server holds the file: whether it kept it is not known.
    EXPECT_TRUE(entries[3].endsWith(app::UnknownOutcomeText())) << entries[3].toStdString();
    EXPECT_TRUE(entries[4].contains(Q(silent.Host())));
    EXPECT_TRUE(entries[4].contains(QStringLiteral("服务器 2/3，文件 1/3")));
    EXPECT_EQ(silent.Connections(), 1);
    // Server 2 received none of the files, since the job stopped before reaching it.
    for (const char* name : {"c1.sql", "c2.sql", "c3.sql"}) {
        const std::string serverFile =
            Cell(Row(Server(2)), "plugins_file_path").toStdString() + "\\" + name;
        EXPECT_FALSE(fs::exists(world_->UploadedFilePath(Server(2), serverFile))) << name;
    }
    EXPECT_FALSE(app::WaitingShown());
    // Unlike the cancelled flag reset, a cancelled upload shows no prompt.
    EXPECT_TRUE(prompts_.Texts().isEmpty()) << prompts_.Texts().join(u'|').toStdString();
}

// The folder opener receives the trimmed path as a local-file URL; a missing folder opens nothing
// and prompts once with its path; a blank box does neither.
TEST_F(ToolsPageTest, OpenFolderShowsAnExistingFolderAndNamesAMissingOne) {
    qv::test::TempDir dir;
    // Characters that mean something in a URL or to a shell stay part of the path.
    const fs::path odd = dir / "a b#1%20;$(x)&";
    fs::create_directory(odd);
    struct Case {
        const char* label;
        const char* button;
        QLineEdit* box;
        QString text;
        bool opens;
        bool prompts;
    };
    const Case cases[] = {
        {"sql folder", "btnOpenPath", page_->edtSqlPath(), Q(odd.string()) + QStringLiteral(" "),
         true, false},
        {"missing plug-in folder", "btnOpenPlusPath", page_->edtPlusPath(),
         Q((dir / "missing").string()), false, true},
        {"blank box", "btnOpenPath", page_->edtSqlPath(), QStringLiteral("  "), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both recorders are cleared so that each case counts only its own opens and prompts.
        opened_.clear();
        prompts_.Clear();
        c.box->setText(c.text);
        Button(c.button)->click();
        if (c.opens) {
            ASSERT_EQ(opened_.size(), 1);
            // The URL must give back the path unchanged, with characters such as #, %20, ; and $
            // included.
            EXPECT_EQ(opened_[0].toLocalFile(), c.text.trimmed());
        } else {
            EXPECT_TRUE(opened_.isEmpty());
        }
        ASSERT_EQ(prompts_.Texts().size(), c.prompts ? 1 : 0);
        if (c.prompts) {
            EXPECT_TRUE(prompts_.Texts()[0].contains(c.text.trimmed()));
        }
    }
}

}  // namespace
