/*
 * Builds the console frame shown after login and routes its controls. The constructor lays out the
 * blue top bar, a tab widget whose own tabs are hidden, and the status bar; it then creates the
 * four pages, wires their requests back to the frame, hides what the session's partner may not use
 * and chains one Tab ring. The top-bar handlers switch the current page before asking it to load,
 * because the merchant page only searches while it is the current tab. The merchant editor and the
 * store window open from the grid's focused row, and an editor whose outcome is unknown makes the
 * merchant list reload.
 */
#include "console/main_frame.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/frame_switcher.h"
#include "app/main_window.h"
#include "app/outside_text.h"
#include "app/ui_services.h"
#include "app/widgets.h"
#include "merchant/merchant_editor.h"
#include "store/store_window.h"

namespace console {
namespace {

// Fill of the top bar, set on its palette's Window role in BuildTopBar.
const QColor kBarBlue(0x1E, 0x88, 0xE5);

}  // namespace

// A function-local static, so every caller shares one pointer; as a QPointer it reads null before
// the frame exists and again once the frame is destroyed.
QPointer<TfamMain>& famMain() {
    static QPointer<TfamMain> frame;
    return frame;
}

void InstallConsole() {
    // The launcher does nothing without the main window. famMain() is passed by reference so
    // app::ShowFrame can fill it, and famMain_Int runs only when ShowFrame returns true.
    app::SetConsoleLauncher([] {
        if (!app::frmMain()) return;
        if (app::ShowFrame(famMain(), app::frmMain()->Host())) famMain()->famMain_Int();
    });
}

TfamMain::TfamMain(QWidget* owner) : QFrame(owner) {
    setObjectName(QStringLiteral("famMain"));
    resize(1344, 708);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(BuildTopBar());

    pgMain_ = new QTabWidget(this);
    pgMain_->setObjectName(QStringLiteral("pgMain"));
    pgMain_->tabBar()->hide();
    // Its hidden tab bar would take Tab and keep it: the top bar switches the pages.
    pgMain_->setFocusPolicy(Qt::NoFocus);
    pgMain_->setDocumentMode(true);
    // The merchant page is told whether it is the current tab. Its QueryMerchants fetches nothing
    // otherwise, so every search must come after setCurrentWidget.
    merchants_ = new MerchantPage([this] { return pgMain_->currentWidget() == merchants_; });
    subAgents_ = new SubAgentPage();
    tools_ = new ToolsPage();
    journal_ = new JournalPage();
    pgMain_->addTab(merchants_, QStringLiteral("商户管理"));
    pgMain_->addTab(journal_, QStringLiteral("操作记录"));
    pgMain_->addTab(subAgents_, QStringLiteral("下级代理"));
    pgMain_->addTab(tools_, QStringLiteral("内部工具"));
    pgMain_->setCurrentWidget(merchants_);
    layout->addWidget(pgMain_, 1);
    layout->addWidget(BuildStatusBar());

    connect(merchants_, &MerchantPage::addRequested, this, &TfamMain::btnAddClick);
    connect(merchants_, &MerchantPage::editRequested, this, &TfamMain::btnEditClick);
    connect(merchants_, &MerchantPage::mallInfoRequested, this, &TfamMain::btnMallInfoClick);
    // A search on the sub-agent page runs the merchant page's search, which reads the merchant
    // search box.
    connect(subAgents_, &SubAgentPage::searchRequested, this,
            &TfamMain::edtSearchPropertiesButtonClick);
    connect(subAgents_, &SubAgentPage::addRequested, this, &TfamMain::btnAddClick);
    connect(subAgents_, &SubAgentPage::mallInfoRequested, this, &TfamMain::btnMallInfoClick);
    // This runs after the pages exist because it hides merchant grid columns as well as top-bar
    // buttons.
    ApplyVisibilityRules();

    // One ring through the top bar and the pages; the hidden pages' controls are skipped.
    QList<QWidget*> order = {btnSh_, btnXjDl_, btnNbGj_, btnXt_};
    // The journal button goes second, where BuildTopBar lays it, so Tab follows the bar from left
    // to right.
    order.insert(1, btnCzJl_);
    order << merchants_->FieldOrder() << journal_->FieldOrder() << subAgents_->FieldOrder()
          << tools_->FieldOrder();
    // Each call chains a widget to the one before it, so n widgets take n - 1 calls, starting at
    // index 1.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

QWidget* TfamMain::BuildTopBar() {
    auto* pnlMenuMain = new QFrame(this);
    pnlMenuMain->setObjectName(QStringLiteral("pnlMenuMain"));
    // The bars grow with the font; their design height is the least.
    pnlMenuMain->setMinimumHeight(34);
    pnlMenuMain->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    pnlMenuMain->setAutoFillBackground(true);
    QPalette blue = pnlMenuMain->palette();
    blue.setColor(QPalette::Window, kBarBlue);
    pnlMenuMain->setPalette(blue);
    auto* bar = new QHBoxLayout(pnlMenuMain);
    bar->setContentsMargins(4, 2, 4, 2);
    bar->setSpacing(2);
    btnSh_ = app::MakeBarButton(QStringLiteral("btnSh"), QStringLiteral("商户管理"),
                                QStyle::SP_FileDialogListView, pnlMenuMain);
    btnCzJl_ = app::MakeBarButton(QStringLiteral("btnCzJl"), QStringLiteral("操作记录"),
                                  QStyle::SP_FileDialogDetailedView, pnlMenuMain);
    btnXjDl_ = app::MakeBarButton(QStringLiteral("btnXjDl"), QStringLiteral("下级代理"),
                                  QStyle::SP_DirHomeIcon, pnlMenuMain);
    // The sub-agent button starts hidden; ApplyVisibilityRules can only hide buttons, never show
    // them.
    btnXjDl_->setVisible(false);
    btnNbGj_ = app::MakeBarButton(QStringLiteral("btnNbGj"), QStringLiteral("内部工具"),
                                  QStyle::SP_DriveNetIcon, pnlMenuMain);
    btnXt_ = app::MakeBarButton(QStringLiteral("btnXt"), QStringLiteral("关闭系统"),
                                QStyle::SP_DialogCloseButton, pnlMenuMain);
    bar->addWidget(btnSh_);
    bar->addWidget(btnCzJl_);
    bar->addWidget(btnXjDl_);
    bar->addWidget(btnNbGj_);
    // The stretch pushes 关闭系统 to the right end of the bar.
    bar->addStretch(1);
    bar->addWidget(btnXt_);
    connect(btnSh_, &QPushButton::clicked, this, &TfamMain::btnShClick);
    connect(btnCzJl_, &QPushButton::clicked, this, &TfamMain::btnCzJlClick);
    connect(btnXjDl_, &QPushButton::clicked, this, &TfamMain::btnXjDlClick);
    connect(btnNbGj_, &QPushButton::clicked, this, &TfamMain::btnNbGjClick);
    connect(btnXt_, &QPushButton::clicked, this, &TfamMain::btnXtClick);
    return pnlMenuMain;
}

QWidget* TfamMain::BuildStatusBar() {
    auto* pnlBottom = new QFrame(this);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    pnlBottom->setMinimumHeight(29);
    pnlBottom->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    pnlBottom->setFrameShape(QFrame::StyledPanel);
    auto* bar = new QHBoxLayout(pnlBottom);
    bar->setContentsMargins(6, 0, 6, 0);
    auto* picture = new QLabel(pnlBottom);
    picture->setPixmap(style()->standardIcon(QStyle::SP_FileDialogInfoView).pixmap(16, 16));
    lblUserInfo_ =
        app::MakeLabel(QStringLiteral("lblUserInfo"), QStringLiteral("管理员 欢迎你！"), pnlBottom);
    // A partner's name is the partner's own text, never markup.
    lblUserInfo_->setTextFormat(Qt::PlainText);
    lblClock_ = app::MakeLabel(QStringLiteral("lblClock"), QString(), pnlBottom);
    bar->addWidget(picture);
    bar->addWidget(lblUserInfo_);
    bar->addStretch(1);
    bar->addWidget(app::MakeLabel(QStringLiteral("lblVersion"), QStringLiteral("V1"), pnlBottom));
    bar->addSpacing(12);
    bar->addWidget(lblClock_);
    // Each tick writes the current local time through app::FormatDateTime.
    auto tick = [this] { lblClock_->setText(app::FormatDateTime(QDateTime::currentDateTime())); };
    // It is called once now so the label is not blank for the first second before the timer fires.
    tick();
    // The timer is parented to the frame, so it goes with the frame; it fires every 1000 ms.
    auto* clock = new QTimer(this);
    clock->setInterval(1000);
    connect(clock, &QTimer::timeout, this, tick);
    clock->start();
    return pnlBottom;
}

void TfamMain::ApplyVisibilityRules() {
    const service::PartnerSession& session = app::Session();
    // A partner whose phone is not the service phone loses the internal tools button and the
    // server address and database name columns. The columns are found by name, so the grid's
    // column order does not matter.
    if (!app::SameAsServicePhone(session.user_phone)) {
        btnNbGj_->setVisible(false);
        app::QvGrid* grid = merchants_->cxGrd();
        for (const QString& name :
             {QStringLiteral("Grd_Sh_Info_user_ip"), QStringLiteral("Grd_Sh_Info_db_name")}) {
            grid->SetColumnVisible(grid->ColumnIndex(name), false);
        }
    }
    // The sub-agent button depends on the parent phone (p_user_phone), which is checked separately
    // from the partner's own phone.
    if (!app::SameAsServicePhone(session.p_user_phone)) btnXjDl_->setVisible(false);
}

void TfamMain::famMain_Int() {
    // The folders are set first, then the merchant page and its first search.
    tools_->SetDefaultFolders(QCoreApplication::applicationDirPath());
    btnShClick();
}

void TfamMain::btnShClick() {
    // The page is made current before the search. Otherwise MerchantPage::QueryMerchants would
    // find itself inactive and only set the counter to 0 rows.
    pgMain_->setCurrentWidget(merchants_);
    merchants_->ShowPartnerSummary();
    // The partner's name is refreshed from the session on each visit.
    lblUserInfo_->setText(app::OutsideText(app::Session().user_name));
    // Clearing the search box makes the search below fetch the unfiltered list from page 1.
    merchants_->edtSearch()->clear();
    edtSearchPropertiesButtonClick();
}

void TfamMain::btnCzJlClick() {
    pgMain_->setCurrentWidget(journal_);
    // The journal is queried again each time its page is picked.
    journal_->btnJlQueryClick();
}

void TfamMain::btnXjDlClick() {
    pgMain_->setCurrentWidget(subAgents_);
}

void TfamMain::btnNbGjClick() {
    pgMain_->setCurrentWidget(tools_);
    // Opening the tools refreshes the server list.
    tools_->btnRfsServerLstClick();
}

void TfamMain::btnXtClick() {
    app::TerminateApplication();
}

void TfamMain::edtSearchKeyPress() {
    merchants_->edtSearchKeyPress();
}

void TfamMain::edtSearchPropertiesButtonClick() {
    merchants_->edtSearchPropertiesButtonClick();
}

void TfamMain::QueryMerchants(const QString& searchText) {
    merchants_->QueryMerchants(searchText);
}

// The column name is built the same way MakeMerchantGrid builds it, "Grd_Sh_Info_" plus the field,
// and the value is read from the focused row.
QString TfamMain::FocusedMerchantText(const char* field) const {
    const app::QvGrid* grid = merchants_->cxGrd();
    return grid->FocusedText(
        grid->ColumnIndex(QStringLiteral("Grd_Sh_Info_") + QString::fromUtf8(field)));
}

void TfamMain::btnAddClick() {
    // The editor lives on this stack frame and is read again only after ShowModal returns.
    merchant::TfrmShEdit editor(app::frmMain());
    editor.lblCaptionTitle()->setText(QStringLiteral("商户管理->"));
    editor.lblCaption()->setText(QStringLiteral("商户新增"));
    editor.ShowModal();
    RereadAfterUnknownOutcome(editor);
}

void TfamMain::btnEditClick() {
    // Hidden columns are read too: a partner who cannot see the server still edits.
    const QString phone = FocusedMerchantText("user_phone");
    const QString server = FocusedMerchantText("user_ip");
    // Both the phone and the server are needed. If either is empty (no row, or a blank cell), the
    // method stops with 请选择商户 before any editor opens.
    if (phone.isEmpty() || server.isEmpty()) {
        app::ShowPrompt(0, QStringLiteral("请选择商户"));
        return;
    }
    merchant::TfrmShEdit editor(app::frmMain());
    editor.lblCaptionTitle()->setText(QStringLiteral("商户管理->"));
    editor.lblCaption()->setText(QStringLiteral("商户修改"));
    editor.edtPhone()->setText(phone);
    // The server travels on the caption's tooltip; only the phone goes into an edit field.
    editor.lblCaption()->setToolTip(server);
    editor.ShowModal();
    RereadAfterUnknownOutcome(editor);
}

void TfamMain::RereadAfterUnknownOutcome(const merchant::TfrmShEdit& editor) {
    // The list shown may be wrong now; what the cloud holds is the answer.
    if (editor.OutcomeUnknown()) merchants_->Reload();
}

void TfamMain::btnMallInfoClick() {
    const QString server = FocusedMerchantText("user_ip");
    const QString phone = FocusedMerchantText("user_phone");
    const QString dbName = FocusedMerchantText("db_name");
    // All three values are required. The store window gets them through its public fields, which
    // are set before it is shown.
    if (server.isEmpty() || phone.isEmpty() || dbName.isEmpty()) {
        app::ShowPrompt(0, QStringLiteral("请选择商户"));
        return;
    }
    store::TfrmMallInfo window(app::frmMain());
    window.lblCaptionTitle()->setText(QStringLiteral("商户管理->"));
    window.lblCaption()->setText(QStringLiteral("门店信息"));
    window.puFrmMallInfoUserIp = server;
    window.puFrmMallInfoUserPhone = phone;
    window.puFrmMallInfoDbName = dbName;
    window.ShowModal();
}

}  // namespace console
