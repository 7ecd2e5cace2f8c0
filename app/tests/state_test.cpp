// What the program remembers: the state file itself, window places and the last folders.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include "app/last_folders.h"
#include "app/state_store.h"
#include "app/window_place.h"

namespace {

// Points the state at a file of the test's own and puts the run's file back afterwards.
class StateTest : public ::testing::Test {
protected:
    StateTest() : before_(app::StateFilePath()) { app::UseStateFile(Path()); }
    ~StateTest() override { app::UseStateFile(before_); }

    QString Path() const { return dir_.filePath(QStringLiteral("qvreg/state.ini")); }
    // Writes what is pending and reads the file again, as the next start would.
    void Restart() { app::UseStateFile(Path()); }

    QTemporaryDir dir_;
    QString before_;
};

QStringList& Logged() {
    static QStringList lines;
    return lines;
}

void Record(QtMsgType, const QMessageLogContext&, const QString& text) {
    Logged().push_back(text);
}

TEST_F(StateTest, ValuesReachTheFileAndComeBackOnTheNextStart) {
    app::State().setValue(QStringLiteral("Login/Phone"), QStringLiteral("13900001880"));
    Restart();
    EXPECT_TRUE(QFile::exists(Path()));
    EXPECT_EQ(app::State().value(QStringLiteral("Login/Phone")).toString(),
              QStringLiteral("13900001880"));
    // Written through a new file renamed over the old: nothing else is left in the folder.
    EXPECT_EQ(QDir(dir_.filePath(QStringLiteral("qvreg"))).entryList(QDir::Files),
              QStringList{QStringLiteral("state.ini")});
}

TEST_F(StateTest, ACorruptFileIsSetAsideWithOneLogLineAndTheDefaultsUsed) {
    const QByteArray corrupt[] = {
        QByteArray("[Login\nPhone=1\n"),                // a section never closed
        QByteArray("\x00\xff\xfe garbage \x01\n", 17),  // not text at all
        QByteArray(64, '\0'),                           // zeros, as a crash can leave a file
    };
    for (const QByteArray& bytes : corrupt) {
        app::UseStateFile({});
        QDir().mkpath(dir_.filePath(QStringLiteral("qvreg")));
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        Logged().clear();
        const QtMessageHandler previous = qInstallMessageHandler(Record);
        app::UseStateFile(Path());
        const QVariant phone = app::State().value(QStringLiteral("Login/Phone"));
        qInstallMessageHandler(previous);
        EXPECT_FALSE(phone.isValid()) << bytes.toHex().constData();
        ASSERT_EQ(Logged().size(), 1) << bytes.toHex().constData();
        EXPECT_TRUE(Logged().front().contains(QStringLiteral("state.ini.corrupt")));
        QFile aside(Path() + QStringLiteral(".corrupt"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bytes);
        // The fresh state is usable and written in place of the corrupt one.
        app::State().setValue(QStringLiteral("Login/Phone"), QStringLiteral("1"));
        Restart();
        EXPECT_EQ(app::State().value(QStringLiteral("Login/Phone")).toString(),
                  QStringLiteral("1"));
    }
}

TEST(WindowPlace, FittedOntoTheScreensThatExistNow) {
    const QRect laptop(0, 0, 1366, 768);
    const QRect right(1366, 0, 1920, 1080);
    struct Case {
        const char* what;
        QRect saved;
        QList<QRect> screens;
        QRect expected;
    };
    const Case cases[] = {
        {"on a screen that holds it",
         QRect(100, 40, 1200, 720),
         {laptop},
         QRect(100, 40, 1200, 720)},
        {"on the second screen",
         QRect(1500, 100, 800, 600),
         {laptop, right},
         QRect(1500, 100, 800, 600)},
        {"its screen is gone", QRect(1500, 100, 800, 600), {laptop}, QRect(283, 84, 800, 600)},
        {"larger than the screen now", QRect(0, 0, 1920, 1080), {laptop}, QRect(0, 0, 1366, 768)},
        {"across two screens: the one it covered most",
         QRect(1000, 100, 1000, 600),
         {laptop, right},
         QRect(1826, 240, 1000, 600)},
        {"no screen known", QRect(5, 5, 10, 10), {}, QRect(5, 5, 10, 10)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::FitOntoScreens(c.saved, c.screens), c.expected) << c.what;
    }
}

TEST_F(StateTest, AWindowComesBackWhereItWasLeftAndMaximisedWhenItWas) {
    {
        QWidget window;
        EXPECT_FALSE(app::RememberWindowPlace(&window, QStringLiteral("frmTest")));
        window.show();
        window.setGeometry(40, 50, 500, 300);
        window.hide();
    }
    Restart();
    {
        QWidget window;
        EXPECT_TRUE(app::RememberWindowPlace(&window, QStringLiteral("frmTest")));
        EXPECT_EQ(window.geometry(), QRect(40, 50, 500, 300));
        EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
        window.show();
        window.showMaximized();
        app::SaveWindowPlace(window, QStringLiteral("frmTest"));
    }
    Restart();
    {
        QWidget window;
        EXPECT_TRUE(app::RememberWindowPlace(&window, QStringLiteral("frmTest")));
        EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
    }
    // Left on a larger screen than today's: a framed window comes back maximised, a frameless
    // one fitted and centred.
    app::State().setValue(QStringLiteral("Windows/frmTest/Geometry"), QRect(0, 0, 9000, 9000));
    app::State().setValue(QStringLiteral("Windows/frmTest/Maximised"), false);
    {
        QWidget framed;
        ASSERT_TRUE(app::RememberWindowPlace(&framed, QStringLiteral("frmTest")));
        EXPECT_TRUE(framed.windowState() & Qt::WindowMaximized);
        framed.show();
        framed.hide();
    }
    // Maximised for this screen only: the place chosen for the larger one stays saved.
    EXPECT_EQ(app::State().value(QStringLiteral("Windows/frmTest/Geometry")).toRect(),
              QRect(0, 0, 9000, 9000));
    EXPECT_FALSE(app::State().value(QStringLiteral("Windows/frmTest/Maximised")).toBool());
    QWidget frameless(nullptr, Qt::FramelessWindowHint);
    ASSERT_TRUE(app::RememberWindowPlace(&frameless, QStringLiteral("frmTest")));
    EXPECT_FALSE(frameless.windowState() & Qt::WindowMaximized);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(frameless.geometry().size(), screen.size());
}

TEST_F(StateTest, FoldersAreRememberedPerUseWhileTheyExist) {
    EXPECT_EQ(app::LastFolder(app::FolderUse::kExport), QDir::homePath());
    const QString exports = dir_.filePath(QStringLiteral("exports"));
    const QString imports = dir_.filePath(QStringLiteral("imports"));
    ASSERT_TRUE(QDir().mkpath(exports) && QDir().mkpath(imports));
    app::RememberFolderOf(app::FolderUse::kExport, exports + QStringLiteral("/商户.csv"));
    app::RememberFolderOf(app::FolderUse::kImport, imports);
    Restart();
    EXPECT_EQ(app::InLastFolder(app::FolderUse::kExport, QStringLiteral("a.csv")),
              exports + QStringLiteral("/a.csv"));
    EXPECT_EQ(app::LastFolder(app::FolderUse::kImport), imports);
    EXPECT_EQ(app::RememberedFolder(app::FolderUse::kUploadSql), QString());
    ASSERT_TRUE(QDir(imports).removeRecursively());
    EXPECT_EQ(app::LastFolder(app::FolderUse::kImport), QDir::homePath());
}

}  // namespace
