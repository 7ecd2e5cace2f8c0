/*
 * The merchant page: a partner summary on the left, and on the right the search row, the merchant
 * grid and the paging bar. Searches, page moves, and reloads after an edit or import all go
 * through Load. Load remembers the statement and page size that succeeded, so later page moves and
 * reloads repeat them. It drives a MerchantListLoad fetch by fetch, awaiting each page from the
 * request runner under one app::Operation, and only a first fetch that arrives replaces what is
 * shown. Add, edit and store requests are only signalled; the frame that owns the page opens the
 * windows.
 */
#include "console/merchant_page.h"

#include <optional>

#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include "app/grid_export_asked.h"
#include "app/grid_fill.h"
#include "app/operation.h"
#include "app/outside_text.h"
#include "app/ui_services.h"
#include "app/waiting.h"
#include "bulkui/bulk_import_dialog.h"
#include "console/merchant_grid.h"
#include "console/merchant_list_loader.h"
#include "service/data_set_fetch.h"
#include "service/settings.h"

namespace console {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// isActive reports whether this page is the one shown; without it, every search is refused.
MerchantPage::MerchantPage(std::function<bool()> isActive, QWidget* parent)
    : QWidget(parent), isActive_(std::move(isActive)) {
    setObjectName(QStringLiteral("tbShGl"));
    cdsData_.SetName("cdsData");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(BuildSummary());

    auto* right = new QVBoxLayout();
    right->setContentsMargins(6, 6, 6, 0);
    right->setSpacing(6);
    auto* tools = new QHBoxLayout();
    edtSearch_ = new app::ButtonEdit(QStringLiteral("edtSearch"), QStringLiteral("查询"), 50, this);
    edtSearch_->setPlaceholderText(QStringLiteral("手机号,联系人名,公司名称"));
    edtSearch_->setAccessibleName(edtSearch_->placeholderText());
    // It gives way first when the row is narrow (a small screen at a large scale).
    edtSearch_->setMaximumWidth(320);
    edtSearch_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    chkMhSearch_ =
        app::MakeCheckBox(QStringLiteral("chkMhSearch"), QStringLiteral("模糊查询"), true, this);
    QPushButton* btnAdd = app::MakeButton(QStringLiteral("btnAdd"), QStringLiteral("新增"), this);
    QPushButton* btnEdit = app::MakeButton(QStringLiteral("btnEdit"), QStringLiteral("修改"), this);
    QPushButton* btnMallInfo =
        app::MakeButton(QStringLiteral("btnMallInfo"), QStringLiteral("门店信息"), this);
    QPushButton* btnDel = app::MakeButton(QStringLiteral("btnDel"), QStringLiteral("导出"), this);
    QPushButton* btnImport =
        app::MakeButton(QStringLiteral("btnImport"), QStringLiteral("批量导入"), this);
    tools->addWidget(edtSearch_);
    tools->addWidget(chkMhSearch_);
    tools->addWidget(btnAdd);
    tools->addWidget(btnEdit);
    tools->addWidget(btnMallInfo);
    tools->addWidget(btnDel);
    tools->addWidget(btnImport);
    tools->addStretch(1);
    right->addLayout(tools);

    cxGrd_ = MakeMerchantGrid(QStringLiteral("cxGrd"), QStringLiteral("Grd_Sh_Info"), this);
    right->addWidget(cxGrd_, 1);
    paging_ = new app::PagingBar(QString(), this);
    right->addWidget(paging_);
    row->addLayout(right, 1);
    fieldOrder_ = {edtSearch_,
                   chkMhSearch_,
                   btnAdd,
                   btnEdit,
                   btnMallInfo,
                   btnDel,
                   btnImport,
                   cxGrd_->View(),
                   paging_->chkFy(),
                   paging_->edtPageSize(),
                   paging_->lblPgHome(),
                   paging_->lblPagePre(),
                   paging_->lblPageNext(),
                   paging_->lblPageEnd()};
    // Enter in the search box searches.
    app::SetFieldOrder(fieldOrder_, {edtSearch_});

    connect(edtSearch_, &QLineEdit::returnPressed, this, &MerchantPage::edtSearchKeyPress);
    connect(edtSearch_, &app::ButtonEdit::buttonClicked, this,
            &MerchantPage::edtSearchPropertiesButtonClick);
    connect(btnAdd, &QPushButton::clicked, this, &MerchantPage::addRequested);
    connect(btnEdit, &QPushButton::clicked, this, &MerchantPage::editRequested);
    connect(btnMallInfo, &QPushButton::clicked, this, &MerchantPage::mallInfoRequested);
    connect(btnDel, &QPushButton::clicked, this, &MerchantPage::btnDelClick);
    connect(btnImport, &QPushButton::clicked, this, &MerchantPage::btnImportClick);
    // A double click or Enter on a row opens it in 修改; its stores are one button away.
    connect(cxGrd_, &app::QvGrid::cellDoubleClicked, this, &MerchantPage::editRequested);
    // The filter on the grid's view turns Enter into an edit request; see eventFilter.
    cxGrd_->View()->installEventFilter(this);
    connect(cxGrd_->AddRowAction(QStringLiteral("actEdit"), QStringLiteral("修改")),
            &QAction::triggered, this, &MerchantPage::editRequested);
    connect(cxGrd_->AddRowAction(QStringLiteral("actMallInfo"), QStringLiteral("门店信息")),
            &QAction::triggered, this, &MerchantPage::mallInfoRequested);
    connect(paging_->lblPgHome(), &app::LinkLabel::clicked, this, &MerchantPage::lblPgHomeClick);
    connect(paging_->lblPagePre(), &app::LinkLabel::clicked, this, &MerchantPage::lblPagePreClick);
    connect(paging_->lblPageNext(), &app::LinkLabel::clicked, this,
            &MerchantPage::lblPageNextClick);
    connect(paging_->lblPageEnd(), &app::LinkLabel::clicked, this, &MerchantPage::lblPageEndClick);
}

QWidget* MerchantPage::BuildSummary() {
    auto* pnlLeft = new QFrame(this);
    pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    // As wide as designed, wider when larger fonts need it.
    pnlLeft->setMinimumWidth(225);
    pnlLeft->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    pnlLeft->setFrameShape(QFrame::StyledPanel);
    auto* left = new QVBoxLayout(pnlLeft);
    left->setContentsMargins(12, 16, 12, 12);
    left->setSpacing(12);
    lblPartnerName_ = app::MakeLabel(QStringLiteral("lblPartnerName"), QString(), pnlLeft);
    lblPartnerName_->setTextFormat(Qt::PlainText);
    QFont big = lblPartnerName_->font();
    big.setPointSize(12);
    big.setBold(true);
    lblPartnerName_->setFont(big);
    lblReg_ =
        app::MakeLabel(QStringLiteral("lblReg"), QStringLiteral("已开通商户 5 余 0"), pnlLeft);
    lblMall_ =
        app::MakeLabel(QStringLiteral("lblMall"), QStringLiteral("已新增门店 5 余 0"), pnlLeft);
    for (QLabel* figures : {lblReg_, lblMall_})
        figures->setTextFormat(Qt::PlainText);
    left->addWidget(lblPartnerName_);
    left->addWidget(lblReg_);
    left->addWidget(lblMall_);
    left->addStretch(1);
    return pnlLeft;
}

void MerchantPage::ShowPartnerSummary() {
    const service::PartnerSession& s = app::Session();
    lblPartnerName_->setText(app::OutsideText(s.user_name) + QStringLiteral("你好"));
    lblReg_->setText(QStringLiteral("已开通商户：") + app::OutsideText(s.reg_user_num) +
                     QStringLiteral(" 余：") + app::OutsideText(s.can_reg_user_num));
    lblMall_->setText(QStringLiteral("已新增门店：") + app::OutsideText(s.add_mall_num) +
                      QStringLiteral(" 余：") + app::OutsideText(s.can_add_mall_num));
}

void MerchantPage::edtSearchKeyPress() {
    pvNowPage_ = 1;
    QueryMerchants(edtSearch_->text());
}

void MerchantPage::edtSearchPropertiesButtonClick() {
    pvNowPage_ = 1;
    QueryMerchants(edtSearch_->text());
}

void MerchantPage::QueryMerchants(const QString& searchText) {
    // When this is not the current page, or there is no callback, the counter reads 0 rows and
    // nothing is fetched or cleared.
    if (!isActive_ || !isActive_()) {
        paging_->lblFyInfo()->setText(QStringLiteral("共：0 条"));
        return;
    }
    // The select list comes from the grid's columns, each name cut at kMerchantFieldFrom down to
    // its field.
    const std::string selectList = app::BuildColumnList(*cxGrd_, kMerchantFieldFrom).toStdString();
    const std::string sql = MerchantListSql(selectList, app::Session().user_phone,
                                            searchText.toStdString(), chkMhSearch_->isChecked());
    // With paging unchecked, the load starts at page 1 and may go on to every page.
    const bool loadAll = !paging_->chkFy()->isChecked();
    if (loadAll) pvNowPage_ = 1;
    Load(sql, paging_->PageSize(), pvNowPage_, loadAll);
}

void MerchantPage::Reload() {
    // There is no statement to repeat before the first successful load. Otherwise the same
    // statement and page size are loaded again at the current page, following the paging box as it
    // is now.
    if (shownSql_.empty()) return;
    Load(shownSql_, shownPageSize_, pvNowPage_, !paging_->chkFy()->isChecked());
}

void MerchantPage::lblPgHomeClick() {
    GoToPage(1);
}

void MerchantPage::lblPagePreClick() {
    GoToPage(pvNowPage_ - 1);
}

void MerchantPage::lblPageNextClick() {
    GoToPage(pvNowPage_ + 1);
}

void MerchantPage::lblPageEndClick() {
    GoToPage(pvTotalPage_);
}

QCoro::Task<> MerchantPage::GoToPage(int page) {
    // Nothing moves after a load-all, before any search, outside 1..pvTotalPage_, or to the page
    // already shown. Example: on page 3 of 3, the next-page label asks for 4 and returns.
    if (allLoaded_ || shownSql_.empty() || page < 1 || page > pvTotalPage_ || page == pvNowPage_)
        co_return;
    // The label is held as a QPointer because the await below can outlive it.
    const QPointer<QWidget> label = focusWidget();
    co_await Load(shownSql_, shownPageSize_, page, false);
    // Pressed from the keyboard, the label keeps the focus while it can still move.
    if (qobject_cast<app::LinkLabel*>(label.data()) && label->isEnabled()) label->setFocus();
}

bool MerchantPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cxGrd_->View() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // This takes Enter with no modifier other than the keypad's. It is swallowed even with no
        // focused row, so the view never acts on it.
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (cxGrd_->FocusedRow() >= 0) emit editRequested();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<bool> MerchantPage::Load(std::string sql, int pageSize, int page, bool loadAll) {
    // The counter is read before anything changes so a first fetch that fails can restore it.
    const QString previousCounter = paging_->lblFyInfo()->text();
    // Every page under one cover and one 取消, offered once, counted from the start.
    std::optional<app::Operation> operation(std::in_place, QStringLiteral("1/1"));
    // Updates stay batched until EndUpdate below, which this function reaches on every path.
    cxGrd_->BeginUpdate();

    // The data set is the page's own and nothing else reads it until the reply is in.
    platform::ClientDataSet* into = &cdsData_;
    // Each fetch runs through the one operation. A refusal becomes the busy text, which the load
    // treats as a failure like any other answer.
    auto fetch = [&](int p) -> QCoro::Task<std::string> {
        const std::string url = service::DataServiceUrl();
        // Named: GCC 12 destroys a temporary inside a co_await expression twice.
        std::function<app::Reply<app::Nothing>()> work = [=] {
            // work captures by value (the statement, page size, page number and data-set pointer),
            // so it does not rely on this lambda's locals.
            std::string msg;
            service::FetchDataSet("jwGetCds", url, sql, *into, "Y", std::to_string(p),
                                  std::to_string(pageSize), "creat_time desc", msg);
            return app::Reply<app::Nothing>::Ok({}, msg);
        };
        const app::Reply<app::Nothing> reply =
            co_await operation->Run<app::Nothing>(std::move(work));
        if (reply.outcome == app::Outcome::kRefused) co_return std::string(app::kBusyText);
        co_return reply.text;
    };
    MerchantListSteps steps;
    // A first page replaces the grid's rows; later pages of a load-all are appended.
    steps.show = [this](platform::ClientDataSet& dataSet, bool append) {
        if (!append) cxGrd_->SetRowCount(0);
        std::string result;
        app::FillGridFromDataSet(dataSet, *cxGrd_, result, kMerchantFieldFrom);
        return result;
    };
    steps.askLoadAll = [] {
        return app::AskInformationQuestion(QStringLiteral(
                   "请注意:加载全部数据将需要较长时间等待，是否继续？")) == QMessageBox::Yes;
    };
    steps.progress = [](int p, int total) {
        app::SetWaitingHint(QString::number(p) + u'/' + QString::number(total));
    };
    // The loop ends when NextPage() is empty. Take uses show, askLoadAll and progress, while this
    // loop supplies every fetch.
    MerchantListLoad load(page, loadAll);
    while (const std::optional<int> next = load.NextPage()) {
        const std::string msg = co_await fetch(*next);
        load.Take(msg, cdsData_, steps);
    }
    const MerchantListResult& result = load.Result();

    // Only a first fetch that arrived adopts the new statement, page, totals and load-all state; a
    // result with no rows clears the grid.
    if (result.fetched) {
        if (result.rowsFound == 0) cxGrd_->SetRowCount(0);
        paging_->lblFyInfo()->setText(Q(MerchantCounterText(result)));
        pvNowPage_ = result.nowPage;
        pvTotalPage_ = result.totalPage;
        shownSql_ = sql;
        shownPageSize_ = pageSize;
        allLoaded_ = result.allLoaded;
        // Ticking the paging box here makes the next search paged without asking again.
        if (result.pagingChecked) paging_->chkFy()->setChecked(true);
    } else {
        // Nothing arrived: the rows, counters and page of the search shown before stay.
        paging_->lblFyInfo()->setText(previousCounter);
    }
    // Every page in one list reads as one page, with nowhere to move.
    if (allLoaded_)
        paging_->ShowPage(1, 1);
    else
        paging_->ShowPage(pvNowPage_, std::max(pvTotalPage_, 1));

    cxGrd_->EndUpdate();
    // Columns are refit only when rows came in, so a failed load keeps the widths.
    if (result.fetched) cxGrd_->FitColumnsToContents();
    cxGrd_->View()->setFocus();
    // After each load, whether it succeeded or not, the view takes focus at the first row.
    cxGrd_->SetFocusedRow(0);
    // The cover ends before any prompt, so the messages show over an uncovered page, in the order
    // the load met them.
    operation.reset();
    for (const std::string& message : result.messages)
        app::ShowPrompt(0, message);
    // Returns true when the first fetch arrived, whatever came of the later pages.
    co_return result.fetched;
}

void MerchantPage::btnDelClick() {
    // Exports the grid's rows as loaded: one page, or every page after a load-all.
    app::ExportGridAsked(*cxGrd_, QStringLiteral("商户"));
}

void MerchantPage::btnImportClick() {
    bulk::ImportTarget target;
    target.session = app::Session();
    // After an import, the list is reloaded with the statement last shown.
    bulkui::ShowBulkImport(
        {bulk::ImportKind::kMerchants}, target, [this] { Reload(); }, this);
}

}  // namespace console
