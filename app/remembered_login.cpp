#include "app/remembered_login.h"

#include <QFocusEvent>
#include <QTimer>

#include "app/password_vault.h"
#include "app/state_store.h"
#include "app/ui_services.h"

namespace app {
namespace {

const QString kPhoneKey = QStringLiteral("Login/Phone");

}  // namespace

RememberedLogin::RememberedLogin(QLineEdit* phone, QLineEdit* password, QCheckBox* remember,
                                 QObject* parent)
    : QObject(parent), phone_(phone), password_(password), remember_(remember) {
    rememberedPhone_ = State().value(kPhoneKey).toString();
    phone->setText(rememberedPhone_);
    phone->installEventFilter(this);
    remember->setChecked(false);
    PasswordVault* vault = InstalledPasswordVault();
    const QString why =
        vault ? vault->Unavailable() : QStringLiteral("没有可用的密钥环，无法记住密码");
    if (!why.isEmpty()) {
        remember->setEnabled(false);
        remember->setToolTip(why);
        return;
    }
    remember->setToolTip(QStringLiteral("登录成功后把密码保存在桌面的密钥环中"));
    connect(remember, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) Forget(phone_ ? phone_->text().trimmed() : QString());
    });
    if (rememberedPhone_.isEmpty()) return;
    QPointer<RememberedLogin> self(this);
    const QString asked = rememberedPhone_;
    vault->Read(asked, [self, asked](std::optional<QString> kept) {
        // Whatever the user typed meanwhile stays.
        if (!self || !kept || !self->phone_ || !self->password_ || !self->remember_) return;
        if (self->phone_->text() != asked || !self->password_->text().isEmpty()) return;
        self->password_->setText(*kept);
        const QSignalBlocker quiet(self->remember_);
        self->remember_->setChecked(true);
    });
}

bool RememberedLogin::eventFilter(QObject* watched, QEvent* event) {
    if (watched != phone_ || event->type() != QEvent::FocusIn) return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    const bool byHand = reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                        reason == Qt::BacktabFocusReason;
    // Typing into the phone as it was filled in replaces it rather than running on after it;
    // one the user has typed is edited where clicked.
    if (byHand && !phone_->text().isEmpty() && phone_->text() == rememberedPhone_) {
        // After the click itself, which puts the cursor where it landed.
        QTimer::singleShot(0, phone_, [phone = phone_] {
            if (phone && phone->hasFocus()) phone->selectAll();
        });
    }
    return false;
}

void RememberedLogin::Forget(const QString& phone) {
    PasswordVault* vault = InstalledPasswordVault();
    if (!vault || phone.isEmpty()) return;
    vault->Remove(phone);
}

void RememberedLogin::LoggedIn() {
    if (!phone_ || !password_ || !remember_) return;
    const QString phone = phone_->text().trimmed();
    State().setValue(kPhoneKey, phone);
    SaveState();
    // One kept password: the phone before gives way to this one.
    if (!rememberedPhone_.isEmpty() && rememberedPhone_ != phone) Forget(rememberedPhone_);
    rememberedPhone_ = phone;
    PasswordVault* vault = InstalledPasswordVault();
    if (!vault || !remember_->isEnabled()) return;
    if (!remember_->isChecked()) {
        Forget(phone);
        return;
    }
    vault->Write(phone, password_->text(), [](bool kept, const QString& reason) {
        if (!kept)
            ShowPrompt(
                0, QStringLiteral("密码未能保存到密钥环（%1），下次需要再输入密码").arg(reason));
    });
}

void RememberedLogin::Refused() {
    if (phone_) Forget(phone_->text().trimmed());
}

}  // namespace app
