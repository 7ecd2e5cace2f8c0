#pragma once

// The desktop's Secret Service (GNOME Keyring, KeePassXC, KWallet's Secret Service) through
// QtKeychain. Only the keyring: QtKeychain's fallback of a plain file is never allowed.

#include "app/password_vault.h"

namespace app {

class KeychainVault : public PasswordVault {
public:
    // service names the entries in the keyring ("qvReg").
    explicit KeychainVault(QString service = QStringLiteral("qvReg"));

    QString Unavailable() const override;
    void Read(const QString& account, std::function<void(std::optional<QString>)> done) override;
    void Write(const QString& account, const QString& password,
               std::function<void(bool, QString)> done) override;
    void Remove(const QString& account) override;

private:
    QString service_;
};

// Whether a Secret Service answers, or can be started, on the session bus.
bool SecretServiceOnSessionBus();

}  // namespace app
