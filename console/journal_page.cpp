/*
 * Shows the operation journal as a filtered, paged grid. It also offers a detail view on
 * double-click, export, and a read-back of operations whose outcome is unknown. A query copies the
 * filter fields into shownFilter_, and ShowPage lists that filter's entries into shown_. The
 * highlight delegate, the detail view and reconciliation all read shown_ through the grid's source
 * row. The journal is opened on first need and then kept. After a reconciliation the page is
 * listed again so the recorded verdicts appear.
 */
#include "console/journal_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/grid_export_asked.h"
#include "app/operation.h"
#include "app/ui_services.h"
#include "reconcile/entry_reconcile.h"
#include "service/settings.h"

namespace console {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Background colour for rows whose outcome is kUnknown.
const QColor kUnknownRow(0xFF, 0xE0, 0x82);

// Paints the rows of unknown entries in colour, as the import's result does.
class HighlightDelegate : public QStyledItemDelegate {
public:
    // page_ is not owned. The delegate's parent is the grid's view, which belongs to the page.
    HighlightDelegate(const JournalPage* page, QObject* parent)
        : QStyledItemDelegate(parent), page_(page) {}

protected:
    // Runs for every cell. RowHighlighted checks the row's bounds, so rows outside shown_ keep the
    // default background.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (page_->RowHighlighted(index.row())) option->backgroundBrush = kUnknownRow;
    }

private:
    const JournalPage* page_;
};

struct ColumnDef {
    const char* name;
    const char* caption;
    int width;
};
// The order must match the order of the values Cells returns. Each entry becomes one read-only
// grid column.
constexpr ColumnDef kColumns[] = {
    {"Grd_Jl_id", "编号", 60},           {"Grd_Jl_time", "时间", 160},
    {"Grd_Jl_user", "操作人", 110},      {"Grd_Jl_source", "来源", 60},
    {"Grd_Jl_operation", "操作", 140},   {"Grd_Jl_target", "对象", 170},
    {"Grd_Jl_changes", "修改内容", 260}, {"Grd_Jl_outcome", "结果", 80},
    {"Grd_Jl_message", "说明", 200},     {"Grd_Jl_reconciled", "核对", 200},
    {"Grd_Jl_file", "导入文件", 120},    {"Grd_Jl_row", "行号", 50},
};

// The time keeps its first 19 characters, with 'T' turned into a space. The row number is left
// blank when it is zero.
std::vector<QString> Cells(const journal::Entry& e) {
    return {QString::number(e.id),
            Q(e.time.substr(0, 19)).replace(u'T', u' '),
            Q(e.user),
            Q(e.source),
            Q(e.operation),
            Q(e.target),
            Q(journal::ChangesText(e.changes)),
            OutcomeCaption(e.outcome),
            Q(e.message),
            Q(e.reconciled),
            Q(e.import.file),
            e.import.row ? QString::number(e.import.row) : QString()};
}

QComboBox* MakeCombo(const QString& name, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    return box;
}

}  // namespace

// kPending gets the in-progress caption after the switch, as does any value the switch does not
// handle.
QString OutcomeCaption(journal::Outcome outcome) {
    switch (outcome) {
        case journal::Outcome::kOk:
            return QStringLiteral("成功");
        case journal::Outcome::kFailed:
            return QStringLiteral("失败");
        case journal::Outcome::kUnknown:
            return QStringLiteral("结果未知");
        case journal::Outcome::kNotSent:
            return QStringLiteral("未发出");
        case journal::Outcome::kPending:
            break;
    }
    return QStringLiteral("进行中");
}

// Writes one 'key：value' line per field, with the import file, digest and row only when a file is
// named. Each change is indented and shows 'before → after' for an edit, or only the new value
// otherwise. trimmed drops the final newline.
QString EntryText(const journal::Entry& e) {
    QString text;
    auto line = [&text](const char* key, const QString& value) {
        text += QString::fromUtf8(key) + QStringLiteral("：") + value + u'\n';
    };
    line("编号", QString::number(e.id));
    line("时间", Q(e.time));
    line("操作人", Q(e.user));
    line("来源", Q(e.source));
    line("操作", Q(e.operation));
    line("对象", Q(e.target));
    line("结果", OutcomeCaption(e.outcome) + QStringLiteral("（") +
                     QString::fromLatin1(journal::OutcomeName(e.outcome)) + QStringLiteral("）"));
    line("说明", Q(e.message));
    line("核对", Q(e.reconciled));
    if (!e.import.file.empty()) {
        line("导入文件", Q(e.import.file));
        line("文件摘要", Q(e.import.hash));
        line("行号", QString::number(e.import.row));
    }
    text += QStringLiteral("修改内容：\n");
    for (const journal::Change& c : e.changes)
        text += QStringLiteral("  ") + Q(c.field) + QStringLiteral("：") +
                (c.edit ? Q(c.before) + QStringLiteral(" → ") + Q(c.after) : Q(c.after)) + u'\n';
    return text.trimmed();
}

// The start date defaults to today minus the retention days from settings, so the first query
// covers everything the journal keeps.
JournalPage::JournalPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tbCzJl"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 0);
    column->setSpacing(6);
    auto* tools = new QHBoxLayout();
    const QDate today = QDate::currentDate();
    edtJlFrom_ = new QDateEdit(today.addDays(-service::Settings().journalRetentionDays), this);
    edtJlFrom_->setObjectName(QStringLiteral("edtJlFrom"));
    edtJlTo_ = new QDateEdit(today, this);
    edtJlTo_->setObjectName(QStringLiteral("edtJlTo"));
    for (QDateEdit* edit : {edtJlFrom_, edtJlTo_}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setCalendarPopup(true);
    }
    edtJlFrom_->setAccessibleName(QStringLiteral("起始日期"));
    edtJlTo_->setAccessibleName(QStringLiteral("截止日期"));
    cbbJlOutcome_ = MakeCombo(QStringLiteral("cbbJlOutcome"), this);
    cbbJlOutcome_->setAccessibleName(QStringLiteral("结果"));
    // The first item carries empty data and stands for any outcome. kPending is not offered as a
    // choice.
    cbbJlOutcome_->addItem(QStringLiteral("全部结果"), QString());
    for (journal::Outcome o : {journal::Outcome::kOk, journal::Outcome::kFailed,
                               journal::Outcome::kUnknown, journal::Outcome::kNotSent})
        cbbJlOutcome_->addItem(OutcomeCaption(o), QString::fromLatin1(journal::OutcomeName(o)));
    cbbJlOperation_ = MakeCombo(QStringLiteral("cbbJlOperation"), this);
    cbbJlOperation_->setAccessibleName(QStringLiteral("操作"));
    cbbJlOperation_->addItem(QStringLiteral("全部操作"), QString());
    // Each operation item carries its own name as data, and CurrentFilter passes that name on.
    for (const char* op : {journal::kMerchantRegister, journal::kMerchantEdit, journal::kStoreAdd,
                           journal::kStoreEdit, journal::kStoreResetPassword, journal::kPaymentSave,
                           journal::kServerResetFlag, journal::kServerUpload})
        cbbJlOperation_->addItem(QString::fromLatin1(op), QString::fromLatin1(op));
    edtJlMerchant_ = new QLineEdit(this);
    edtJlMerchant_->setObjectName(QStringLiteral("edtJlMerchant"));
    edtJlMerchant_->setPlaceholderText(QStringLiteral("商户手机号"));
    edtJlMerchant_->setAccessibleName(edtJlMerchant_->placeholderText());
    edtJlMerchant_->setMaximumWidth(160);
    QPushButton* btnJlQuery =
        app::MakeButton(QStringLiteral("btnJlQuery"), QStringLiteral("查询"), this);
    QPushButton* btnJlReconcile =
        app::MakeButton(QStringLiteral("btnJlReconcile"), QStringLiteral("核对"), this);
    btnJlReconcile->setToolTip(QStringLiteral("从云端读回所列“结果未知”的操作，查明是否已生效"));
    QPushButton* btnJlExport =
        app::MakeButton(QStringLiteral("btnJlExport"), QStringLiteral("导出"), this);
    tools->addWidget(app::MakeLabel(QStringLiteral("lblJlDate"), QStringLiteral("日期"), this));
    tools->addWidget(edtJlFrom_);
    tools->addWidget(app::MakeLabel(QStringLiteral("lblJlDateTo"), QStringLiteral("至"), this));
    tools->addWidget(edtJlTo_);
    tools->addWidget(cbbJlOutcome_);
    tools->addWidget(cbbJlOperation_);
    tools->addWidget(edtJlMerchant_);
    tools->addWidget(btnJlQuery);
    tools->addWidget(btnJlReconcile);
    tools->addWidget(btnJlExport);
    tools->addStretch(1);
    column->addLayout(tools);

    cxGrdJl_ = new app::QvGrid(QStringLiteral("Grd_Jl"), this);
    cxGrdJl_->setObjectName(QStringLiteral("cxGrdJl"));
    for (const ColumnDef& c : kColumns) {
        app::GridColumn def;
        def.name = QString::fromLatin1(c.name);
        def.caption = QString::fromUtf8(c.caption);
        def.readOnly = true;
        def.width = c.width;
        cxGrdJl_->AddColumn(def);
    }
    cxGrdJl_->AddSummary({app::SummaryKind::kCount, 0, QStringLiteral("共：0条")});
    cxGrdJl_->View()->setItemDelegate(new HighlightDelegate(this, cxGrdJl_->View()));
    column->addWidget(cxGrdJl_, 1);
    paging_ = new app::PagingBar(QStringLiteral("Jl"), this);
    column->addWidget(paging_);
    fieldOrder_ = {edtJlFrom_,
                   edtJlTo_,
                   cbbJlOutcome_,
                   cbbJlOperation_,
                   edtJlMerchant_,
                   btnJlQuery,
                   btnJlReconcile,
                   btnJlExport,
                   cxGrdJl_->View(),
                   paging_->chkFy(),
                   paging_->edtPageSize(),
                   paging_->lblPgHome(),
                   paging_->lblPagePre(),
                   paging_->lblPageNext(),
                   paging_->lblPageEnd()};
    app::SetFieldOrder(fieldOrder_, {edtJlMerchant_});

    // Pressing Enter in the merchant box runs the same query as the button.
    connect(edtJlMerchant_, &QLineEdit::returnPressed, this, &JournalPage::btnJlQueryClick);
    connect(btnJlQuery, &QPushButton::clicked, this, &JournalPage::btnJlQueryClick);
    // The handler returns a coroutine task, so it is connected through a lambda.
    connect(btnJlReconcile, &QPushButton::clicked, this, [this] { btnJlReconcileClick(); });
    connect(btnJlExport, &QPushButton::clicked, this, &JournalPage::btnJlExportClick);
    connect(cxGrdJl_, &app::QvGrid::cellDoubleClicked, this,
            [this](int row, int) { ShowEntry(row); });
    connect(paging_->lblPgHome(), &app::LinkLabel::clicked, this, &JournalPage::lblPgHomeClick);
    connect(paging_->lblPagePre(), &app::LinkLabel::clicked, this, &JournalPage::lblPagePreClick);
    connect(paging_->lblPageNext(), &app::LinkLabel::clicked, this, &JournalPage::lblPageNextClick);
    connect(paging_->lblPageEnd(), &app::LinkLabel::clicked, this, &JournalPage::lblPageEndClick);
}

JournalPage::~JournalPage() = default;

// Opens the journal once and keeps it. On failure it shows the error and returns null. journal_
// then stays empty, so the next call tries again.
journal::Journal* JournalPage::OpenJournal() {
    if (journal_) return journal_.get();
    std::string error;
    journal_ = journal::Journal::Open(journal::JournalPath(), error,
                                      service::Settings().journalRetentionDays);
    if (!journal_) app::ShowPrompt(1, QStringLiteral("无法打开操作记录：") + Q(error));
    return journal_.get();
}

// Reads the widgets as they are now. Outcome and operation come from the chosen item's data, and
// the merchant text is trimmed.
journal::Filter JournalPage::CurrentFilter() const {
    journal::Filter f;
    f.since = edtJlFrom_->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    f.until = edtJlTo_->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    f.outcome = journal::OutcomeFromName(cbbJlOutcome_->currentData().toString().toStdString());
    f.operation = cbbJlOperation_->currentData().toString().toStdString();
    f.merchant = edtJlMerchant_->text().trimmed().toStdString();
    return f;
}

// Fixes the filter at this point. Paging and refreshes keep using it until the next query, even if
// the fields are edited.
void JournalPage::btnJlQueryClick() {
    shownFilter_ = CurrentFilter();
    ShowPage(1);
}

void JournalPage::ShowPage(int page) {
    journal::Journal* j = OpenJournal();
    if (!j) return;
    const std::int64_t count = j->Count(shownFilter_);
    const int pageSize = paging_->PageSize();
    const bool paged = paging_->chkFy()->isChecked();
    // With paging off and more entries than one page holds, the user is asked first. Declining
    // switches paging back on and repeats the call, which then takes the paged branch.
    if (!paged && count > pageSize &&
        app::AskInformationQuestion(QStringLiteral(
            "请注意:加载全部数据将需要较长时间等待，是否继续？")) != QMessageBox::Yes) {
        paging_->chkFy()->setChecked(true);
        ShowPage(page);
        return;
    }
    allLoaded_ = !paged;
    // Ceiling division: 45 entries at 20 per page give 3 pages. With no entries totalPages_ is 0,
    // and the clamp still gives page 1.
    totalPages_ = static_cast<int>((count + pageSize - 1) / pageSize);
    nowPage_ = std::clamp(page, 1, std::max(totalPages_, 1));
    // When loading everything, the count is capped at 2^30 so it fits in an int.
    shown_ =
        allLoaded_
            ? j->List(shownFilter_, 0, static_cast<int>(std::min<std::int64_t>(count, 1 << 30)))
            : j->List(shownFilter_, static_cast<std::int64_t>(nowPage_ - 1) * pageSize, pageSize);
    cxGrdJl_->BeginUpdate();
    cxGrdJl_->SetRowCount(0);
    for (const journal::Entry& e : shown_) {
        const int row = cxGrdJl_->AppendRow();
        const std::vector<QString> cells = Cells(e);
        for (std::size_t c = 0; c < cells.size(); ++c)
            cxGrdJl_->SetValue(row, static_cast<int>(c), cells[c]);
    }
    cxGrdJl_->EndUpdate();
    cxGrdJl_->FitColumnsToContents();
    // When everything is loaded, both the text and the bar show a single page.
    paging_->lblFyInfo()->setText(
        count == 0
            ? QStringLiteral("共：0 条")
            : QStringLiteral("共：%1 条，%2 页").arg(count).arg(allLoaded_ ? 1 : totalPages_));
    if (allLoaded_)
        paging_->ShowPage(1, 1);
    else
        paging_->ShowPage(nowPage_, std::max(totalPages_, 1));
    cxGrdJl_->SetFocusedRow(0);
}

// Maps the view row to its source row before indexing shown_, because the view's order can differ
// from the model's.
bool JournalPage::RowHighlighted(int row) const {
    if (row < 0 || row >= cxGrdJl_->RowCount()) return false;
    const int source = cxGrdJl_->Model()->SourceRow(row);
    return source >= 0 && static_cast<std::size_t>(source) < shown_.size() &&
           shown_[static_cast<std::size_t>(source)].outcome == journal::Outcome::kUnknown;
}

void JournalPage::ShowEntry(int row) {
    if (row < 0 || row >= cxGrdJl_->RowCount()) return;
    // A negative source row becomes a huge size_t and fails the check that follows.
    const auto source = static_cast<std::size_t>(cxGrdJl_->Model()->SourceRow(row));
    if (source >= shown_.size()) return;
    app::ShowPrompt(0, EntryText(shown_[source]));
}

// Reads back each listed entry whose outcome is unknown and records a verdict for each. It then
// lists the page again and reports the count for each finding.
QCoro::Task<> JournalPage::btnJlReconcileClick() {
    journal::Journal* j = OpenJournal();
    if (!j) co_return;
    // Copies the entries so the loop does not depend on shown_, which ShowPage replaces.
    std::vector<journal::Entry> unknown;
    for (const journal::Entry& e : shown_)
        if (e.outcome == journal::Outcome::kUnknown) unknown.push_back(e);
    if (unknown.empty()) {
        app::ShowPrompt(0, QStringLiteral("所列操作中没有结果未知的"));
        co_return;
    }
    const service::PartnerSession session = app::Session();
    int landed = 0, notLanded = 0, unreadable = 0, undecided = 0;
    {
        app::Operation operation(QStringLiteral("核对"), this);
        // Goes in reverse of the listed order. A refusal or a cancel stops the loop, and verdicts
        // already recorded stay in the journal.
        for (auto it = unknown.rbegin(); it != unknown.rend(); ++it) {
            const journal::Entry entry = *it;
            // The entry and the session are captured by value for the work that operation.Run
            // carries out.
            std::function<app::Reply<reconcile::Verdict>()> work = [entry, session] {
                return app::Reply<reconcile::Verdict>::Ok(reconcile::ReadBackEntry(entry, session));
            };
            const app::Reply<reconcile::Verdict> read =
                co_await operation.Run<reconcile::Verdict>(std::move(work));
            if (read.outcome == app::Outcome::kRefused || operation.cancelled()) break;
            const reconcile::Verdict& verdict = read.value;
            // Each verdict is recorded before it is counted, so the journal keeps it even if the
            // loop stops later.
            reconcile::RecordVerdict(*j, entry, verdict);
            switch (verdict.finding) {
                case reconcile::Finding::kLanded:
                    ++landed;
                    break;
                case reconcile::Finding::kNotLanded:
                    ++notLanded;
                    break;
                case reconcile::Finding::kUnreadable:
                    ++unreadable;
                    break;
                case reconcile::Finding::kUndecided:
                    ++undecided;
                    break;
            }
        }
    }
    // The operation's scope has already ended. The page is listed again with the fixed filter so
    // the recorded verdicts show.
    ShowPage(nowPage_);
    app::ShowPrompt(
        0, QStringLiteral("核对完毕：已生效 %1 条，未生效 %2 条，无法读回 %3 条（再做一次无妨），"
                          "仍未知 %4 条")
               .arg(landed)
               .arg(notLanded)
               .arg(unreadable)
               .arg(undecided));
}

void JournalPage::btnJlExportClick() {
    app::ExportGridAsked(*cxGrdJl_, QStringLiteral("操作记录"));
}

// The paging links do nothing when everything is loaded or the target is the current page. The
// last-page link also needs at least one page.
void JournalPage::lblPgHomeClick() {
    if (!allLoaded_ && nowPage_ != 1) ShowPage(1);
}

void JournalPage::lblPagePreClick() {
    if (!allLoaded_ && nowPage_ > 1) ShowPage(nowPage_ - 1);
}

void JournalPage::lblPageNextClick() {
    if (!allLoaded_ && nowPage_ < totalPages_) ShowPage(nowPage_ + 1);
}

void JournalPage::lblPageEndClick() {
    if (!allLoaded_ && nowPage_ != totalPages_ && totalPages_ > 0) ShowPage(totalPages_);
}

}  // namespace console
