#pragma once

// The login frame: phone number and password, checked by the central registration service; a
// successful login fills the partner session and opens the console.

#include <qcoro/qcorotask.h>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <string>

#include "app/widgets.h"

namespace app {

class RememberedLogin;

class TfamLogin : public QFrame {
    Q_OBJECT
public:
    explicit TfamLogin(QWidget* owner = nullptr);

    void famLogin_Int() {}

    // Where the login is sent: the central registration service unless set.
    void SetRegistrationUrl(std::string url) { registrationUrl_ = std::move(url); }

    QFrame* pnlMain() const { return pnlMain_; }
    QLineEdit* edtLogin() const { return edtLogin_; }
    QLineEdit* edtPsw() const { return edtPsw_; }
    ClickPanel* pnlLogin() const { return pnlLogin_; }
    ClickPanel* pnlClose() const { return pnlClose_; }
    QCheckBox* chkSavePsw() const { return chkSavePsw_; }

    // Ends when the login has been answered and what came of it shown.
    QCoro::Task<> pnlLoginClick();
    void pnlCloseClick();
    void FrameResize();

    // A key of the on-screen keypad: text typed into the box being typed in, or a backspace
    // for an empty text.
    void KeypadPress(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void edtLoginKeyPress();
    void edtPswKeyPress();
    QLineEdit* KeypadTarget() const;

    QFrame* pnlMain_;
    QLabel* imgLogin_;
    QLineEdit* edtLogin_;
    QLineEdit* edtPsw_;
    ClickPanel* pnlLogin_;
    ClickPanel* pnlClose_;
    QCheckBox* chkSavePsw_;
    RememberedLogin* remembered_;
    QLineEdit* lastTyped_ = nullptr;
    std::string registrationUrl_;
};

}  // namespace app
