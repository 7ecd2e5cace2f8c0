/*
 * Holds the installed vault in a function-local static; installing moves the old one out to the
 * caller, who then owns it.
 */
#include "app/password_vault.h"

namespace app {
namespace {

std::unique_ptr<PasswordVault>& Installed() {
    static std::unique_ptr<PasswordVault> vault;
    return vault;
}

}  // namespace

std::unique_ptr<PasswordVault> SetPasswordVault(std::unique_ptr<PasswordVault> vault) {
    std::unique_ptr<PasswordVault> previous = std::move(Installed());
    Installed() = std::move(vault);
    return previous;
}

PasswordVault* InstalledPasswordVault() {
    return Installed().get();
}

}  // namespace app
