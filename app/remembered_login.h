#pragma once

// What the login frame remembers: the phone last signed in with (in the state file) and, with
// 记住密码 ticked, its password in the desktop's keyring, so that the next start signs in with
// Return alone. The password never goes to a file, the log or the state. The phone as filled in
// is selected when the box is clicked or tabbed into, so that a phone typed replaces it.

#include <QCheckBox>
#include <QLineEdit>
#include <QObject>
#include <QPointer>

namespace app {

class RememberedLogin : public QObject {
    Q_OBJECT
public:
    // Fills phone and asks the vault for its password; disables remember, with the reason as
    // its tooltip, without a vault that can keep one. Unticking remember forgets the password.
    RememberedLogin(QLineEdit* phone, QLineEdit* password, QCheckBox* remember, QObject* parent);

    // The phone the frame opened with ("" the first time).
    QString RememberedPhone() const { return rememberedPhone_; }

    // The service let the phone in: it is remembered, and the password kept or forgotten as the
    // box says.
    void LoggedIn();
    // The service refused the phone and password: a kept password no longer opens it, and is
    // deleted.
    void Refused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Forget(const QString& phone);

    QPointer<QLineEdit> phone_;
    QPointer<QLineEdit> password_;
    QPointer<QCheckBox> remember_;
    QString rememberedPhone_;
};

}  // namespace app
