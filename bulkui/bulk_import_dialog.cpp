/*
 * A dialog that reads a workbook or CSV file, checks its rows as one import kind, sends the valid
 * rows one by one and shows each row's outcome beside it. OpenFile keeps the path and bytes, and
 * Replan turns them into plan_ through bulk::PlanImportFile, so changing the kind re-plans the
 * same bytes without reading the file again. ShowPlan lays the grid out as a line-number column,
 * the file's own columns, then tail columns starting at CheckColumn() for the check, the result
 * and the message. btnStartClick needs the journal of writes, can first read stores back and
 * reconcile earlier unanswered rows, then drives bulk::ImportRun step by step, recording each row
 * before it is sent. It keeps the merged outcomes in outcomes_, which also gates the buttons and
 * feeds the result and failed-rows exports.
 */
#include "bulkui/bulk_import_dialog.h"

#include <QBrush>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>
#include <map>
#include <memory>
#include <string_view>

#include "app/last_folders.h"
#include "app/operation.h"
#include "app/outside_text.h"
#include "app/ui_services.h"
#include "app/waiting.h"
#include "app/widgets.h"
#include "app/write_journal.h"
#include "bulk/import_columns.h"
#include "bulk/import_workbooks.h"
#include "bulk/table_output.h"
#include "bulk/table_source.h"
#include "journal/content_hash.h"
#include "reconcile/entry_reconcile.h"
#include "reconcile/import_recorder.h"
#include "reconcile/import_resume.h"

namespace bulkui {
namespace {

// Background given to every cell of a row that failed its check in ShowPlan.
const QColor kInvalidRow(255, 226, 222);
// Text colour of a failed check, and of every result other than success or not-run.
const QColor kFailedText(196, 30, 30);
const QColor kDoneText(20, 120, 40);

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A read-only grid cell: outside text is escaped before it is shown, and the flags leave out
// ItemIsEditable, so the cell can be selected but not edited. The table takes ownership once
// setItem is called.
QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(app::EscapedOutsideText(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// Replaces the file's contents with bytes. A failed open, a short write or a failed flush each
// count as failure, and error then names the path and Qt's reason.
bool WriteFile(const QString& path, const std::string& bytes, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.flush()) {
        error = QStringLiteral("无法写入文件 %1（%2）").arg(path, file.errorString());
        return false;
    }
    return true;
}

// The workbook first: it is what resellers keep their lists in.
const QString kOpenFilter =
    QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv *.txt);;所有文件 (*)");
// Saving offers only the two formats SaveTable can produce, with no catch-all entry.
const QString kSaveFilter = QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv)");

// A table saved under the name the user chose, as its extension says.
bool SaveTable(const QString& path, const std::vector<bulk::SheetContent>& sheets, QString& error) {
    // The bytes are built before anything touches the disk, so a build error leaves any existing
    // file at path as it was.
    const bulk::WorkbookBytes file = bulk::TableFileBytes(path.toStdString(), sheets);
    if (!file.ok()) {
        error = QStringLiteral("无法写入文件 %1（%2）").arg(path, Q(file.error));
        return false;
    }
    return WriteFile(path, file.bytes, error);
}

}  // namespace

// Builds the bar buttons, an options row, the preview grid and a summary line. The order of kinds_
// is the order of the combo's entries.
TfrmBulkImport::TfrmBulkImport(std::vector<bulk::ImportKind> kinds, bulk::ImportTarget target,
                               std::function<void()> reload, QWidget* parent)
    : app::CaptionWindow(QStringLiteral("frmBulkImport"), QSize(900, 560), parent),
      kinds_(std::move(kinds)),
      target_(std::move(target)),
      reload_(std::move(reload)) {
    // With no kinds given, stores is used, so Kind() always has an element to index.
    if (kinds_.empty()) kinds_.push_back(bulk::ImportKind::kStores);
    lblCaptionTitle()->setText(QStringLiteral("批量导入->"));
    btnOpenFile_ = AddBarButton(QStringLiteral("btnOpenFile"), QStringLiteral("选择文件"));
    btnTemplate_ = AddBarButton(QStringLiteral("btnTemplate"), QStringLiteral("下载模板"));
    btnStart_ = AddBarButton(QStringLiteral("btnStart"), QStringLiteral("开始导入"));
    btnExportResult_ = AddBarButton(QStringLiteral("btnExportResult"), QStringLiteral("导出结果"));
    btnExportFailed_ =
        AddBarButton(QStringLiteral("btnExportFailed"), QStringLiteral("导出失败行"));
    btnClose_ = AddBarButton(QStringLiteral("btnClose"), QStringLiteral("退出"));
    connect(btnOpenFile_, &QPushButton::clicked, this, [this] { btnOpenFileClick(); });
    connect(btnTemplate_, &QPushButton::clicked, this, [this] { btnTemplateClick(); });
    connect(btnStart_, &QPushButton::clicked, this, [this] { btnStartClick(); });
    connect(btnExportResult_, &QPushButton::clicked, this, [this] { btnExportResultClick(); });
    connect(btnExportFailed_, &QPushButton::clicked, this, [this] { btnExportFailedClick(); });
    connect(btnClose_, &QPushButton::clicked, this, [this] { close(); });

    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    auto* options = new QHBoxLayout();
    cbKind_ = new QComboBox(Body());
    cbKind_->setObjectName(QStringLiteral("cbKind"));
    // Entry i of the combo is kinds_[i]: Kind() depends on this one-to-one order.
    for (bulk::ImportKind kind : kinds_)
        cbKind_->addItem(QString::fromUtf8(bulk::KindName(kind)));
    QLabel* lblKind = app::MakeLabel(QStringLiteral("lblKind"), QStringLiteral("导入内容"), Body());
    lblKind->setBuddy(cbKind_);
    options->addWidget(lblKind);
    options->addWidget(cbKind_);
    chkSkipInvalid_ = app::MakeCheckBox(QStringLiteral("chkSkipInvalid"),
                                        QStringLiteral("跳过有错误的行"), false, Body());
    chkUpdate_ = app::MakeCheckBox(QStringLiteral("chkUpdate"),
                                   QStringLiteral("编码已存在的门店改为修改"), false, Body());
    chkResume_ = app::MakeCheckBox(QStringLiteral("chkResume"), QStringLiteral("继续上次导入"),
                                   false, Body());
    chkResume_->setToolTip(
        QStringLiteral("同一文件中操作记录显示已导入的行不再发送，结果未知的行先向云端核对"));
    options->addSpacing(16);
    options->addWidget(chkSkipInvalid_);
    options->addWidget(chkUpdate_);
    options->addWidget(chkResume_);
    options->addStretch(1);
    column->addLayout(options);
    lblFile_ = app::MakeLabel(
        QStringLiteral("lblFile"),
        QStringLiteral("请选择要导入的 Excel 或 CSV 文件（可先下载模板填写）"), Body());
    column->addWidget(lblFile_);
    grdPreview_ = new QTableWidget(Body());
    grdPreview_->setObjectName(QStringLiteral("grdPreview"));
    grdPreview_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdPreview_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdPreview_->verticalHeader()->setVisible(false);
    grdPreview_->horizontalHeader()->setStretchLastSection(true);
    column->addWidget(grdPreview_, 1);
    lblSummary_ = app::MakeLabel(QStringLiteral("lblSummary"), QString(), Body());
    column->addWidget(lblSummary_);

    // A file is read by its kind's columns, so changing the kind re-plans the same bytes and drops
    // any outcomes.
    connect(cbKind_, &QComboBox::currentIndexChanged, this, [this] {
        lblCaption()->setText(QString::fromUtf8(bulk::KindName(Kind())));
        Replan();
    });
    // The skip option only decides whether Start may be pressed with invalid rows present.
    connect(chkSkipInvalid_, &QCheckBox::toggled, this, [this] { UpdateButtons(); });
    lblCaption()->setText(QString::fromUtf8(bulk::KindName(Kind())));
    // With a single kind the picker and its label are hidden, and the caption alone names the
    // kind.
    cbKind_->setVisible(kinds_.size() > 1);
    lblKind->setVisible(kinds_.size() > 1);
    app::SetFieldOrder({btnOpenFile_, btnTemplate_, btnStart_, btnExportResult_, btnExportFailed_,
                        btnClose_, cbKind_, chkSkipInvalid_, chkUpdate_, chkResume_, grdPreview_});
    // No file is open yet, so Start and both exports begin disabled.
    UpdateButtons();
}

// A current index of -1 (an empty combo), or a combo not yet built, clamps to 0. For example,
// kinds {stores, X} with entry 1 selected gives X.
bulk::ImportKind TfrmBulkImport::Kind() const {
    const int index = cbKind_ ? cbKind_->currentIndex() : 0;
    return kinds_[static_cast<std::size_t>(std::max(index, 0))];
}

// With no plan the grid has zero columns and the result is negative. Grid items at a negative
// column are null, which ShowOutcome checks for.
int TfrmBulkImport::CheckColumn() const {
    return grdPreview_->columnCount() - kTailColumns;
}

void TfrmBulkImport::btnOpenFileClick() {
    const QString path = app::AskOpenFileName(
        QStringLiteral("选择要导入的%1文件").arg(QString::fromUtf8(bulk::KindName(Kind()))),
        kOpenFilter, app::LastFolder(app::FolderUse::kImport));
    // Cancelling the dialog keeps the file already open.
    if (path.isEmpty()) return;
    app::RememberFolderOf(app::FolderUse::kImport, path);
    OpenFile(path);
}

// Returns whether a plan was built. If the read fails, path_ and bytes_ keep the previous file and
// no re-plan happens.
bool TfrmBulkImport::OpenFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        app::ShowPrompt(0, QStringLiteral("无法读取文件 %1（%2）").arg(path, file.errorString()));
        return false;
    }
    // The bytes are kept so that a kind change can re-plan without rereading, and so that the
    // content hash taken at Start covers exactly what was previewed.
    path_ = path;
    bytes_ = file.readAll();
    Replan();
    return plan_.has_value();
}

// outcomes_ is cleared first: a new plan has not been sent, which lets UpdateButtons enable Start
// again.
void TfrmBulkImport::Replan() {
    outcomes_.clear();
    plan_.reset();
    if (path_.isEmpty()) {
        UpdateButtons();
        return;
    }
    lblFile_->setText(
        QStringLiteral("文件：%1").arg(app::OutsideText(QDir::toNativeSeparators(path_))));
    // A merchant's home page left out of the file is the one the editor shows.
    bulk::PlanRead read = bulk::PlanImportFile(Kind(), bytes_.toStdString(), path_.toStdString(),
                                               bulk::PlanDefaults{target_.session.main_url});
    // On a failed read plan_ stays empty, so ShowPlan clears the grid to zero columns and the
    // error replaces the summary.
    if (read.ok) plan_ = std::move(read.plan);
    ShowPlan();
    if (!read.ok) {
        lblSummary_->setText(app::OutsideText(read.error));
        app::ShowPrompt(0, read.error);
    }
    UpdateButtons();
}

// Rebuilds the grid from plan_: one row per planned row, with invalid rows tinted and result
// columns left blank.
void TfrmBulkImport::ShowPlan() {
    grdPreview_->clear();
    grdPreview_->setRowCount(0);
    if (!plan_) {
        grdPreview_->setColumnCount(0);
        return;
    }
    const bulk::ImportPlan& plan = *plan_;
    // A mended result or failed-rows file still has its old 结果 and 说明: the import reads past
    // them, so the preview does too, beside its own.
    std::vector<std::size_t> shown;
    // Column 0 shows the row's line number in the file, not its position in the plan.
    QStringList captions{QStringLiteral("行")};
    for (std::size_t c = 0; c < plan.header.size(); ++c) {
        // shown maps each displayed column to a file column. If the header is {编码, 名称, 结果, 说明} and
        // the last two are outcome columns, shown is {0, 1} and the grid's columns are 行, 编码, 名称,
        // 检查, 结果, 说明.
        if (bulk::IsOutcomeColumn(plan.header[c])) continue;
        shown.push_back(c);
        captions << app::EscapedOutsideText(Q(plan.header[c]));
    }
    captions << QStringLiteral("检查") << QStringLiteral("结果") << QStringLiteral("说明");
    grdPreview_->setColumnCount(static_cast<int>(captions.size()));
    grdPreview_->setHorizontalHeaderLabels(captions);
    grdPreview_->setRowCount(static_cast<int>(plan.rows.size()));
    for (int r = 0; r < grdPreview_->rowCount(); ++r) {
        const bulk::PlannedRow& row = plan.rows[static_cast<std::size_t>(r)];
        grdPreview_->setItem(r, 0, Cell(QString::number(row.line)));
        for (std::size_t c = 0; c < shown.size(); ++c) {
            // A row shorter than the header shows empty cells instead of indexing past its end.
            const std::string cell = shown[c] < row.cells.size() ? row.cells[shown[c]] : "";
            grdPreview_->setItem(r, kLeadColumns + static_cast<int>(c), Cell(Q(cell)));
        }
        // A valid row shows 通过, followed by its note after a comma if it has one. An invalid row
        // shows its error.
        QString check = row.Valid() ? QStringLiteral("通过") : Q(row.error);
        if (row.Valid() && !row.note.empty()) check += QStringLiteral("，") + Q(row.note);
        grdPreview_->setItem(r, CheckColumn(), Cell(check));
        // The result and message cells are created now, empty, so that ShowOutcome finds items to
        // fill later.
        grdPreview_->setItem(r, CheckColumn() + 1, Cell(QString()));
        grdPreview_->setItem(r, CheckColumn() + 2, Cell(QString()));
        // Every column of the row received an item above, so item(r, c) is never null here.
        if (!row.Valid()) {
            for (int c = 0; c < grdPreview_->columnCount(); ++c)
                grdPreview_->item(r, c)->setBackground(kInvalidRow);
            grdPreview_->item(r, CheckColumn())->setForeground(kFailedText);
        }
    }
    FitColumns();
    const int invalid = plan.InvalidCount();
    lblSummary_->setText(
        invalid == 0 ? QStringLiteral("共 %1 行，全部通过检查，尚未发送").arg(plan.rows.size())
                     : QStringLiteral("共 %1 行，%2 行有错误（红色），尚未发送")
                           .arg(plan.rows.size())
                           .arg(invalid));
}

// Sizes each column to its contents, then lets the last column take the remaining width.
void TfrmBulkImport::FitColumns() {
    grdPreview_->resizeColumnsToContents();
    // Fitting sizes the last column too: it takes the rest of the width again.
    grdPreview_->horizontalHeader()->setStretchLastSection(false);
    grdPreview_->horizontalHeader()->setStretchLastSection(true);
}

// Start needs a non-empty plan with no outcomes yet (one run per plan), at least one valid row,
// and either no invalid rows or the skip option checked. With 10 rows and 2 invalid, Start is off
// until skip is checked. With all 10 invalid it stays off.
void TfrmBulkImport::UpdateButtons() {
    const bool planned = plan_ && !plan_->rows.empty();
    const int invalid = planned ? plan_->InvalidCount() : 0;
    const bool anyValid = planned && invalid < static_cast<int>(plan_->rows.size());
    btnStart_->setEnabled(planned && outcomes_.empty() && anyValid &&
                          (invalid == 0 || chkSkipInvalid_->isChecked()));
    btnExportResult_->setEnabled(!outcomes_.empty());
    // Failed rows can be exported only when at least one outcome is not a success.
    btnExportFailed_->setEnabled(!outcomes_.empty() && !bulk::AllSucceeded(outcomes_));
    // Changing existing entries instead of adding them is offered only for stores.
    chkUpdate_->setVisible(Kind() == bulk::ImportKind::kStores);
}

// Runs the import as a coroutine. Two phases, reading and sending, run under separate Operation
// covers, and the flags set during sending decide what is reloaded and said afterwards.
QCoro::Task<> TfrmBulkImport::btnStartClick() {
    // Guards against a click that arrives after Start was disabled, or when no plan is left.
    if (!btnStart_->isEnabled() || !plan_) co_return;
    // Kept for the run: the plan and target must outlive its steps.
    const auto plan = std::make_shared<const bulk::ImportPlan>(*plan_);
    bulk::ImportTarget target = target_;
    // An update is sent only for the stores kind, and only when the box is checked.
    target.update = Kind() == bulk::ImportKind::kStores && chkUpdate_->isChecked();
    // Every row sent is recorded in the journal of writes first: no journal, no import.
    std::string journalError;
    // Without a journal the import ends before anything is read or sent, and the user sees the
    // refusal text.
    journal::Journal* journal = app::WriteJournal(journalError);
    if (!journal) {
        app::ShowPrompt(0, journal::RefusalText(journalError));
        co_return;
    }
    // The hash of the exact bytes previewed ties journal entries to this file: the resume filter
    // and SplitForResume both look entries up by it.
    const std::string hash = journal::ContentHash(
        std::string_view(bytes_.constData(), static_cast<std::size_t>(bytes_.size())));
    const reconcile::MerchantRecord merchant{
        target.merchantPhone, {}, {}, target.merchantIp, target.dbName};
    std::map<std::string, reconcile::StoreRecord> stores;
    // Kept for the run: the rows to send must outlive its steps.
    auto split = std::make_shared<reconcile::ResumeSplit>(reconcile::SendAll(*plan));
    {
        app::Operation reading(QStringLiteral("读取中..."), this);
        if (target.update) {
            // The stores as they are, for the journal's old values of each change.
            using Stores = std::map<std::string, reconcile::StoreRecord>;
            std::function<app::Reply<Stores>()> work = [merchant] {
                reconcile::ReadBack<Stores> read = reconcile::ReadStores(merchant);
                if (!read.error.empty()) return app::Reply<Stores>::Failed(read.error);
                return app::Reply<Stores>::Ok(std::move(read.record));
            };
            app::Reply<Stores> read = co_await reading.Run<Stores>(std::move(work));
            // If the read fails, stores stays empty and the import goes on.
            if (read.ok()) stores = std::move(read.value);
        }
        if (chkResume_->isChecked()) {
            // The file's rows whose answer never came are read back first: one that landed is
            // not sent again.
            journal::Filter ofFile;
            ofFile.importHash = hash;
            const service::PartnerSession session = target.session;
            std::function<app::Reply<app::Nothing>()> work = [journal, session, ofFile] {
                reconcile::ReconcileUnknown(*journal, session, ofFile);
                return app::Reply<app::Nothing>::Ok({});
            };
            const app::Reply<app::Nothing> read =
                co_await reading.Run<app::Nothing>(std::move(work));
            // The work always answers Ok, so only a refusal by the Operation itself stops the
            // click here, with nothing sent.
            if (read.outcome == app::Outcome::kRefused) co_return;
            *split = reconcile::SplitForResume(*journal, *plan, hash, target.merchantPhone);
        }
    }
    // The rows in the order they are sent: the valid ones not landed before, in file order.
    std::vector<int> sentRows;
    // Entry k is the grid row of the k-th valid row to send. The loop reads it as sentRows[index -
    // 1], so run indexes count those rows from 1. For example, valid, invalid, valid rows at grid
    // rows {0, 3, 5} give {0, 5}.
    for (std::size_t i = 0; i < split->toSend.rows.size(); ++i)
        if (split->toSend.rows[i].Valid()) sentRows.push_back(static_cast<int>(split->sentRows[i]));
    // Rows that landed in an earlier run show their outcome before anything new is sent.
    for (std::size_t r = 0; r < split->landed.size(); ++r)
        if (split->landed[r]) ShowOutcome(static_cast<int>(r), *split->landed[r]);
    bool refused = false;
    bool cancelled = false;
    bool closing = false;  // a close waits for the import
    bool unknown = false;
    bool changed = false;
    {
        // Every row under one cover and one 取消. A close asked meanwhile lets the row in
        // flight finish and sends no more.
        app::Operation operation(QStringLiteral("导入中..."), this);
        // The last argument is the skip-invalid choice, read once when the run starts.
        bulk::ImportRun run(split->toSend, target, chkSkipInvalid_->isChecked());
        // Each row is recorded in the journal of writes before its request leaves: the
        // recorder's hooks are called around the steps (its run only records; the step is
        // sent by the runner below).
        reconcile::ImportRecorder recorder(*journal, split->toSend, target,
                                           {QFileInfo(path_).fileName().toStdString(), hash, 0},
                                           journal::kSourceConsole, stores);
        // The inner hooks send nothing and never stop. Wrapped by the recorder, the hooks only
        // journal, and each step is sent by the loop below.
        bulk::RunHooks inner;
        inner.run = [](const std::function<void()>&) { return true; };
        inner.stopped = [] { return false; };
        const bulk::RunHooks recorded = recorder.Hooks(inner);
        // Stops on cancel, on a waiting close, or when the recorder reports that it must stop.
        auto stopped = [&] {
            return operation.cancelled() || app::Operation::CloseWaiting() || recorded.stopped();
        };
        // After a row whose answer never came the next rows would meet the same silence: the
        // user decides whether they are sent.
        bool askAfterUnknown = false;
        // If a stop was already asked for, the run is stopped before its first step.
        if (!run.Ended() && stopped()) run.Stop();
        for (;;) {
            // An empty step means the run has nothing left to do.
            std::function<void()> step = run.NextStep();
            if (!step) break;
            // Index 0 is the opening step, sent as a read. Rows are numbered from 1.
            const int index = run.RowIndex();
            if (index > 0) {
                // The question is asked only when nothing else is already stopping the run, and
                // only once per unanswered row.
                if (!stopped() && askAfterUnknown) {
                    askAfterUnknown = false;
                    if (app::AskQuestion(QStringLiteral("有一行没有得到答复（结果未知）。"),
                                         QStringLiteral("后面的行多半也得不到答复，是否继续导入？"),
                                         QStringLiteral("继续"),
                                         QStringLiteral("停止")) != QMessageBox::Yes) {
                        run.Stop();
                        break;
                    }
                }
                if (stopped()) {
                    run.Stop();
                    break;
                }
                // Shown as, for example, 导入中... 3/10 while the third of ten rows is sent.
                app::SetWaitingHint(
                    QStringLiteral("导入中... %1/%2").arg(index).arg(run.RowCount()));
                // The row is journaled before its request leaves. A false result means the journal
                // could not record it.
                recorded.starting(index, run.RowCount());
                if (!recorded.run([] {})) {
                    // The journal could not record the row: it is not sent.
                    run.Ran(false);
                    break;
                }
            }
            // Named: GCC 12 destroys a temporary inside a co_await expression twice.
            std::function<app::Reply<app::Nothing>()> work = [step = std::move(step)] {
                step();
                return app::Reply<app::Nothing>::Ok({});
            };
            // The opening reads change nothing; a row is a write, never cut off by a close.
            const app::Reply<app::Nothing> reply = co_await operation.Run<app::Nothing>(
                std::move(work), index > 0 ? app::RequestKind::kWrite : app::RequestKind::kRead);
            refused = refused || reply.outcome == app::Outcome::kRefused;
            // A refusal means the Operation never ran the step, and the run is told so.
            run.Ran(reply.outcome != app::Outcome::kRefused);
            // A row already journaled by starting is also given a not-run outcome with the busy
            // text, so its journal record gets a result.
            if (index > 0 && reply.outcome == app::Outcome::kRefused) {
                // Recorded, then not sent.
                bulk::RowOutcome notSent;
                notSent.result = bulk::RowResult::kNotRun;
                notSent.message = app::kBusyText;
                recorded.finished(index, run.RowCount(), notSent);
            }
            // After the opening step, a stop asked for in the meantime ends the run before any row
            // is sent.
            if (index == 0 && !run.Ended() && stopped()) run.Stop();
            // Non-null only once a row's outcome is known.
            if (const bulk::RowOutcome* outcome = run.Finished()) {
                // Each row's result shows as it comes.
                recorded.finished(index, run.RowCount(), *outcome);
                // Maps the run's row index back to its grid row through sentRows.
                const int row = sentRows[static_cast<std::size_t>(index - 1)];
                ShowOutcome(row, *outcome);
                grdPreview_->scrollToItem(grdPreview_->item(row, 0));
                // An unanswered last row asks nothing, since no row follows it.
                if (outcome->result == bulk::RowResult::kUnknown && index < run.RowCount())
                    askAfterUnknown = true;
            }
        }
        // Joins the rows landed earlier with this run's outcomes into one list, indexed like the
        // grid's rows, as ShowOutcomes reads it.
        outcomes_ = reconcile::MergeResumed(*split, run.Outcomes());
        // When the recorder refused, every not-run row without a message is given the refusal
        // text.
        if (!recorder.Refusal().empty()) {
            for (bulk::RowOutcome& o : outcomes_)
                if (o.result == bulk::RowResult::kNotRun && o.message.empty())
                    o.message = recorder.Refusal();
        }
        ShowOutcomes();
        // unknown decides whether to ask before reloading. changed notes that at least one row
        // changed something.
        for (const bulk::RowOutcome& outcome : outcomes_) {
            unknown = unknown || outcome.result == bulk::RowResult::kUnknown;
            changed = changed || outcome.result == bulk::RowResult::kSucceeded ||
                      outcome.result == bulk::RowResult::kPartial;
        }
        // After 取消 every request would fail at once: the list is read after the cover.
        cancelled = operation.cancelled();
        closing = app::Operation::CloseWaiting();
    }
    // Read in an operation of its own: the calling window's read outlasts this one.
    if (!cancelled && !unknown && reload_) reload_();
    if (cancelled) lblSummary_->setText(lblSummary_->text() + QStringLiteral("（已取消）"));
    UpdateButtons();
    // A close asked meanwhile waited for the rows in flight: what was sent is kept in a file
    // beside the input, and the outcome is still said before the window goes.
    if (closing) KeepRecord();
    // Said once, however many rows were refused.
    if (refused) app::ShowPrompt(0, QString::fromUtf8(app::kBusyText));
    // With a row unanswered, the list is reloaded only if the user agrees, and the final summary
    // prompt is not shown again.
    if (unknown) {
        // Reading the list again waits on the cloud that just left a row unanswered: the user
        // decides.
        if (app::ShowPrompt(2, lblSummary_->text(), QStringLiteral("是否现在重新读取列表？")) ==
                QMessageBox::Yes &&
            reload_)
            reload_();
        co_return;
    }
    // Stopped between rows: what the rows before it did is shown.
    if (cancelled && changed && reload_) reload_();
    app::ShowPrompt(0, lblSummary_->text());
}

// Fills one grid row's result and message. If the row has no such items, for example a row out of
// range, nothing is changed. Not-run results keep the default text colour.
void TfrmBulkImport::ShowOutcome(int row, const bulk::RowOutcome& outcome) {
    QTableWidgetItem* result = grdPreview_->item(row, CheckColumn() + 1);
    QTableWidgetItem* message = grdPreview_->item(row, CheckColumn() + 2);
    if (!result || !message) return;
    result->setText(QString::fromUtf8(bulk::ResultText(outcome.result)));
    result->setForeground(outcome.result == bulk::RowResult::kSucceeded ? kDoneText
                          : outcome.result == bulk::RowResult::kNotRun  ? QBrush()
                                                                        : kFailedText);
    message->setText(app::EscapedOutsideText(Q(outcome.message)));
}

// Counts results and fills the grid. It stops at whichever is shorter, the grid's rows or
// outcomes_.
void TfrmBulkImport::ShowOutcomes() {
    int counts[5] = {0, 0, 0, 0, 0};
    for (int r = 0; r < grdPreview_->rowCount(); ++r) {
        if (static_cast<std::size_t>(r) >= outcomes_.size()) break;
        const bulk::RowOutcome& outcome = outcomes_[static_cast<std::size_t>(r)];
        // counts is indexed by each result's integer value, and the array holds five slots.
        ++counts[static_cast<int>(outcome.result)];
        ShowOutcome(r, outcome);
    }
    FitColumns();
    lblSummary_->setText(QStringLiteral("成功 %1 行，失败 %2 行，结果未知 %3 行，未执行 %4 行")
                             .arg(counts[static_cast<int>(bulk::RowResult::kSucceeded)])
                             .arg(counts[static_cast<int>(bulk::RowResult::kFailed)])
                             .arg(counts[static_cast<int>(bulk::RowResult::kUnknown)])
                             .arg(counts[static_cast<int>(bulk::RowResult::kNotRun)]));
    // The partial count is added to the summary only when it is not zero.
    if (const int partial = counts[static_cast<int>(bulk::RowResult::kPartial)]; partial > 0)
        lblSummary_->setText(lblSummary_->text() + QStringLiteral("，部分成功 %1 行").arg(partial));
}

// Saves the result sheet beside the input without asking, and logs where it went or why it failed.
// recordPath_ is set even when the save failed.
void TfrmBulkImport::KeepRecord() {
    if (!plan_ || outcomes_.empty()) return;
    const QString path = SuggestedName(QStringLiteral("结果"));
    QString error;
    if (SaveTable(path, {bulk::ResultSheet(*plan_, outcomes_)}, error)) {
        qInfo().noquote() << QStringLiteral("批量导入在关闭窗口时中止：%1；结果已保存到 %2")
                                 .arg(lblSummary_->text(), QDir::toNativeSeparators(path));
    } else {
        qWarning().noquote() << QStringLiteral("批量导入在关闭窗口时中止：%1；结果未能保存：%2")
                                    .arg(lblSummary_->text(), error);
    }
    recordPath_ = path;
}

// The input's folder and name with what the file holds, as a workbook unless the input was CSV.
QString TfrmBulkImport::SuggestedName(const QString& what) const {
    // For D:/lists/门店.csv and 结果 this gives D:/lists/门店-结果.csv. For 门店.xlsx it gives 门店-结果.xlsx.
    // Any non-workbook input, such as .txt, gives .csv, and with no input the name ends in .xlsx.
    // completeBaseName drops only the last suffix, so a.b.csv becomes a.b-结果.csv.
    const QFileInfo input(path_);
    const QString extension = bulk::IsWorkbookName(path_.toStdString()) || path_.isEmpty()
                                  ? QStringLiteral(".xlsx")
                                  : QStringLiteral(".csv");
    return input.dir().filePath(input.completeBaseName() + QStringLiteral("-") + what + extension);
}

// Lets the user pick the path for the result sheet. The format comes from the chosen name through
// SaveTable, not from the suggested name.
void TfrmBulkImport::btnExportResultClick() {
    if (!plan_ || outcomes_.empty()) return;
    const QString path = app::AskSaveFileName(QStringLiteral("导出结果"),
                                              SuggestedName(QStringLiteral("结果")), kSaveFilter);
    if (path.isEmpty()) return;
    // The folder is remembered even if the save below fails.
    app::RememberFolderOf(app::FolderUse::kExport, path);
    QString error;
    if (!SaveTable(path, {bulk::ResultSheet(*plan_, outcomes_)}, error)) {
        app::ShowPrompt(0, error);
        return;
    }
    app::ShowPrompt(0, QStringLiteral("结果已保存到 %1").arg(QDir::toNativeSeparators(path)));
}

// Like the result export, but writes only the rows that did not succeed, in a form that can be
// imported again.
void TfrmBulkImport::btnExportFailedClick() {
    if (!plan_ || outcomes_.empty() || bulk::AllSucceeded(outcomes_)) return;
    const QString path = app::AskSaveFileName(QStringLiteral("导出失败行"),
                                              SuggestedName(QStringLiteral("失败行")), kSaveFilter);
    if (path.isEmpty()) return;
    app::RememberFolderOf(app::FolderUse::kExport, path);
    QString error;
    if (!SaveTable(path, {bulk::FailedSheet(*plan_, outcomes_)}, error)) {
        app::ShowPrompt(0, error);
        return;
    }
    app::ShowPrompt(0, QStringLiteral("失败的行已保存到 %1，改正后可直接再导入")
                           .arg(QDir::toNativeSeparators(path)));
}

// The suggested name is the kind's name plus 导入模板.xlsx, placed in the last export folder.
void TfrmBulkImport::btnTemplateClick() {
    const QString name =
        QString::fromUtf8(bulk::KindName(Kind())) + QStringLiteral("导入模板.xlsx");
    const QString path = app::AskSaveFileName(
        QStringLiteral("下载模板"), app::InLastFolder(app::FolderUse::kExport, name), kSaveFilter);
    if (path.isEmpty()) return;
    app::RememberFolderOf(app::FolderUse::kExport, path);
    QString error;
    // A CSV template keeps its example row; a workbook has it on its 说明 sheet.
    const bool workbook = bulk::IsWorkbookName(path.toStdString());
    if (!(workbook ? SaveTable(path, bulk::TemplateSheets(Kind()), error)
                   : WriteFile(path, bulk::TemplateCsv(Kind()), error))) {
        app::ShowPrompt(0, error);
        return;
    }
    app::ShowPrompt(0, QStringLiteral("模板已保存到 %1").arg(QDir::toNativeSeparators(path)));
}

// The window is a local variable, so it lives only until ShowModal returns control to this
// function.
void ShowBulkImport(std::vector<bulk::ImportKind> kinds, bulk::ImportTarget target,
                    std::function<void()> reload, QWidget* parent) {
    TfrmBulkImport window(std::move(kinds), std::move(target), std::move(reload), parent);
    window.ShowModal();
}

}  // namespace bulkui
