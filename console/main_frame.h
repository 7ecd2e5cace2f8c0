#pragma once

// The console frame shown after login: the merchant list with the partner summary, the
// internal tools of the operator account, and the status bar.

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <string>

#include "app/grid.h"
#include "app/widgets.h"
#include "platform/client_dataset.h"

namespace console {

class TfamMain : public QFrame {
    Q_OBJECT
public:
    // Builds the designed controls, then hides what the logged-in partner may not use.
    explicit TfamMain(QWidget* owner = nullptr);

    // After the frame is first shown: the tool folders, then the merchant page.
    void famMain_Int();

    // Top bar.
    void btnShClick();
    void btnXjDlClick();
    void btnNbGjClick();
    void btnXtClick();

    // Merchant page.
    void edtSearchKeyPress();
    void edtSearchPropertiesButtonClick();
    void QueryMerchants(const QString& searchText);
    // Row actions, filled by the merchant editor and the store window.
    void btnAddClick() {}
    void btnEditClick() {}
    void btnMallInfoClick() {}
    void Grd_Sh_InfoCellDblClick(int /*row*/, int /*column*/) {}

    // Internal tools.
    void btnRfsServerLstClick();

    int pvNowPage() const { return pvNowPage_; }
    int pvTotalPage() const { return pvTotalPage_; }

    QTabWidget* pgMain() const { return pgMain_; }
    app::QvGrid* cxGrd() const { return cxGrd_; }
    app::QvGrid* cxGrdFwqList() const { return cxGrdFwqList_; }
    platform::ClientDataSet& cdsData() { return cdsData_; }
    platform::ClientDataSet& cdsFwqList() { return cdsFwqList_; }

private:
    QWidget* BuildMerchantPage();
    QWidget* BuildSubAgentPage();
    QWidget* BuildToolsPage();
    QWidget* BuildStatusBar();
    void ApplyVisibilityRules();
    void ReportMerchantFetch(const std::string& msg);

    QTabWidget* pgMain_ = nullptr;
    QWidget* tbShGl_ = nullptr;
    QWidget* tbXjDl_ = nullptr;
    QWidget* tbNbGj_ = nullptr;
    QPushButton* btnSh_ = nullptr;
    QPushButton* btnXjDl_ = nullptr;
    QPushButton* btnNbGj_ = nullptr;
    QPushButton* btnXt_ = nullptr;
    QLabel* lblPartnerName_ = nullptr;
    QLabel* lblReg_ = nullptr;
    QLabel* lblMall_ = nullptr;
    QLabel* lblUserInfo_ = nullptr;
    QLabel* lblClock_ = nullptr;
    app::ButtonEdit* edtSearch_ = nullptr;
    QCheckBox* chkMhSearch_ = nullptr;
    QCheckBox* chkFy_ = nullptr;
    QSpinBox* edtPageSize_ = nullptr;
    QLabel* lblFyInfo_ = nullptr;
    app::QvGrid* cxGrd_ = nullptr;
    app::QvGrid* grdXjDl_ = nullptr;
    app::ButtonEdit* edtXjDlSearch_ = nullptr;
    app::QvGrid* cxGrdFwqList_ = nullptr;
    QLineEdit* edtSqlPath_ = nullptr;
    QLineEdit* edtPlusPath_ = nullptr;
    QPlainTextEdit* mmMsg_ = nullptr;
    platform::ClientDataSet cdsData_;
    platform::ClientDataSet cdsFwqList_;
    int pvNowPage_ = 1;
    int pvTotalPage_ = 0;
};

// The console frame once created (cleared when it goes).
QPointer<TfamMain>& famMain();

// Makes a successful login show the console in the main window.
void InstallConsole();

// The select list of a grid: its columns' names from position from (1-based), last column
// first, joined with ",".
QString BuildColumnList(const app::QvGrid& view, int from);

// Appends every row of dataSet to view, each column filled from the field named by the column's
// name from position from. result is "1", or the error's message with the rows copied so far.
void FillGridFromDataSet(platform::ClientDataSet& dataSet, app::QvGrid& view, std::string& result,
                         int from);

// The merchant statement for the partner phone, the typed search text and the search mode.
std::string MerchantListSql(const std::string& selectList, const std::string& partnerPhone,
                            const std::string& searchText, bool fuzzy);

}  // namespace console
