#pragma once

// 操作记录: the journal of writes made on this machine, beside the merchant list and with its
// grid, paging and export. Filters by day range, outcome, operation and merchant phone; entries
// whose outcome is unknown are highlighted; 核对 reads the cloud back for the unknown entries
// shown; a double click shows an entry whole. Reading the journal needs no cloud: only 核对
// sends requests, through the request runner.

#include <qcoro/qcorotask.h>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/grid.h"
#include "app/widgets.h"
#include "journal/journal.h"

namespace console {

class JournalPage : public QWidget {
    Q_OBJECT
public:
    explicit JournalPage(QWidget* parent = nullptr);
    ~JournalPage() override;

    // 查询: the first page of the filter (the journal opened on first use).
    void btnJlQueryClick();
    // 核对: the unknown entries shown, read back from the cloud.
    QCoro::Task<> btnJlReconcileClick();
    // 导出: the rows shown to a workbook or CSV file the user picks.
    void btnJlExportClick();
    // The entry of a grid row, whole, in a prompt.
    void ShowEntry(int row);

    void lblPgHomeClick();
    void lblPagePreClick();
    void lblPageNextClick();
    void lblPageEndClick();

    app::QvGrid* cxGrdJl() const { return cxGrdJl_; }
    app::PagingBar* Paging() const { return paging_; }
    QDateEdit* edtJlFrom() const { return edtJlFrom_; }
    QDateEdit* edtJlTo() const { return edtJlTo_; }
    QComboBox* cbbJlOutcome() const { return cbbJlOutcome_; }
    QComboBox* cbbJlOperation() const { return cbbJlOperation_; }
    QLineEdit* edtJlMerchant() const { return edtJlMerchant_; }
    const QList<QWidget*>& FieldOrder() const { return fieldOrder_; }
    // The entries the grid shows, in the order they were filled.
    const std::vector<journal::Entry>& ShownEntries() const { return shown_; }
    // Whether the entry of a grid row is drawn highlighted.
    bool RowHighlighted(int row) const;

private:
    journal::Journal* OpenJournal();
    journal::Filter CurrentFilter() const;
    void ShowPage(int page);

    QDateEdit* edtJlFrom_ = nullptr;
    QDateEdit* edtJlTo_ = nullptr;
    QComboBox* cbbJlOutcome_ = nullptr;
    QComboBox* cbbJlOperation_ = nullptr;
    QLineEdit* edtJlMerchant_ = nullptr;
    app::QvGrid* cxGrdJl_ = nullptr;
    app::PagingBar* paging_ = nullptr;
    QList<QWidget*> fieldOrder_;
    std::unique_ptr<journal::Journal> journal_;
    std::vector<journal::Entry> shown_;
    journal::Filter shownFilter_;
    int nowPage_ = 1;
    int totalPages_ = 0;
    bool allLoaded_ = false;
};

// An entry's outcome as the page shows it: 成功, 失败, 结果未知, 未发出, 进行中.
QString OutcomeCaption(journal::Outcome outcome);

// An entry whole, a line per key.
QString EntryText(const journal::Entry& entry);

}  // namespace console
