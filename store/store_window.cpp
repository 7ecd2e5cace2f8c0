/*
 * The store window shows a grid of the merchant's stores from the merchant's data service, a tab
 * to add or edit a store, and tabs for its 付呗 and 随行付 accounts. FormShow reads the user token, the
 * list and the first store's accounts under one Operation. Writes are offered only with a token
 * and a read list, and the payment saves only when the account read did not fail. Each write goes
 * through Operation::Write with a journal entry; when one goes unanswered the user may re-read,
 * and ReconcileLastWrite settles the journal entry.
 */
#include "store/store_window.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/grid_state.h"
#include "app/main_window.h"
#include "app/operation.h"
#include "app/outside_text.h"
#include "app/ui_services.h"
#include "app/widgets.h"
#include "bulkui/bulk_import_dialog.h"
#include "reconcile/entry_reconcile.h"
#include "service/data_set_fetch.h"
#include "service/json_text.h"
#include "service/remote_sql.h"
#include "service/service_request.h"
#include "service/settings.h"
#include "service/sql_text.h"
#include "service/text.h"
#include "store/store_calls.h"
#include "store/store_request.h"
#include "store/store_statements.h"

namespace store {
namespace {

// The tab band's fixed height; the grid above takes the rest through its stretch factor of 1.
constexpr int kBottomBandHeight = 211;
// Used both by the editor and, through its text, by StoreForm.stopTime and shownForm_, so the old
// and new stop times compare as the same text.
const QString kStopTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// The editor's lowest value stands for "no expiry time" and shows blank.
const QDateTime kNoStopTime(QDate(1899, 12, 30), QTime(0, 0));

// Results from FetchDataSet and ExecRemoteSql count as success only when this match holds, in any
// case.
bool Succeeded(const std::string& result) {
    return service::SameTextIgnoreCase(result, service::kSuccess);
}

// Only "Y", in any case, grants a session right; an empty or other value denies it.
bool RightGranted(const std::string& value) {
    return service::SameTextIgnoreCase(value, "Y");
}

// Kind 0 only informs; elsewhere kind 2 asks, and its answer is compared with QMessageBox::Yes.
void Show(const std::string& text) {
    app::ShowPrompt(0, text);
}

std::string Std(const QString& text) {
    return text.toStdString();
}

// Goes through TrimText so that the window trims exactly as the request code does.
QString Trimmed(const QString& text) {
    return QString::fromStdString(TrimText(text.toStdString()));
}

// The first row's value of a field, trimmed; "" without rows or without the field.
QString FirstRowText(platform::ClientDataSet& ds, const char* field) {
    // Leaves the data set's cursor on the first record.
    if (!ds.Active() || ds.RecordCount() == 0) return {};
    ds.First();
    platform::Field* f = ds.FindField(field);
    if (!f) return {};
    return QString::fromStdString(service::Trim(f->AsString()));
}

// Parented to the tab, so Qt deletes the box with it.
QLineEdit* MakeEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    return edit;
}

// One labelled box in a two-column form: pairs fill left to right, top to bottom.
void AddField(QGridLayout* grid, int index, const char* labelName, const QString& caption,
              QLineEdit* edit) {
    // Indexes 0 to 5 fill rows 0 to 2, labels in columns 0 and 2 and boxes in 1 and 3; for example
    // index 3 goes to row 1, label column 2, box column 3.
    const int row = index / 2;
    const int column = (index % 2) * 2;
    QLabel* label = app::MakeLabel(QString::fromUtf8(labelName), caption, edit->parentWidget());
    label->setBuddy(edit);
    grid->addWidget(label, row, column);
    grid->addWidget(edit, row, column + 1);
}

}  // namespace

// Builds the bar, the grid and the three tabs, then wires the code box so that the highlighted
// row, the tab labels and the enabled saves follow whatever code the tab holds.
TfrmMallInfo::TfrmMallInfo(QWidget* parent)
    : app::CaptionWindow(QStringLiteral("frmMallInfo"), QSize(633, 547), parent) {
    lblCaptionTitle()->setText(QStringLiteral("商户管理->"));
    lblCaption()->setText(QStringLiteral("门店信息"));
    // Despite its name, btnSave_ runs btnSaveClick, the 1001 password reset.
    btnSave_ = AddBarButton(QStringLiteral("btnSave"), QStringLiteral("重置 1001 密码"));
    btnSave_->setMinimumWidth(120);
    btnImport_ = AddBarButton(QStringLiteral("btnImport"), QStringLiteral("批量导入"));
    btnClose_ = AddBarButton(QStringLiteral("btnClose"), QStringLiteral("退出"));
    connect(btnSave_, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnClose_, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    connect(btnImport_, &QPushButton::clicked, this, [this] { btnImportClick(); });
    // A click on the caption bar reads the list again.
    connect(this, &app::CaptionWindow::barClicked, this, [this] { pnlMenuClick(); });

    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    grdMallInfo_ = new app::QvGrid(QStringLiteral("GrdMallInfo"), Body());
    grdMallInfo_->setObjectName(QStringLiteral("cxGrdMallInfo"));
    struct Col {
        const char* name;
        const char* caption;
        const char* field;
        app::ValueType type;
    };
    // fieldName binds each column to a data-set field by name. Column 2 is the currency column
    // that the second summary adds up.
    static constexpr Col kColumns[] = {
        {"GrdMallInfoColumn1", "门店编码", "mall_id", app::ValueType::kText},
        {"GrdMallInfoColumn2", "门店名称", "mall_name", app::ValueType::kText},
        {"GrdMallInfoColumn3", "门店费用", "fy_money", app::ValueType::kCurrency},
        {"GrdMallInfoColumn4", "到期时间", "stop_time", app::ValueType::kText},
        {"GrdMallInfoColumn5", "状态", "state", app::ValueType::kText},
    };
    for (const Col& c : kColumns) {
        app::GridColumn gc;
        gc.name = QString::fromUtf8(c.name);
        gc.caption = QString::fromUtf8(c.caption);
        gc.type = c.type;
        gc.readOnly = true;
        gc.fieldName = QString::fromUtf8(c.field);
        grdMallInfo_->AddColumn(gc);
    }
    // Summary 0 counts rows in column 0 and summary 1 sums column 2; the texts given are what they
    // show before the first load.
    grdMallInfo_->AddSummary({app::SummaryKind::kCount, 0, QStringLiteral("共：0条")});
    grdMallInfo_->AddSummary({app::SummaryKind::kSum, 2, QStringLiteral("0.00")});
    // Columns are fitted to their texts on each load; the name takes what is left.
    grdMallInfo_->View()->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // Column widths are kept under the name passed here, so setObjectName must come first.
    app::RememberGridColumns(*grdMallInfo_, grdMallInfo_->objectName());
    // GrdMallInfoCustomDrawIndicatorCell: the main window draws the row numbers.
    grdMallInfo_->SetIndicatorPainter(
        [](QWidget* sender, QPainter& canvas, const app::IndicatorCell& cell, bool& done) {
            // Without a main window, the free function draws the row numbers instead.
            if (app::frmMain())
                app::frmMain()->p_cxGridRowNo(sender, canvas, cell, done);
            else
                app::p_cxGridRowNo(sender, canvas, cell, done);
        });
    // The grid reads cdsMallInfo_ directly; ReadStoreList calls DataSetChanged after each fetch or
    // Close.
    grdMallInfo_->BindDataSet(&cdsMallInfo_);
    connect(grdMallInfo_, &app::QvGrid::cellClicked, this, [this](int row, int) {
        // The focus moves first because GrdMallInfoCellClick reads the focused row.
        grdMallInfo_->SetFocusedRow(row);
        GrdMallInfoCellClick();
    });
    column->addWidget(grdMallInfo_, 1);

    pgMain_ = new QTabWidget(Body());
    pgMain_->setObjectName(QStringLiteral("pgMain"));
    pgMain_->setFixedHeight(kBottomBandHeight);
    // Must run before SetFieldOrder and the connections below, which use the boxes these builders
    // create.
    BuildStoreTab();
    BuildFbTab();
    BuildSxfTab();
    column->addWidget(pgMain_);

    // Screen order: the bar, the list, the tabs, then the fields of the tab shown.
    app::SetFieldOrder({btnSave_,        btnImport_,   btnClose_,    grdMallInfo_->View(),
                        pgMain_,         edtMallId_,   edtMallName_, edtNfMoney_,
                        edtStopTime_,    btnAddCk_,    btnEditCk_,   edtZhUserName_,
                        edtZhUserPhone_, edtFbMallId_, edtFbAppId_,  edtFbAppSecrt_,
                        edtBzMemo_,      btnSaveFb_,   edtSxfLbXm_,  edtSxfLbDh_,
                        edtSxfShId_,     edtSxfOrgId_, edtSxfMemo_,  btnSxfSave_});
    // The save key presses the button of the tab on show: the tab's 保存 on a payment tab, otherwise
    // 修改门店.
    app::BindSaveKey(this, [this]() -> QAbstractButton* {
        if (pgMain_->currentWidget() == tbFb_) return btnSaveFb_;
        if (pgMain_->currentWidget() == tbSxf_) return btnSxfSave_;
        return btnEditCk_;
    });
    // Enter on a row picks the store as a click does.
    grdMallInfo_->View()->installEventFilter(this);
    // The highlighted row and the payment tabs follow the store the tab holds.
    connect(edtMallId_, &QLineEdit::textEdited, this, [this] { HighlightTabStore(); });
    connect(edtMallId_, &QLineEdit::textChanged, this, [this] {
        // The tabs hold the accounts of the store read before: another code starts them
        // empty, so that nothing of one store is ever saved onto another.
        accountsFailed_ = false;
        // An empty accountsCode_ means nothing was read, so there is nothing to clear.
        if (!accountsCode_.isEmpty() && Trimmed(edtMallId_->text()) != accountsCode_)
            ClearPaymentTabs();
        ShowWritesOffered();
    });
    // Connected after the clearing slot, so Qt runs it second and the label shows the tabs' state
    // after any clear.
    connect(edtMallId_, &QLineEdit::textChanged, this, [this] { ShowPaymentStore(); });
    connect(edtMallName_, &QLineEdit::textChanged, this, [this] { ShowPaymentStore(); });
    // Gives the labels their initial 未读取 text before anything is read.
    ShowPaymentStore();
}

// Handles two widgets: Enter on the grid view, and Home or digits on the stop-time editor. Every
// other event goes to CaptionWindow's filter.
bool TfrmMallInfo::eventFilter(QObject* watched, QEvent* event) {
    if (grdMallInfo_ && watched == grdMallInfo_->View() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            GrdMallInfoCellClick();
            // Returning true keeps the key from reaching the view.
            return true;
        }
    }
    if (watched == edtStopTime_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Home puts the cursor before the year, where a typed digit would be one too many:
        // it selects the year instead, so that typing replaces it.
        if (key->key() == Qt::Key_Home && key->modifiers() == Qt::NoModifier) {
            edtStopTime_->setSelectedSection(QDateTimeEdit::YearSection);
            return true;
        }
        // A blank box has no parts to type into: typing starts from today, year first.
        const bool digit = key->text().size() == 1 && key->text()[0].isDigit();
        // The minimum date-time is kNoStopTime, which the special value text shows as the blank
        // box.
        if (digit && edtStopTime_->dateTime() == edtStopTime_->minimumDateTime()) {
            // Not consumed here, so the event goes on to the base filter and the digit can still
            // type over the selected year.
            edtStopTime_->setDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
            edtStopTime_->setSelectedSection(QDateTimeEdit::YearSection);
        }
    }
    return app::CaptionWindow::eventFilter(watched, event);
}

void TfrmMallInfo::BuildStoreTab() {
    tbMall_ = new QWidget(pgMain_);
    tbMall_->setObjectName(QStringLiteral("tbMall"));
    pgMain_->addTab(tbMall_, QStringLiteral("门店信息"));
    auto* grid = new QGridLayout(tbMall_);
    edtMallId_ = MakeEdit("edtMallId", tbMall_);
    // Counted as QLineEdit counts, in UTF-16 units, matching CheckStoreForm's length check of 8.
    edtMallId_->setMaxLength(8);
    edtMallName_ = MakeEdit("edtMallName", tbMall_);
    edtNfMoney_ = MakeEdit("edtNfMoney", tbMall_);
    edtStopTime_ = new QDateTimeEdit(tbMall_);
    edtStopTime_->setObjectName(QStringLiteral("edtStopTime"));
    edtStopTime_->setDisplayFormat(kStopTimeFormat);
    edtStopTime_->setCalendarPopup(true);
    // The minimum shows as the single-space special text; text() then returns " ", which trims to
    // an empty STOP_TIME in the request.
    edtStopTime_->setMinimumDateTime(kNoStopTime);
    edtStopTime_->setSpecialValueText(QStringLiteral(" "));
    edtStopTime_->setDateTime(kNoStopTime);
    // Its key presses go through eventFilter.
    edtStopTime_->installEventFilter(this);
    auto labelled = [&](const char* name, const QString& caption, QWidget* field, int row) {
        QLabel* label = app::MakeLabel(QString::fromUtf8(name), caption, tbMall_);
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
    };
    labelled("lblMallId", QStringLiteral("门店编码"), edtMallId_, 0);
    // Beside the code without a label of its own.
    edtMallName_->setAccessibleName(QStringLiteral("门店名称"));
    // The name spans columns 2 and 3 on row 0, and column 2 takes the stretch set below.
    grid->addWidget(edtMallName_, 0, 2, 1, 2);
    labelled("lblNfMoney", QStringLiteral("门店年费"), edtNfMoney_, 1);
    labelled("lblStopTime", QStringLiteral("到期时间"), edtStopTime_, 2);
    grid->addWidget(
        app::MakeLabel(QStringLiteral("lblMallNote"),
                       QStringLiteral("说明：修改门店信息请点击表格中对应的门店"), tbMall_),
        3, 0, 1, 3);
    // Their visibility is set by ReadStoreList from the session's rights.
    btnAddCk_ = app::MakeButton(QStringLiteral("btnAddCk"), QStringLiteral("新增门店"), tbMall_);
    btnEditCk_ = app::MakeButton(QStringLiteral("btnEditCk"), QStringLiteral("修改门店"), tbMall_);
    grid->addWidget(btnAddCk_, 1, 3);
    grid->addWidget(btnEditCk_, 2, 3);
    grid->setColumnStretch(2, 1);
    connect(btnAddCk_, &QPushButton::clicked, this, [this] { btnAddCkClick(); });
    connect(btnEditCk_, &QPushButton::clicked, this, [this] { btnEditCkClick(); });
}

void TfrmMallInfo::BuildFbTab() {
    tbFb_ = new QWidget(pgMain_);
    tbFb_->setObjectName(QStringLiteral("tbFb"));
    pgMain_->addTab(tbFb_, QStringLiteral("付呗支付"));
    auto* grid = new QGridLayout(tbFb_);
    edtZhUserName_ = MakeEdit("edtZhUserName", tbFb_);
    edtZhUserPhone_ = MakeEdit("edtZhUserPhone", tbFb_);
    edtFbMallId_ = MakeEdit("edtFbMallId", tbFb_);
    edtFbAppId_ = MakeEdit("edtFbAppId", tbFb_);
    edtFbAppSecrt_ = MakeEdit("edtFbAppSecrt", tbFb_);
    // Hidden on screen, and it reaches the journal only through MaskSecret in AccountChanges.
    edtFbAppSecrt_->setEchoMode(QLineEdit::Password);
    edtBzMemo_ = MakeEdit("edtBzMemo", tbFb_);
    lblFbMall_ = app::MakeLabel(QStringLiteral("lblFbMall"), QString(), tbFb_);
    // Row 3, columns 0 to 2, is free because AddField's six indexes fill only rows 0 to 2.
    grid->addWidget(lblFbMall_, 3, 0, 1, 3);
    AddField(grid, 0, "lblZhUserName", QStringLiteral("老板姓名"), edtZhUserName_);
    AddField(grid, 1, "lblZhUserPhone", QStringLiteral("老板电话"), edtZhUserPhone_);
    AddField(grid, 2, "lblFbMallId", QStringLiteral("门店 ID"), edtFbMallId_);
    AddField(grid, 3, "lblFbAppId", QStringLiteral("付呗AppID"), edtFbAppId_);
    AddField(grid, 4, "lblFbAppSecrt", QStringLiteral("AppSecret"), edtFbAppSecrt_);
    AddField(grid, 5, "lblBzMemo", QStringLiteral("备注信息"), edtBzMemo_);
    btnSaveFb_ = app::MakeButton(QStringLiteral("btnSaveFb"), QStringLiteral("保存"), tbFb_);
    grid->addWidget(btnSaveFb_, 3, 3);
    connect(btnSaveFb_, &QPushButton::clicked, this, [this] { btnSaveFbClick(); });
}

void TfrmMallInfo::BuildSxfTab() {
    tbSxf_ = new QWidget(pgMain_);
    tbSxf_->setObjectName(QStringLiteral("tbSxf"));
    pgMain_->addTab(tbSxf_, QStringLiteral("随行付"));
    auto* grid = new QGridLayout(tbSxf_);
    edtSxfLbXm_ = MakeEdit("edtSxfLbXm", tbSxf_);
    edtSxfLbDh_ = MakeEdit("edtSxfLbDh", tbSxf_);
    edtSxfShId_ = MakeEdit("edtSxfShId", tbSxf_);
    edtSxfOrgId_ = MakeEdit("edtSxfOrgId", tbSxf_);
    edtSxfMemo_ = MakeEdit("edtSxfMemo", tbSxf_);
    lblSxfMall_ = app::MakeLabel(QStringLiteral("lblSxfMall"), QString(), tbSxf_);
    grid->addWidget(lblSxfMall_, 3, 0, 1, 3);
    AddField(grid, 0, "lblSxfLbXm", QStringLiteral("老板姓名"), edtSxfLbXm_);
    AddField(grid, 1, "lblSxfLbDh", QStringLiteral("老板电话"), edtSxfLbDh_);
    AddField(grid, 2, "lblSxfShId", QStringLiteral("商户编码"), edtSxfShId_);
    AddField(grid, 3, "lblSxfOrgId", QStringLiteral("代理商orgId"), edtSxfOrgId_);
    AddField(grid, 4, "lblSxfMemo", QStringLiteral("备注信息"), edtSxfMemo_);
    btnSxfSave_ = app::MakeButton(QStringLiteral("btnSxfSave"), QStringLiteral("保存"), tbSxf_);
    // Five fields leave index 5's cell, row 2 columns 2 and 3, empty, so the button sits there.
    grid->addWidget(btnSxfSave_, 2, 3);
    connect(btnSxfSave_, &QPushButton::clicked, this, [this] { btnSxfSaveClick(); });
}

void TfrmMallInfo::showEvent(QShowEvent* event) {
    app::CaptionWindow::showEvent(event);
    // Only a show the program asks for runs FormShow; a show sent by the window system, such as a
    // restore, does not reload.
    if (!event->spontaneous()) FormShow();
}

// Tells the user why the name is refused; callers stop before building any statement, since the
// builders would return "".
bool TfrmMallInfo::DbNameUsable() {
    if (service::IsSafeSqlName(Std(puFrmMallInfoDbName))) return true;
    Show("数据库名不正确：" + Std(puFrmMallInfoDbName));
    return false;
}

std::string TfrmMallInfo::MerchantIp() const {
    return service::Trim(Std(puFrmMallInfoUserIp));
}

// Every later data read copies the URL set here.
QCoro::Task<> TfrmMallInfo::FormShow() {
    pvMallCdsUrl = service::CloudDataUrl(MerchantIp());
    btnSave_->setToolTip(QStringLiteral("重置商户 %1 的 1001 账号密码")
                             .arg(app::OutsideText(puFrmMallInfoUserPhone)));
    {
        // The window is on screen first; its opening requests share one cover on it and one
        // 取消.
        app::Operation op(QStringLiteral("加载中..."), this);
        // A token failure is shown but does not stop the list read.
        const bool tokenRead = co_await ReadUserToken(op);
        co_await ReadStoreList(op);
        // The tab starts with the highlighted store, so that it never edits one not shown.
        if (grdMallInfo_->RowCount() > 0 && !op.cancelled()) {
            grdMallInfo_->SetFocusedRow(0);
            FillStoreBoxes();
            co_await ReadPaymentAccounts(op);
        }
        if (!tokenRead) pvUserToken.clear();
        // Called once after all the reads, so the buttons reflect token, list and accounts
        // together.
        ShowWritesOffered();
    }
    // Leaves the keyboard in the grid, where Enter picks a row.
    grdMallInfo_->View()->setFocus();
}

// Matches the trimmed display text of column 0, so view rows are found whatever the sort. An empty
// code never matches and clears the selection.
void TfrmMallInfo::HighlightTabStore() {
    const QString code = Trimmed(edtMallId_->text());
    for (int row = 0; row < grdMallInfo_->RowCount(); ++row) {
        if (!code.isEmpty() && grdMallInfo_->DisplayText(row, 0).trimmed() == code) {
            grdMallInfo_->SetFocusedRow(row);
            return;
        }
    }
    // A store not in the list: no row may look like the one the tab edits.
    grdMallInfo_->View()->setCurrentIndex({});
    grdMallInfo_->View()->clearSelection();
}

// Shows the code and name as typed. The default provider appears only when the code is the one
// whose accounts were read; for example, after typing a new code the labels say 未读取.
void TfrmMallInfo::ShowPaymentStore() {
    const QString code = Trimmed(edtMallId_->text());
    // A code typed by hand: its accounts are read at the next row click.
    QString defaultText = QStringLiteral("未读取");
    if (!code.isEmpty() && code == accountsCode_)
        defaultText = defaultProvider_.isEmpty() ? QStringLiteral("未设置") : defaultProvider_;
    const QString text = QStringLiteral("门店：%1 %2　　默认收款：%3")
                             .arg(app::OutsideText(code),
                                  app::OutsideText(Trimmed(edtMallName_->text())), defaultText);
    lblFbMall_->setText(text);
    lblSxfMall_->setText(text);
    // A change of code or name can change what may be saved, so the buttons are recomputed.
    ShowWritesOffered();
}

QCoro::Task<bool> TfrmMallInfo::ReadUserToken(app::Operation& op) {
    // Session and phone are copied into the work, so it touches nothing of the window.
    const service::PartnerSession session = app::Session();
    const std::string phone = Std(puFrmMallInfoUserPhone);
    // Named: GCC 12 destroys a temporary inside a co_await expression twice.
    std::function<app::Reply<std::string>()> work1 = [session, phone]() -> app::Reply<std::string> {
        std::string text;
        const bool posted = PostUserTokenRequest(session, phone, text);
        const TokenOutcome outcome = ReadTokenReply(posted, text);
        // An empty token is a failure even when the reply claimed success.
        if (outcome.token.empty()) return app::Reply<std::string>::Failed(outcome.message);
        return app::Reply<std::string>::Ok(outcome.token);
    };
    const app::Reply<std::string> reply = co_await op.Run<std::string>(std::move(work1));
    // Without its token the window offers no write.
    pvUserToken = reply.ok() ? reply.value : std::string();
    // A cancel shows nothing; every other failure shows its message.
    if (!reply.ok() && reply.outcome != app::Outcome::kCancelled) Show(reply.text);
    co_return reply.ok();
}

// Recomputed from state after each change of token, list or accounts. The reset and the import
// need only the token, while store add and edit also need a read list.
void TfrmMallInfo::ShowWritesOffered() {
    const bool token = !pvUserToken.empty();
    btnSave_->setEnabled(token);
    btnImport_->setEnabled(token);
    btnAddCk_->setEnabled(token && listRead_);
    btnEditCk_->setEnabled(token && listRead_);
    // The tabs hold what was read for the store they show, or nothing (see the code box's
    // textChanged): after a failed read they hold nothing that may be saved.
    const bool accounts = token && !accountsFailed_;
    btnSaveFb_->setEnabled(accounts);
    btnSxfSave_->setEnabled(accounts);
}

// An Operation of its own, so the bar reload has its own cover and 取消.
QCoro::Task<> TfrmMallInfo::pnlMenuClick() {
    app::Operation op(QStringLiteral("加载中..."), this);
    co_await ReadStoreList(op);
}

QCoro::Task<bool> TfrmMallInfo::ReadStoreList(app::Operation& op) {
    // Shows the store tab and applies the session's rights before reading: the fee box needs
    // can_add_mall, the stop time can_chg_time, and 修改门店 appears with either.
    pgMain_->setCurrentWidget(tbMall_);
    const bool feeRight = RightGranted(app::Session().can_add_mall);
    const bool timeRight = RightGranted(app::Session().can_chg_time);
    edtNfMoney_->setEnabled(feeRight);
    edtStopTime_->setEnabled(timeRight);
    btnAddCk_->setVisible(feeRight);
    btnEditCk_->setVisible(feeRight || timeRight);

    // A refused name leaves listRead_, the grid and the boxes as they were.
    if (!DbNameUsable()) co_return false;
    const std::string sql = MallListSql(Std(puFrmMallInfoDbName));
    const std::string phone = Std(puFrmMallInfoUserPhone);
    const std::string url = pvMallCdsUrl;
    // A pointer to the member, so the work fills cdsMallInfo_ in place.
    platform::ClientDataSet* list = &cdsMallInfo_;
    // Named: GCC 12 destroys a temporary inside a co_await expression twice.
    std::function<app::Reply<app::Nothing>()> work2 = [=]() -> app::Reply<app::Nothing> {
        std::string msg;
        service::FetchDataSet(phone, url, sql, *list, "N", "1", "1", "getdate()", msg);
        if (!Succeeded(msg)) return app::Reply<app::Nothing>::Failed(msg);
        return app::Reply<app::Nothing>::Ok({});
    };
    const app::Reply<app::Nothing> reply = co_await op.Run<app::Nothing>(std::move(work2));
    listRead_ = reply.ok();
    if (!reply.ok()) {
        // A kRefused outcome keeps the previous list and boxes; every other failure, a cancel
        // included, empties them.
        if (reply.outcome != app::Outcome::kRefused) {
            // A list that was not read shows nothing: no row may stand for what the server holds.
            cdsMallInfo_.Close();
            grdMallInfo_->DataSetChanged();
            ClearStoreBoxes();
        }
        ShowWritesOffered();
        if (reply.outcome != app::Outcome::kCancelled) Show(reply.text);
        co_return false;
    }
    grdMallInfo_->DataSetChanged();
    grdMallInfo_->FitColumnsToContents();
    HighlightTabStore();
    ShowWritesOffered();
    // An empty list is a success, but the user is still told.
    if (cdsMallInfo_.RecordCount() == 0) Show("商户不存在");
    co_return true;
}

// Does nothing more when no row is focused or the list is closed.
QCoro::Task<> TfrmMallInfo::GrdMallInfoCellClick() {
    pgMain_->setCurrentWidget(tbMall_);
    if (!FillStoreBoxes()) co_return;
    app::Operation op(QStringLiteral("加载中..."), this);
    co_await ReadPaymentAccounts(op);
}

bool TfrmMallInfo::FillStoreBoxes() {
    // The focused row is a view row. SourceRow maps it through the sort, and SetRecNo counts from
    // 1; for example, view row 0 showing source row 4 gives record 5.
    const int row = grdMallInfo_->FocusedRow();
    if (row < 0 || !cdsMallInfo_.Active()) return false;
    cdsMallInfo_.SetRecNo(grdMallInfo_->Model()->SourceRow(row) + 1);
    auto text = [this](const char* name) {
        platform::Field* f = cdsMallInfo_.FindField(name);
        return f ? QString::fromStdString(service::Trim(f->AsString())) : QString();
    };
    // setText fires textChanged, so the payment tabs clear when this code differs from
    // accountsCode_.
    edtMallId_->setText(text("mall_id"));
    edtMallName_->setText(text("mall_name"));
    platform::Field* fee = cdsMallInfo_.FindField("fy_money");
    // CurrencyCell gives a QString when the amount cannot be read and a number otherwise, shown
    // with two decimals, e.g. 36.5 as "36.50".
    const QVariant amount = fee ? app::CurrencyCell(*fee) : QVariant(0.0);
    // An amount that cannot be read is shown as such: a 0.00 here would be saved back.
    edtNfMoney_->setText(amount.typeId() == QMetaType::QString
                             ? amount.toString()
                             : QString::number(amount.toDouble(), 'f', 2));
    ShowStopTime(cdsMallInfo_.FindField("stop_time"));
    // The boxes as filled, which become the old side of an edit's journal changes. This runs after
    // ShowStopTime, so the stop time is its displayed text.
    shownForm_ = {Std(edtMallId_->text()), Std(edtMallName_->text()), Std(edtNfMoney_->text()),
                  Std(edtStopTime_->text())};
    return true;
}

void TfrmMallInfo::ClearStoreBoxes() {
    edtMallId_->clear();
    edtMallName_->clear();
    edtNfMoney_->clear();
    // The blank minimum, which the editor shows as no expiry.
    edtStopTime_->setDateTime(kNoStopTime);
    ClearPaymentTabs();
}

void TfrmMallInfo::ClearPaymentTabs() {
    for (QLineEdit* box :
         {edtZhUserName_, edtZhUserPhone_, edtFbMallId_, edtFbAppId_, edtFbAppSecrt_, edtBzMemo_,
          edtSxfLbXm_, edtSxfLbDh_, edtSxfShId_, edtSxfOrgId_, edtSxfMemo_})
        box->clear();
    // Forgetting the code makes ShowPaymentStore say 未读取, and stops the code box's textChanged
    // from clearing until a read sets it again.
    accountsCode_.clear();
    defaultProvider_.clear();
    ShowPaymentStore();
    ShowWritesOffered();
}

void TfrmMallInfo::ShowStopTime(const platform::Field* field) {
    QDateTime value = kNoStopTime;
    // A missing or null field shows blank.
    if (field && !field->IsNull()) {
        try {
            const platform::TimeStamp ts = field->AsTimeStamp();
            int year = 0;
            unsigned month = 0, day = 0;
            // ts.date is a day count that DayToDate splits; ts.time goes to
            // fromMSecsSinceStartOfDay as milliseconds since midnight.
            platform::DayToDate(ts.date, year, month, day);
            value = QDateTime(QDate(year, static_cast<int>(month), static_cast<int>(day)),
                              QTime::fromMSecsSinceStartOfDay(ts.time));
        } catch (const platform::EDatabaseError&) {
            value = kNoStopTime;  // not a time: shown blank rather than as a made-up one
        }
    }
    // An invalid result, e.g. from an impossible date, also shows blank.
    edtStopTime_->setDateTime(value.isValid() ? value : kNoStopTime);
}

namespace {

// One payment tab's boxes as read.
struct AccountBoxes {
    // For 随行付, mallId holds app_mall_id (the 商户编码 box) and appId holds app_id (the orgId box).
    QString userName, userPhone, mallId, appId, appSecret, memo;
    // True only when mr_mark reads exactly 是 after trimming.
    bool isDefault = false;
};

AccountBoxes ReadAccountBoxes(platform::ClientDataSet& ds) {
    // In AccountBoxes' member order, since aggregate initialisation matches by position. With no
    // row for the provider, every box is empty and isDefault is false.
    return {FirstRowText(ds, "zh_user_name"),
            FirstRowText(ds, "zh_user_phone"),
            FirstRowText(ds, "app_mall_id"),
            FirstRowText(ds, "app_id"),
            FirstRowText(ds, "app_secret"),
            FirstRowText(ds, "user_memo"),
            FirstRowText(ds, "mr_mark") == QStringLiteral("是")};
}

struct PaymentAccounts {
    AccountBoxes fubei;
    AccountBoxes suixingfu;
};

}  // namespace

// Clears both tabs, reads the 付呗 and then the 随行付 row of the code in the box, and fills the tabs
// only when both reads succeed. It returns false on a refused name or a failed read.
QCoro::Task<bool> TfrmMallInfo::ReadPaymentAccounts(app::Operation& op) {
    // Until the store's own accounts are read, no box holds another store's and no save is
    // offered.
    ClearPaymentTabs();
    // Reset after ClearPaymentTabs, so that an earlier failure does not keep the saves off once
    // this read succeeds.
    accountsFailed_ = false;
    if (!DbNameUsable()) co_return false;
    const std::string db = Std(puFrmMallInfoDbName);
    // The code is captured now and later stored in accountsCode_, so the tabs are tied to the code
    // actually read even if the box changes meanwhile.
    const std::string code = Std(Trimmed(edtMallId_->text()));
    const std::string phone = Std(puFrmMallInfoUserPhone);
    const std::string url = pvMallCdsUrl;
    // Named: GCC 12 destroys a temporary inside a co_await expression twice.
    std::function<app::Reply<PaymentAccounts>()> work3 = [=]() -> app::Reply<PaymentAccounts> {
        // One data set serves both reads; ReadAccountBoxes copies the values out before the second
        // fetch refills it.
        platform::ClientDataSet ds;
        std::string msg;
        PaymentAccounts accounts;
        service::FetchDataSet(phone, url, FbAccountSql(db, code), ds, "N", "1", "1", "getdate()",
                              msg);
        // If either read fails, both fail, so no tab is filled with half the accounts.
        if (!Succeeded(msg)) return app::Reply<PaymentAccounts>::Failed(msg);
        accounts.fubei = ReadAccountBoxes(ds);
        service::FetchDataSet(phone, url, SxfAccountSql(db, code), ds, "N", "1", "1", "getdate()",
                              msg);
        if (!Succeeded(msg)) return app::Reply<PaymentAccounts>::Failed(msg);
        accounts.suixingfu = ReadAccountBoxes(ds);
        return app::Reply<PaymentAccounts>::Ok(accounts);
    };
    const app::Reply<PaymentAccounts> reply = co_await op.Run<PaymentAccounts>(std::move(work3));
    if (!reply.ok()) {
        // The saves stay off until a later read succeeds or the code box changes, since its
        // textChanged slot resets the flag.
        accountsFailed_ = true;
        ShowWritesOffered();
        if (reply.outcome != app::Outcome::kCancelled) Show(reply.text);
        co_return false;
    }
    const AccountBoxes& fb = reply.value.fubei;
    edtZhUserName_->setText(fb.userName);
    edtZhUserPhone_->setText(fb.userPhone);
    edtFbMallId_->setText(fb.mallId);
    edtFbAppId_->setText(fb.appId);
    edtFbAppSecrt_->setText(fb.appSecret);
    edtBzMemo_->setText(fb.memo);
    const AccountBoxes& sxf = reply.value.suixingfu;
    edtSxfLbXm_->setText(sxf.userName);
    edtSxfLbDh_->setText(sxf.userPhone);
    edtSxfShId_->setText(sxf.mallId);
    edtSxfOrgId_->setText(sxf.appId);
    edtSxfMemo_->setText(sxf.memo);
    accountsCode_ = QString::fromStdString(code);
    // When both rows are marked 是, 付呗 is shown as the default.
    defaultProvider_ = fb.isDefault    ? QString::fromUtf8(kFubei)
                       : sxf.isDefault ? QString::fromUtf8(kSuixingfu)
                                       : QString();
    ShowPaymentStore();
    ShowWritesOffered();
    co_return true;
}

void TfrmMallInfo::btnAddCkClick() {
    // The same save with oper PARTNER_ADD; 修改门店 sends PARTNER_EDIT.
    SaveStore(QStringLiteral("PARTNER_ADD"));
}

void TfrmMallInfo::btnEditCkClick() {
    SaveStore(QStringLiteral("PARTNER_EDIT"));
}

// oper is taken by value because a reference parameter could dangle across the co_await points.
QCoro::Task<> TfrmMallInfo::SaveStore(QString oper) {
    // Checks the boxes and may rewrite the fee box with the floored fee before anything is sent.
    const std::optional<StoreForm> form = CheckedStoreForm();
    if (!form) co_return;
    // The token as it is at the click goes into the object.
    const std::string json = StoreRequestJson(pvUserToken, Std(oper), *form);
    const std::string phone = Std(puFrmMallInfoUserPhone);
    const std::string ip = MerchantIp();
    bool reread = false;
    {
        // The save and the reload of the list under one cover and one 取消.
        app::Operation op(QStringLiteral("保存中..."), this);
        // Named: GCC 12 destroys a temporary inside a co_await expression twice.
        std::function<app::Reply<app::Nothing>()> work4 = [=]() -> app::Reply<app::Nothing> {
            std::string text;
            const bool posted = PostStoreRequest(phone, ip, json, text);
            const StoreReply read = ReadStoreReply(posted, text);
            if (!read.saved) return app::Reply<app::Nothing>::Failed(read.message);
            // The success text becomes the reply's text, which StoreSavedMessage matches.
            return app::Reply<app::Nothing>::Ok({}, read.message);
        };
        const app::Reply<app::Nothing> reply =
            co_await op.Write<app::Nothing>(StoreWriteEntry(oper, *form), std::move(work4));
        if (reply.outcome == app::Outcome::kUnanswered) {
            // After a 取消 the list is read again only when the user wants to wait for it.
            // 核对 beside 确定: the list read again, and the journal told what it shows.
            reread = app::AskQuestion(app::UnknownOutcomeText(),
                                      QStringLiteral("是否现在核对，重新读取门店列表？"),
                                      QStringLiteral("核对"),
                                      QStringLiteral("确定")) == QMessageBox::Yes;
        } else if (reply.outcome != app::Outcome::kCancelled) {
            // raisedToFloor_ was set by CheckedStoreForm for this save.
            Show(reply.ok() ? StoreSavedMessage(reply.text, raisedToFloor_) : reply.text);
            // The list is reloaded under the same cover only after a confirmed save.
            if (reply.ok()) co_await ReadStoreList(op);
        }
    }
    // A read of its own: the 取消 that stopped the write is not to stop it.
    if (reread) {
        app::Operation again(QStringLiteral("加载中..."), this);
        co_await ReadStoreList(again);
        // Runs after the list is read again; the target is the phone/code key the journal used.
        co_await ReconcileLastWrite(again, StoreWriteEntry(oper, *form).target);
    }
}

// Looks through up to 20 unknown-outcome entries for the merchant and settles only the first one
// with this target and this user. It reads the server back and records the verdict only when the
// read-back completed.
QCoro::Task<> TfrmMallInfo::ReconcileLastWrite(app::Operation& op, std::string target) {
    std::string error;
    journal::Journal* journal = app::WriteJournal(error);
    if (!journal) co_return;
    journal::Filter filter;
    filter.outcome = journal::Outcome::kUnknown;
    // The merchant part of "phone/code"; a target without a slash, such as the reset's, is taken
    // whole.
    filter.merchant = target.substr(0, target.find('/'));
    const service::PartnerSession session = app::Session();
    for (const journal::Entry& entry : journal->List(filter, 0, 20)) {
        if (entry.target != target || entry.user != session.user_phone) continue;
        // Named: GCC 12 destroys a temporary inside a co_await expression twice.
        std::function<app::Reply<reconcile::Verdict>()> work = [entry, session] {
            // Wrapped as Ok whatever the verdict; only a cancel or failure of op leaves the entry
            // unknown.
            return app::Reply<reconcile::Verdict>::Ok(reconcile::ReadBackEntry(entry, session));
        };
        const app::Reply<reconcile::Verdict> reply =
            co_await op.Run<reconcile::Verdict>(std::move(work));
        if (reply.ok()) reconcile::RecordVerdict(*journal, entry, reply.value);
        co_return;
    }
}

// The journal entry of a store save, keyed phone/code. An edit of the store last filled from a row
// records only the fields that differ, old to new; otherwise each non-empty new value is recorded.
journal::Entry TfrmMallInfo::StoreWriteEntry(const QString& oper, const StoreForm& form) const {
    journal::Entry e;
    const bool edit = oper == QStringLiteral("PARTNER_EDIT");
    const std::string code = Std(Trimmed(QString::fromStdString(form.mallId)));
    e.operation = edit ? journal::kStoreEdit : journal::kStoreAdd;
    e.target = Std(puFrmMallInfoUserPhone) + "/" + code;
    // An edit of the store its row showed: what changed, old → new.
    const bool known = edit && Std(Trimmed(QString::fromStdString(shownForm_.mallId))) == code;
    const std::pair<const char*, std::pair<std::string, std::string>> fields[] = {
        {"门店名称", {shownForm_.mallName, form.mallName}},
        {"门店年费", {shownForm_.nfMoney, form.nfMoney}},
        {"到期时间", {shownForm_.stopTime, form.stopTime}}};
    // An add also records the code itself.
    if (!edit) e.changes.push_back({"门店编码", "", code, false});
    for (const auto& [field, values] : fields) {
        // For example, an edit that changed only the fee records one change, 门店年费 old to new.
        if (known && values.first == values.second) continue;
        if (known)
            e.changes.push_back({field, values.first, values.second, true});
        else if (!values.second.empty())
            e.changes.push_back({field, "", values.second, false});
    }
    return e;
}

// Lists the provider and each non-empty box, trimmed with QString::trimmed, as a new value with no
// old side.
std::vector<journal::Change> TfrmMallInfo::AccountChanges(const char* provider) const {
    const bool fubei = std::string_view(provider) == kFubei;
    std::vector<journal::Change> changes = {{"收款方式", "", provider, false}};
    auto add = [&changes](const char* field, const QLineEdit* box, bool secret = false) {
        const std::string value = Std(box->text().trimmed());
        if (!value.empty())
            changes.push_back({field, "", secret ? journal::MaskSecret(value) : value, false});
    };
    if (fubei) {
        add("老板姓名", edtZhUserName_);
        add("老板电话", edtZhUserPhone_);
        add("门店 ID", edtFbMallId_);
        add("付呗AppID", edtFbAppId_);
        add("AppSecret", edtFbAppSecrt_, true);
        add("备注信息", edtBzMemo_);
    } else {
        add("老板姓名", edtSxfLbXm_);
        add("老板电话", edtSxfLbDh_);
        add("商户编码", edtSxfShId_);
        add("代理商orgId", edtSxfOrgId_);
        add("备注信息", edtSxfMemo_);
    }
    return changes;
}

// Returns the form to send, or nullopt after telling the user why. On the way it may rewrite the
// fee box and sets raisedToFloor_.
std::optional<StoreForm> TfrmMallInfo::CheckedStoreForm() {
    if (const std::optional<StoreFormFailure> failure =
            CheckStoreForm(Std(edtMallId_->text()), Std(edtMallName_->text()))) {
        app::ShowPrompt(0, QString::fromStdString(failure->message));
        (failure->field == StoreField::kMallId ? edtMallId_ : edtMallName_)->setFocus();
        return std::nullopt;
    }
    // When the box is enabled, the marker is judged by ParseStoreFee like any typed text.
    if (edtNfMoney_->text() == app::UnreadableCellText() && !edtNfMoney_->isEnabled()) {
        // Not the user's to mend, and not to be replaced by the floor without anyone seeing.
        Show("门店年费读取失败，无法保存；请刷新后再试");
        return std::nullopt;
    }
    StoreFee checked = ParseStoreFee(Std(edtNfMoney_->text()));
    if (!checked.error.empty()) {
        if (edtNfMoney_->isEnabled()) {
            Show(checked.error);
            edtNfMoney_->setFocus();
            return std::nullopt;
        }
        // Without the fee right the text is not the user's to mend: it goes at the floor.
        checked = {FeeAfterFloor(Std(edtNfMoney_->text())), true, {}};
    }
    const QString fee = QString::fromStdString(checked.value);
    // The box shows what will be sent, e.g. "36.5" in place of "20".
    if (fee != edtNfMoney_->text()) edtNfMoney_->setText(fee);
    raisedToFloor_ = checked.raisedToFloor;
    StoreForm form;
    // The code and name go untrimmed; StoreRequestJson trims them.
    form.mallId = Std(edtMallId_->text());
    form.mallName = Std(edtMallName_->text());
    form.nfMoney = checked.value;
    // The displayed stop time, " " for a blank editor, which trims to empty in the request.
    form.stopTime = Std(edtStopTime_->text());
    return form;
}

QCoro::Task<> TfrmMallInfo::btnSaveClick() {
    // The new password comes from the settings; without one, nothing is asked or sent.
    const std::string password = service::Settings().resetPassword;
    if (password.empty()) {
        Show("未设置重置密码（ResetPassword），无法重置 1001 密码");
        co_return;
    }
    if (!DbNameUsable()) co_return;
    const QString question = QStringLiteral("确定将商户 %1 的 1001 账号密码重置为 %2 吗？")
                                 .arg(puFrmMallInfoUserPhone, QString::fromStdString(password));
    // Kind 2 asks; any answer but Yes stops here.
    if (app::ShowPrompt(2, question) != QMessageBox::Yes) co_return;
    const std::string sql = ResetPasswordSql(Std(puFrmMallInfoDbName), password);
    const std::string url = service::CloudRegistrationUrl(MerchantIp());
    const std::string token = pvUserToken;
    app::Operation op(QStringLiteral("保存中..."), this);
    // Named: GCC 12 destroys a temporary inside a co_await expression twice.
    std::function<app::Reply<app::Nothing>()> work5 = [=]() -> app::Reply<app::Nothing> {
        std::string result;
        // Sent with the user token to the registration service, as the account writes are.
        service::ExecRemoteSql(token, url, sql, result);
        if (!Succeeded(result)) return app::Reply<app::Nothing>::Failed(result);
        return app::Reply<app::Nothing>::Ok({});
    };
    journal::Entry entry;
    entry.operation = journal::kStoreResetPassword;
    entry.target = Std(puFrmMallInfoUserPhone);  // the merchant's 1001 account
    // The journal records kPasswordResetText, not the password.
    entry.changes = {{"1001 密码", "", journal::kPasswordResetText, false}};
    const app::Reply<app::Nothing> reply =
        co_await op.Write<app::Nothing>(std::move(entry), std::move(work5));
    switch (reply.outcome) {
        case app::Outcome::kOk:
            Show("修改1001密码为：" + password);
            break;
        case app::Outcome::kUnanswered:
            // An unanswered reset only tells the user the outcome is unknown; nothing is re-read.
            app::ShowPrompt(0, app::UnknownOutcomeText());
            break;
        case app::Outcome::kCancelled:
            break;
        default:
            // Failures and refusals show their text.
            Show(reply.text);
    }
}

void TfrmMallInfo::btnImportClick() {
    bulk::ImportTarget target;
    target.session = app::Session();
    target.merchantPhone = Std(puFrmMallInfoUserPhone);
    target.merchantIp = MerchantIp();
    target.dbName = Std(puFrmMallInfoDbName);
    // Offers stores and both providers' accounts for the merchant this window shows.
    bulkui::ShowBulkImport(
        {bulk::ImportKind::kStores, bulk::ImportKind::kFubei, bulk::ImportKind::kSuixingfu}, target,
        // After the import's own operation: a coroutine must not join one that ends first.
        [this] { QTimer::singleShot(0, this, [this] { ReloadAfterImport(); }); }, this);
}

QCoro::Task<> TfrmMallInfo::ReloadAfterImport() {
    app::Operation op(QStringLiteral("加载中..."), this);
    // A failed list read skips the account read.
    if (!co_await ReadStoreList(op)) co_return;
    // The tab's store may have been among the rows: its accounts are read again.
    if (!Trimmed(edtMallId_->text()).isEmpty()) co_await ReadPaymentAccounts(op);
}

void TfrmMallInfo::btnCloseClick() {
    close();
}

void TfrmMallInfo::btnSaveFbClick() {
    // The boxes go in untrimmed, while the store code below is trimmed.
    FbAccount account;
    account.appId = Std(edtFbAppId_->text());
    account.appSecret = Std(edtFbAppSecrt_->text());
    account.mallId = Std(edtFbMallId_->text());
    account.userName = Std(edtZhUserName_->text());
    account.userPhone = Std(edtZhUserPhone_->text());
    account.memo = Std(edtBzMemo_->text());
    const Changer changer{app::Session().user_name, app::Session().user_phone};
    // The update is built once from the boxes now; a retry resends it unchanged.
    SavePaymentAccount(
        kFubei, FbAccountUpdateSql(Std(puFrmMallInfoDbName), Std(Trimmed(edtMallId_->text())),
                                   account, changer));
}

void TfrmMallInfo::btnSxfSaveClick() {
    SxfAccount account;
    account.orgId = Std(edtSxfOrgId_->text());
    account.shId = Std(edtSxfShId_->text());
    account.userName = Std(edtSxfLbXm_->text());
    account.userPhone = Std(edtSxfLbDh_->text());
    account.memo = Std(edtSxfMemo_->text());
    const Changer changer{app::Session().user_name, app::Session().user_phone};
    SavePaymentAccount(
        kSuixingfu, SxfAccountUpdateSql(Std(puFrmMallInfoDbName), Std(Trimmed(edtMallId_->text())),
                                        account, changer));
}

namespace {

// What became of each write of a payment-account save, in order.
struct StepReport {
    // In the order they succeeded.
    std::vector<std::string> landed;  // the names of the writes that landed
    // Empty when every step succeeded.
    std::string failedStep;           // the write that failed or went unanswered
    // True when no step recorded a failure.
    bool done = false;
};

// Numbers the landed writes, then the failed one; the existence read gets no number of its own.
// For example, with the row already present and the clear failing: "第 1 步（清除默认收款标记）失败：…".
std::string StepsText(const StepReport& report, const std::string& failure, bool unanswered) {
    std::string text;
    int number = 0;
    for (const std::string& step : report.landed)
        text += "第 " + std::to_string(++number) + " 步（" + step + "）已保存；";
    // The update is the save's last step: nothing after it was left out.
    if (unanswered)
        return text + app::UnknownOutcomeText(QString::fromStdString(report.failedStep),
                                              report.failedStep != "修改收款信息")
                          .toStdString();
    return text + "第 " + std::to_string(++number) + " 步（" + report.failedStep + "）失败：" +
           failure;
}

}  // namespace

// Runs the account save for provider, letting the user retry a plain failure from the start, and
// re-reads the tab when the outcome is in doubt.
QCoro::Task<> TfrmMallInfo::SavePaymentAccount(const char* provider, std::string updateSql) {
    const std::string code = Std(Trimmed(edtMallId_->text()));
    // A blank code is refused before any statement is built.
    if (code.empty()) {
        Show("门店编码不能为空");
        co_return;
    }
    if (!DbNameUsable()) co_return;
    const std::string db = Std(puFrmMallInfoDbName);
    const Changer changer{app::Session().user_name, app::Session().user_phone};
    const std::string phone = Std(puFrmMallInfoUserPhone);
    const std::string dataUrl = pvMallCdsUrl;
    const std::string regUrl = service::CloudRegistrationUrl(MerchantIp());
    // Built once so that exec can tell the steps apart by their SQL text: the insert, the clear,
    // and anything else as the update.
    const std::string insertSql = AccountInsertSql(db, provider, code, changer.name);
    const std::string clearSql = ClearDefaultMarkSql(db, code, changer);
    const std::string token = pvUserToken;
    const std::string providerName = provider;
    bool reread = false;
    {
        // The existence test and every write under one cover and one 取消.
        app::Operation op(QStringLiteral("保存中..."), this);
        // Each pass is one full save from the existence test; a retry loops back here.
        for (;;) {
            // Named: GCC 12 destroys a temporary inside a co_await expression twice.
            std::function<app::Reply<StepReport>()> work6 = [=]() -> app::Reply<StepReport> {
                StepReport report;
                AccountSaveSteps steps;
                // The step callbacks capture report by reference and record each outcome as the
                // save goes on.
                steps.fetch = [&](const std::string& sql, int& rows) -> std::optional<std::string> {
                    platform::ClientDataSet ds;
                    std::string result;
                    service::FetchDataSet(phone, dataUrl, sql, ds, "N", "1", "1", "getdate()",
                                          result);
                    // rows is set only on success, as AccountSaveSteps requires.
                    if (Succeeded(result)) rows = ds.RecordCount();
                    if (!Succeeded(result)) report.failedStep = "读取收款账户";
                    return result;
                };
                steps.exec = [&](const std::string& sql) -> std::optional<std::string> {
                    const std::string step = sql == insertSql  ? "新增收款账户"
                                             : sql == clearSql ? "清除默认收款标记"
                                                               : "修改收款信息";
                    std::string result;
                    service::ExecRemoteSql(token, regUrl, sql, result);
                    if (Succeeded(result))
                        report.landed.push_back(step);
                    else
                        report.failedStep = step;
                    return result;
                };
                // These steps never return nullopt, so the save ends either at a failed step's
                // result or with the saved message.
                const std::optional<std::string> shown = store::SavePaymentAccount(
                    db, providerName.c_str(), code, changer, updateSql, steps);
                // done follows failedStep, which only a failing fetch or exec sets.
                report.done = report.failedStep.empty();
                // The failure carries the report, so the window can tell which writes landed.
                if (!report.done) return app::Reply<StepReport>::Failed(shown.value_or(""), report);
                return app::Reply<StepReport>::Ok(report, shown.value_or(""));
            };
            journal::Entry entry;
            entry.operation = journal::kPaymentSave;
            entry.target = phone + "/" + code;
            // Journaled from the tab's boxes on every attempt.
            entry.changes = AccountChanges(provider);
            const app::Reply<StepReport> reply =
                co_await op.Write<StepReport>(std::move(entry), std::move(work6));
            const StepReport& report = reply.value;
            if (reply.ok()) {
                // The account saved last is the store's default.
                accountsCode_ = QString::fromStdString(code);
                defaultProvider_ = QString::fromUtf8(provider);
                ShowPaymentStore();
                Show(reply.text);
                co_return;
            }
            // A refusal shows its text and ends the save.
            if (reply.outcome == app::Outcome::kRefused) {
                Show(reply.text);
                co_return;
            }
            // A cancel before any write landed changed nothing and shows nothing.
            if (reply.outcome == app::Outcome::kCancelled && report.landed.empty()) co_return;
            const bool unanswered = reply.outcome == app::Outcome::kUnanswered;
            // A plain failure before any write landed shows only its message.
            if (report.landed.empty() && !unanswered) {
                Show(reply.text);
                co_return;
            }
            const QString said = QString::fromStdString(StepsText(report, reply.text, unanswered));
            // Offered only for a plain failure; after an unanswered step the user is asked to
            // check instead.
            if (!unanswered && app::ShowPrompt(2, said, QStringLiteral("是否重试未完成的步骤？")) ==
                                   QMessageBox::Yes) {
                // Each step is idempotent: the save is sent again from its existence test.
                continue;
            }
            // What the tab shows may no longer be what the server holds.
            reread = !unanswered ||
                     app::AskQuestion(
                         said, QStringLiteral("是否现在核对，重新读取该门店的收款信息？"),
                         QStringLiteral("核对"), QStringLiteral("确定")) == QMessageBox::Yes;
            if (!reread) {
                // Which account is the default is no longer known.
                defaultProvider_ = QStringLiteral("未知");
                ShowPaymentStore();
            }
            break;
        }
    }
    // A read of its own: the 取消 that stopped the write is not to stop it.
    if (reread) {
        app::Operation again(QStringLiteral("加载中..."), this);
        // Reads the code then in the box, then settles the journal entry for the code that was
        // saved.
        co_await ReadPaymentAccounts(again);
        co_await ReconcileLastWrite(again, phone + "/" + code);
    }
}

}  // namespace store
