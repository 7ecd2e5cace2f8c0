#pragma once

// The merchant page of the console: the partner summary on the left, the search bar and row
// buttons, the merchant grid and its paging bar. The list itself comes from the loader; this
// page runs its requests and shows what comes back.

#include <qcoro/qcorotask.h>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <string>

#include "app/grid.h"
#include "app/widgets.h"
#include "platform/client_dataset.h"

namespace console {

class MerchantPage : public QWidget {
    Q_OBJECT
public:
    // isActive tells whether this page is the one the console shows.
    MerchantPage(std::function<bool()> isActive, QWidget* parent = nullptr);

    // The partner summary from the session.
    void ShowPartnerSummary();

    void edtSearchKeyPress();
    void edtSearchPropertiesButtonClick();
    void QueryMerchants(const QString& searchText);
    // The search shown, read again (after a save whose outcome is unknown).
    void Reload();

    // The page labels: first, previous, next and last page of the current search.
    void lblPgHomeClick();
    void lblPagePreClick();
    void lblPageNextClick();
    void lblPageEndClick();

    // 导出: the rows shown to a CSV file the user picks.
    void btnDelClick();
    // 批量导入: merchants registered from a spreadsheet, the page read again afterwards.
    void btnImportClick();

    int pvNowPage() const { return pvNowPage_; }
    int pvTotalPage() const { return pvTotalPage_; }
    app::QvGrid* cxGrd() const { return cxGrd_; }
    app::ButtonEdit* edtSearch() const { return edtSearch_; }
    app::PagingBar* Paging() const { return paging_; }
    // The page's controls in screen order.
    const QList<QWidget*>& FieldOrder() const { return fieldOrder_; }
    platform::ClientDataSet& cdsData() { return cdsData_; }

signals:
    // The row actions, for the console to carry out.
    void addRequested();
    void editRequested();
    void mallInfoRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* BuildSummary();
    // Fetches page of sql (every page after it with loadAll) into the grid; whether it arrived.
    // Ends when the pages are in and shown; true when the first fetch arrived.
    QCoro::Task<bool> Load(std::string sql, int pageSize, int page, bool loadAll);
    QCoro::Task<> GoToPage(int page);

    std::function<bool()> isActive_;
    QLabel* lblPartnerName_ = nullptr;
    QLabel* lblReg_ = nullptr;
    QLabel* lblMall_ = nullptr;
    app::ButtonEdit* edtSearch_ = nullptr;
    QCheckBox* chkMhSearch_ = nullptr;
    app::QvGrid* cxGrd_ = nullptr;
    app::PagingBar* paging_ = nullptr;
    QList<QWidget*> fieldOrder_;
    platform::ClientDataSet cdsData_;
    int pvNowPage_ = 1;
    int pvTotalPage_ = 0;
    // The search the rows shown belong to, for moving between its pages.
    std::string shownSql_;
    int shownPageSize_ = 50;
    // The rows shown are every page of their search (load-all).
    bool allLoaded_ = false;
};

}  // namespace console
