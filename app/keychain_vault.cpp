/*
 * Stores, reads and removes one password per account in the desktop's Secret Service through
 * QtKeychain jobs. Each call builds its job with NewJob, starts it and returns at once; Read and
 * Write report later through their done callback, tied to the job's finished signal. Unavailable
 * asks the session bus first, so a caller can tell the user why a password cannot be remembered
 * before trying.
 */
#include "app/keychain_vault.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace app {
namespace {

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

// Every job is told not to fall back on a file, whatever QtKeychain's default.
template <typename Job>
Job* NewJob(const QString& service, const QString& account) {
    auto* job = new Job(service);
    // The job deletes itself once finished, so none of the callers keeps or frees it.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

}  // namespace

bool SecretServiceOnSessionBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // No session bus, or no bus interface to ask, counts as no Secret Service.
    if (!bus.isConnected() || !bus.interface()) return false;
    QDBusConnectionInterface* names = bus.interface();
    if (names->isServiceRegistered(kSecretService)) return true;
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    // Not running yet but listed as activatable still counts, since D-Bus can start it on the
    // first call.
    return activatable.isValid() && activatable.value().contains(kSecretService);
}

KeychainVault::KeychainVault(QString service) : service_(std::move(service)) {}

QString KeychainVault::Unavailable() const {
    // An empty text means the keyring can be used; otherwise the text is the reason shown to the
    // user.
    if (SecretServiceOnSessionBus()) return {};
    return QStringLiteral("没有可用的密钥环（桌面的 Secret Service 服务未运行），无法记住密码");
}

void KeychainVault::Read(const QString& account, std::function<void(std::optional<QString>)> done) {
    auto* job = NewJob<QKeychain::ReadPasswordJob>(service_, account);
    // The job is the connection's context, so the lambda goes away with the job when it deletes
    // itself.
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [job, done = std::move(done)](QKeychain::Job*) {
                         if (job->error() == QKeychain::NoError) {
                             done(job->textData());
                         } else {
                             // Any error, a missing entry included, reaches done as nullopt.
                             done(std::nullopt);
                         }
                     });
    job->start();
}

void KeychainVault::Write(const QString& account, const QString& password,
                          std::function<void(bool, QString)> done) {
    auto* job = NewJob<QKeychain::WritePasswordJob>(service_, account);
    job->setTextData(password);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [job, done = std::move(done)](QKeychain::Job*) {
                         // The error string is passed on whether or not the write succeeded.
                         done(job->error() == QKeychain::NoError, job->errorString());
                     });
    job->start();
}

void KeychainVault::Remove(const QString& account) {
    // No callback: the removal's outcome is never reported.
    NewJob<QKeychain::DeletePasswordJob>(service_, account)->start();
}

}  // namespace app
