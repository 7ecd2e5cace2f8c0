#pragma once

// 批量导入: a spreadsheet's rows previewed with the window's checks, then sent one by one under
// one waiting cover with 取消, each row's result shown and saved beside the input. Opened from
// the merchant page (merchants) and the store window (stores, 付呗 and 随行付 accounts).

#include <qcoro/qcorotask.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/caption_window.h"
#include "bulk/import_plan.h"
#include "bulk/import_run.h"

namespace bulkui {

class TfrmBulkImport : public app::CaptionWindow {
    Q_OBJECT
public:
    // kinds: what the window imports (the first is chosen); target: for whom; reload: reads the
    // calling window's list again after an import.
    TfrmBulkImport(std::vector<bulk::ImportKind> kinds, bulk::ImportTarget target,
                   std::function<void()> reload, QWidget* parent = nullptr);

    // Handlers, named after the control and the event they answer.
    void btnOpenFileClick();
    void btnTemplateClick();
    // Ends when every row has been sent (or the import stopped) and the outcome said.
    QCoro::Task<> btnStartClick();
    void btnExportResultClick();
    void btnExportFailedClick();

    // Reads and checks path as the kind chosen; false (after saying why) when it is no table.
    bool OpenFile(const QString& path);

    bulk::ImportKind Kind() const;
    const std::optional<bulk::ImportPlan>& Plan() const { return plan_; }
    const std::vector<bulk::RowOutcome>& Outcomes() const { return outcomes_; }
    const QString& RecordPath() const { return recordPath_; }
    QTableWidget* grdPreview() const { return grdPreview_; }

    // The preview's fixed columns after the file's own.
    static constexpr int kLeadColumns = 1;  // 行
    static constexpr int kTailColumns = 3;  // 检查, 结果, 说明

private:
    void Replan();
    void ShowPlan();
    void ShowOutcome(int row, const bulk::RowOutcome& outcome);
    void ShowOutcomes();
    // Writes the result file beside the input: a close ended the import, nobody can export it.
    void KeepRecord();
    void UpdateButtons();
    void FitColumns();
    int CheckColumn() const;
    QString SuggestedName(const QString& what) const;

    std::vector<bulk::ImportKind> kinds_;
    bulk::ImportTarget target_;
    std::function<void()> reload_;
    QString path_;
    QString recordPath_;  // where KeepRecord wrote the result file
    QByteArray bytes_;
    std::optional<bulk::ImportPlan> plan_;
    std::vector<bulk::RowOutcome> outcomes_;

    QComboBox* cbKind_ = nullptr;
    QCheckBox* chkSkipInvalid_ = nullptr;
    QCheckBox* chkUpdate_ = nullptr;
    QCheckBox* chkResume_ = nullptr;
    QLabel* lblFile_ = nullptr;
    QLabel* lblSummary_ = nullptr;
    QTableWidget* grdPreview_ = nullptr;
    QPushButton* btnOpenFile_ = nullptr;
    QPushButton* btnTemplate_ = nullptr;
    QPushButton* btnStart_ = nullptr;
    QPushButton* btnExportResult_ = nullptr;
    QPushButton* btnExportFailed_ = nullptr;
    QPushButton* btnClose_ = nullptr;
};

// Opens the window modally for kinds on behalf of target; reload runs after an import.
void ShowBulkImport(std::vector<bulk::ImportKind> kinds, bulk::ImportTarget target,
                    std::function<void()> reload, QWidget* parent);

}  // namespace bulkui
