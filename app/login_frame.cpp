/*
 * Builds the login frame: a blue frame around a white panel holding a painted banner, the phone
 * and password boxes, a remember-password box, the login and exit panels and an on-screen keypad.
 * An event filter records which box last had focus, and the keypad types into that box. Logging in
 * runs PartnerLogin on a worker inside an Operation, copies the session it returns into the shared
 * Session() and branches on the status: focus the empty box, tell RememberedLogin of refused
 * credentials, or record the login and launch the console. FrameResize keeps the panel centred on
 * the main window whenever the frame is resized.
 */
#include "app/login_frame.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <iterator>

#include "app/main_window.h"
#include "app/operation.h"
#include "app/remembered_login.h"
#include "app/startup_trace.h"
#include "app/ui_services.h"
#include "service/partner_login.h"
#include "service/settings.h"

namespace app {
namespace {

const QColor kFrameBlue(0x1E, 0x88, 0xE5);
const QColor kCloseGrey(0x9E, 0x9E, 0x9E);
// Least size of the white panel; FrameResize lets it grow beyond this when its layout asks for
// more.
const QSize kMainSize(599, 407);

// The banner is painted at the window's own resolution, so it stays sharp at any scale.
class LoginBanner : public QLabel {
public:
    explicit LoginBanner(QWidget* parent) : QLabel(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Horizontal gradient: a lighter blue at the left edge, the frame's blue at the right.
        QLinearGradient g(0, 0, width(), 0);
        g.setColorAt(0, kFrameBlue.lighter(130));
        g.setColorAt(1, kFrameBlue);
        p.fillRect(rect(), g);
        p.setPen(QPen(QColor(255, 255, 255, 70), 3));
        // Six translucent rings centred 40 px below the bottom edge with radii 80, 125, … 305, so
        // only their upper arcs show.
        for (int i = 0; i < 6; ++i) {
            p.drawEllipse(QPoint(width() / 2, height() + 40), 80 + i * 45, 80 + i * 45);
        }
    }
};

// The style sheet is set once: the mask character is taken from the first sheet a box gets.
QLineEdit* LoginEdit(const QString& name, const QString& placeholder, QWidget* parent,
                     bool password = false) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setFrame(false);
    edit->setStyleSheet(
        QStringLiteral("QLineEdit { border: none; border-bottom: 1px solid #c8c8c8; "
                       "font-size: 12pt; padding: 4px; background: white; %1}")
            .arg(password ? QStringLiteral("lineedit-password-character: 42; ") : QString()));
    if (password) edit->setEchoMode(QLineEdit::Password);
    return edit;
}

}  // namespace

TfamLogin::TfamLogin(QWidget* owner) : QFrame(owner) {
    setObjectName(QStringLiteral("famLogin"));
    resize(851, 576);
    setAutoFillBackground(true);
    QPalette blue = palette();
    blue.setColor(QPalette::Window, kFrameBlue);
    setPalette(blue);

    // The panel is placed by hand in FrameResize; the frame has no layout of its own.
    pnlMain_ = new QFrame(this);
    TraceFirstPaint(pnlMain_, "login_painted");
    pnlMain_->setObjectName(QStringLiteral("pnlMain"));
    pnlMain_->setMinimumSize(kMainSize);
    pnlMain_->setAutoFillBackground(true);
    QPalette white = pnlMain_->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, QColor(0x33, 0x33, 0x33));
    pnlMain_->setPalette(white);
    auto* column = new QVBoxLayout(pnlMain_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    imgLogin_ = new LoginBanner(pnlMain_);
    imgLogin_->setObjectName(QStringLiteral("imgLogin"));
    imgLogin_->setMinimumHeight(120);
    column->addWidget(imgLogin_);

    auto* body = new QHBoxLayout();
    body->setContentsMargins(40, 20, 20, 20);
    body->setSpacing(20);
    column->addLayout(body, 1);
    auto* fields = new QVBoxLayout();
    fields->setSpacing(10);
    body->addLayout(fields, 1);

    auto* label1 = new QLabel(QStringLiteral("合作伙伴管理平台"), pnlMain_);
    label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = label1->font();
    bold.setBold(true);
    bold.setPointSize(12);
    label1->setFont(bold);
    fields->addWidget(label1);

    edtLogin_ = LoginEdit(QStringLiteral("edtLogin"), QStringLiteral("手机号码"), pnlMain_);
    edtPsw_ = LoginEdit(QStringLiteral("edtPsw"), QStringLiteral("登录密码"), pnlMain_, true);
    chkSavePsw_ = new QCheckBox(QStringLiteral("记住密码"), pnlMain_);
    chkSavePsw_->setObjectName(QStringLiteral("chkSavePsw"));
    // Without focus, a click on the box leaves the focus in the box being typed in.
    chkSavePsw_->setFocusPolicy(Qt::NoFocus);
    for (QWidget* box : {static_cast<QWidget*>(edtLogin_), static_cast<QWidget*>(edtPsw_)}) {
        box->setMinimumWidth(300);
        fields->addWidget(box);
    }
    fields->addWidget(chkSavePsw_);

    pnlLogin_ = new ClickPanel(QStringLiteral("pnlLogin"), QStringLiteral("登录"), kFrameBlue,
                               Qt::white, pnlMain_);
    pnlClose_ = new ClickPanel(QStringLiteral("pnlClose"), QStringLiteral("退出"), kCloseGrey,
                               Qt::white, pnlMain_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    for (ClickPanel* button : {pnlLogin_, pnlClose_}) {
        button->setMinimumSize(145, 40);
        buttons->addWidget(button);
    }
    fields->addLayout(buttons);
    fields->addStretch(1);

    // The keypad types into the box being typed in, as on a touch screen.
    struct Key {
        const char* name;
        const char* caption;
    };
    // Twelve keys laid out three to a row by index: row i / 3, column i % 3, so "1 2 3" fill row 0
    // and "0 00 退格" row 3.
    const Key keys[] = {{"pnl1", "1"}, {"pnl2", "2"}, {"pnl3", "3"},   {"pnl4", "4"},
                        {"pnl5", "5"}, {"pnl6", "6"}, {"pnl7", "7"},   {"pnl8", "8"},
                        {"pnl9", "9"}, {"pnl0", "0"}, {"pnl00", "00"}, {"pnlBack", "退格"}};
    auto* keypad = new QGridLayout();
    keypad->setSpacing(0);
    for (int i = 0; i < static_cast<int>(std::size(keys)); ++i) {
        const QString caption = QString::fromUtf8(keys[i].caption);
        auto* key = new ClickPanel(QString::fromUtf8(keys[i].name), caption, Qt::white,
                                   QColor(0x33, 0x33, 0x33), pnlMain_);
        key->setStyleSheet(
            QStringLiteral("QLabel { border: 1px solid #e0e0e0; font-size: 12pt; }"));
        key->setMinimumSize(66, 53);
        keypad->addWidget(key, i / 3, i % 3);
        // The last key, 退格, sends an empty text, which KeypadPress takes as a backspace; every
        // other key sends its caption, so "00" inserts two zeros.
        const bool back = i == static_cast<int>(std::size(keys)) - 1;
        connect(key, &ClickPanel::clicked, this,
                [this, back, caption] { KeypadPress(back ? QString() : caption); });
    }
    body->addLayout(keypad);

    auto* pnlLoginOption = new QFrame(this);
    pnlLoginOption->setObjectName(QStringLiteral("pnlLoginOption"));
    // Built hidden; nothing in this file shows it.
    pnlLoginOption->setVisible(false);
    auto* image1 = new QLabel(pnlLoginOption);
    image1->setObjectName(QStringLiteral("Image1"));
    auto* hint = new QLabel(QStringLiteral("微信扫码关注公众号"), pnlLoginOption);
    hint->move(0, 110);

    // No label shows beside the boxes: their placeholders name them.
    for (QLineEdit* box : {edtLogin_, edtPsw_})
        box->setAccessibleName(box->placeholderText());
    // The keypad and the two panels take no focus; the login's Enter rules do the rest.
    setTabOrder(edtLogin_, edtPsw_);

    // The filter feeds lastTyped_, which the keypad falls back on once a click has taken the focus
    // away from both boxes.
    edtLogin_->installEventFilter(this);
    edtPsw_->installEventFilter(this);
    // Enter in the phone box moves on to the password; Enter in the password box logs in.
    connect(edtLogin_, &QLineEdit::returnPressed, this, &TfamLogin::edtLoginKeyPress);
    connect(edtPsw_, &QLineEdit::returnPressed, this, &TfamLogin::edtPswKeyPress);
    // Wrapped in a lambda because the slot returns a task; the task itself is dropped here.
    connect(pnlLogin_, &ClickPanel::clicked, this, [this] { pnlLoginClick(); });
    connect(pnlClose_, &ClickPanel::clicked, this, &TfamLogin::pnlCloseClick);
    // Created last, once the boxes and the checkbox it is handed exist.
    remembered_ = new RememberedLogin(edtLogin_, edtPsw_, chkSavePsw_, this);
}

void TfamLogin::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // A remembered phone leaves only the password to type.
    (edtLogin_->text().isEmpty() ? edtLogin_ : edtPsw_)->setFocus();
}

QLineEdit* TfamLogin::KeypadTarget() const {
    if (edtPsw_->hasFocus()) return edtPsw_;
    if (edtLogin_->hasFocus()) return edtLogin_;
    // Before any box has had the focus, the keypad types into the phone box.
    return lastTyped_ ? lastTyped_ : edtLogin_;
}

void TfamLogin::KeypadPress(const QString& text) {
    QLineEdit* box = KeypadTarget();
    if (text.isEmpty()) {
        box->backspace();
    } else {
        // insert replaces any selected text, so a key typed into a selected password replaces it.
        box->insert(text);
    }
    // The box keeps the focus, so the next key and the keyboard go to the same box.
    box->setFocus();
}

bool TfamLogin::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && (watched == edtLogin_ || watched == edtPsw_)) {
        // watched is one of the two boxes here, checked just above.
        lastTyped_ = static_cast<QLineEdit*>(watched);
    }
    // The event is never consumed; it goes on to the box.
    return QFrame::eventFilter(watched, event);
}

void TfamLogin::edtLoginKeyPress() {
    edtPsw_->setFocus();
    // A remembered password is selected, so typing replaces it rather than adding to it.
    edtPsw_->selectAll();
}

void TfamLogin::edtPswKeyPress() {
    pnlLoginClick();
}

QCoro::Task<> TfamLogin::pnlLoginClick() {
    // An empty registrationUrl_ means the central registration service from the settings.
    const std::string url =
        registrationUrl_.empty() ? service::RegistrationServiceUrl() : registrationUrl_;
    // The texts are read before the wait, so edits made while the login runs do not change what is
    // sent.
    const std::string phone = edtLogin_->text().toStdString();
    const std::string password = edtPsw_->text().toStdString();
    // The session is filled on the worker from what the login gave back, and taken over here.
    struct Login {
        service::LoginOutcome outcome;
        service::PartnerSession session;
    };
    Reply<Login> reply;
    {
        Operation op(QStringLiteral("登录中..."));
        // Named: GCC 12 destroys a temporary inside a co_await expression twice.
        std::function<Reply<Login>()> work = [session = Session(), phone, password, url]() mutable {
            Login login;
            login.outcome = service::PartnerLogin(phone, password, session, url);
            login.session = std::move(session);
            // A failed login still carries the outcome and session in its reply, so the switch
            // below reads the status whatever the result.
            if (login.outcome.status != service::LoginStatus::kLoggedIn)
                return Reply<Login>::Failed(login.outcome.message, std::move(login));
            return Reply<Login>::Ok(std::move(login));
        };
        reply = co_await op.Run<Login>(std::move(work));
    }
    // The work never ran: only the busy prompt shows, and the shared session is left as it was.
    if (reply.outcome == Outcome::kRefused) {
        ShowPrompt(0, QString::fromUtf8(kBusyText));
        co_return;
    }
    // Replaced whatever the status, with the session as the worker left it.
    Session() = reply.value.session;
    const service::LoginOutcome& outcome = reply.value.outcome;
    switch (outcome.status) {
        case service::LoginStatus::kPhoneEmpty:
            ShowPrompt(0, outcome.message);
            edtLogin_->setFocus();
            co_return;
        case service::LoginStatus::kPasswordEmpty:
            ShowPrompt(0, outcome.message);
            edtPsw_->setFocus();
            co_return;
        case service::LoginStatus::kRefused:
            // Only credentials refused by the service reach RememberedLogin; other refusals only
            // show their message.
            if (outcome.credentialsRefused) remembered_->Refused();
            ShowPrompt(0, outcome.message);
            co_return;
        case service::LoginStatus::kLoggedIn:
            // The login is recorded before the console opens.
            remembered_->LoggedIn();
            LaunchConsole();
            co_return;
    }
}

void TfamLogin::pnlCloseClick() {
    TerminateApplication();
}

void TfamLogin::FrameResize() {
    // Centred on the main window's outer size, not on the frame.
    QWidget* main = frmMain() ? static_cast<QWidget*>(frmMain()) : window();
    const QSize outer = main->frameGeometry().size();
    // Larger fonts make the panel grow rather than cut its texts.
    pnlMain_->resize(pnlMain_->sizeHint().expandedTo(kMainSize));
    // E.g. an outer size of 1366×768 and a panel of 599×407 put the panel at (383, 180), the
    // halves rounding down.
    pnlMain_->move((outer.width() - pnlMain_->width()) / 2,
                   (outer.height() - pnlMain_->height()) / 2);
}

void TfamLogin::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // Run on each resize of the frame, after the base class has handled it.
    FrameResize();
}

}  // namespace app
