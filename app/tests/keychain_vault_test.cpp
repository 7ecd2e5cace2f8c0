// The real keyring code (QtKeychain's jobs), run where no session bus answers: it says why no
// password can be kept, each job ends with a failure, and no file takes the password instead.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "app/keychain_vault.h"

namespace {

QTemporaryDir* home = nullptr;

// Runs the event loop until done says so, at most a few seconds.
template <typename Done>
void WaitFor(Done done) {
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(5000);
    while (!done() && guard.isActive())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

QStringList FilesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.push_back(it.next());
    return files;
}

TEST(KeychainVaultTest, WithoutASecretServiceNothingIsKeptAnywhere) {
    app::KeychainVault vault(QStringLiteral("qvReg-test"));
    EXPECT_FALSE(app::SecretServiceOnSessionBus());
    EXPECT_TRUE(vault.Unavailable().contains(QStringLiteral("密钥环")));

    bool written = false;
    bool writeKept = true;
    vault.Write(QStringLiteral("13900001880"), QStringLiteral("Partner@1880"),
                [&](bool kept, const QString&) {
                    written = true;
                    writeKept = kept;
                });
    WaitFor([&] { return written; });
    EXPECT_TRUE(written);
    EXPECT_FALSE(writeKept);

    bool read = false;
    std::optional<QString> found = QStringLiteral("x");
    vault.Read(QStringLiteral("13900001880"), [&](std::optional<QString> kept) {
        read = true;
        found = kept;
    });
    WaitFor([&] { return read; });
    EXPECT_TRUE(read);
    EXPECT_FALSE(found.has_value());
    vault.Remove(QStringLiteral("13900001880"));
    QCoreApplication::processEvents();

    // QtKeychain's plain-file fallback would have written under the configuration folder.
    for (const QString& file : FilesUnder(home->path())) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("Partner@1880")) << file.toStdString();
    }
    EXPECT_TRUE(FilesUnder(home->path()).isEmpty())
        << FilesUnder(home->path()).join(u' ').toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    // No bus to talk to, and a home of the test's own for whatever would be written.
    QTemporaryDir folder;
    home = &folder;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qvreg-test-bus");
    qputenv("HOME", folder.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (folder.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (folder.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
