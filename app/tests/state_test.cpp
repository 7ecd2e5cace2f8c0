// What the program remembers: the state file itself, window places and the last folders.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QWindow>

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

TEST(WindowPlace, FittedFrameAndAllSoThatTheTitleBarStaysOnTheScreen) {
    const QMargins frame(4, 28, 4, 4);
    // 1366x768 less a panel of 32 along the bottom.
    const QRect laptop(0, 0, 1366, 736);
    struct Case {
        const char* what;
        QRect saved;
        QRect expected;
    };
    const Case cases[] = {
        {"held whole, frame and all", QRect(10, 40, 800, 600), QRect(10, 40, 800, 600)},
        {"saved on 1920x1080", QRect(4, 28, 1912, 1048), QRect(4, 28, 1358, 704)},
        {"only the frame sticks out", QRect(100, 10, 800, 600), QRect(283, 80, 800, 600)},
        {"its screen is gone", QRect(3000, 200, 800, 600), QRect(283, 80, 800, 600)},
    };
    for (const Case& c : cases) {
        const QRect fitted = app::FitOntoScreens(c.saved, {laptop}, frame);
        EXPECT_EQ(fitted, c.expected) << c.what;
        EXPECT_TRUE(laptop.contains(fitted.marginsAdded(frame))) << c.what;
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
    // Left on a larger screen than today's: fitted and centred, frame and all, not maximised.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect larger(0, 0, screen.width() + 600, screen.height() + 400);
    app::State().setValue(QStringLiteral("Windows/frmTest/Geometry"), larger);
    app::State().setValue(QStringLiteral("Windows/frmTest/Maximised"), false);
    for (const Qt::WindowFlags flags :
         {Qt::WindowFlags(), Qt::WindowFlags(Qt::FramelessWindowHint)}) {
        SCOPED_TRACE(flags.toInt());
        QWidget window(nullptr, flags);
        ASSERT_TRUE(app::RememberWindowPlace(&window, QStringLiteral("frmTest")));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
        EXPECT_TRUE(screen.contains(window.frameGeometry()));
        EXPECT_EQ(window.frameGeometry().size(), screen.size());
        EXPECT_EQ(window.frameGeometry().center(), screen.center());
        window.hide();
        // Fitted for this screen only: the place chosen for the larger one stays saved.
        EXPECT_EQ(app::State().value(QStringLiteral("Windows/frmTest/Geometry")).toRect(), larger);
    }
    // Saved maximised on the larger screen, it is maximised here, and left so, it keeps the
    // place to go back to on the larger one.
    app::State().setValue(QStringLiteral("Windows/frmTest/Maximised"), true);
    QWidget maximised;
    ASSERT_TRUE(app::RememberWindowPlace(&maximised, QStringLiteral("frmTest")));
    EXPECT_TRUE(maximised.windowState() & Qt::WindowMaximized);
    maximised.show();
    maximised.hide();
    EXPECT_EQ(app::State().value(QStringLiteral("Windows/frmTest/Geometry")).toRect(), larger);
    EXPECT_TRUE(app::State().value(QStringLiteral("Windows/frmTest/Maximised")).toBool());
}

TEST_F(StateTest, TheFrameKnownFromTheLastRunPlacesTheWindowBeforeItIsFramed) {
    // Saved with a frame larger than the one this screen's window manager gives, the window
    // is placed inside that frame first and fitted again to the real one once shown.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    app::State().setValue(QStringLiteral("Windows/frmTest/Geometry"), QRect(0, 0, 5000, 5000));
    app::State().setValue(QStringLiteral("Windows/frmTest/Frame"), QStringLiteral("5 30 5 5"));
    QWidget window;
    ASSERT_TRUE(app::RememberWindowPlace(&window, QStringLiteral("frmTest")));
    EXPECT_EQ(window.geometry(), screen.marginsRemoved(QMargins(5, 30, 5, 5)));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.frameGeometry(), screen);
    // A user's own place within the screen is left alone, and the frame is saved for next time.
    window.setGeometry(QRect(screen.topLeft() + QPoint(40, 60), QSize(300, 200)));
    window.hide();
    const QMargins real = window.windowHandle()->frameMargins();
    EXPECT_EQ(app::State().value(QStringLiteral("Windows/frmTest/Geometry")).toRect(),
              QRect(screen.topLeft() + QPoint(40, 60), QSize(300, 200)));
    ASSERT_FALSE(real.isNull()) << "the offscreen platform draws a frame of its own";
    EXPECT_EQ(app::State().value(QStringLiteral("Windows/frmTest/Frame")).toString(),
              QStringLiteral("%1 %2 %3 %4")
                  .arg(real.left())
                  .arg(real.top())
                  .arg(real.right())
                  .arg(real.bottom()));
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
