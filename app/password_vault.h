#pragma once

// Where 记住密码 keeps a password: the desktop's keyring, behind an interface so that tests put
// an in-memory one in its place. Answers come back later on the GUI thread, never blocking it.

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace app {

class PasswordVault {
public:
    virtual ~PasswordVault() = default;

    // Why no password can be kept, as the 记住密码 box's tooltip says it; empty when one can.
    virtual QString Unavailable() const = 0;
    // The password kept for account, or nothing (none kept, or the keyring refused).
    virtual void Read(const QString& account, std::function<void(std::optional<QString>)> done) = 0;
    // done gets false with the keyring's reason when the password was not kept.
    virtual void Write(const QString& account, const QString& password,
                       std::function<void(bool, QString)> done) = 0;
    virtual void Remove(const QString& account) = 0;
};

// The vault 记住密码 uses; none until the program or a test installs one (the box is then
// disabled). Returns the one before.
std::unique_ptr<PasswordVault> SetPasswordVault(std::unique_ptr<PasswordVault> vault);
PasswordVault* InstalledPasswordVault();

}  // namespace app
