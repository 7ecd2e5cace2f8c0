#pragma once

// The store window of one merchant: its stores (add, change name, fee and expiry), the reset of
// the administrator account "1001" and each store's payment accounts with 付呗 and 随行付.
// Everything goes to the merchant's own server, with a merchant token the partner's server
// hands out when the window is shown.

#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/caption_window.h"
#include "app/grid.h"
#include "app/operation.h"
#include "platform/client_dataset.h"
#include "store/store_request.h"
#include "store/store_statements.h"

namespace store {

class TfrmMallInfo : public app::CaptionWindow {
    Q_OBJECT
public:
    explicit TfrmMallInfo(QWidget* parent = nullptr);

    // Set by the caller before the window is shown.
    QString puFrmMallInfoUserIp;
    QString puFrmMallInfoUserPhone;
    QString puFrmMallInfoDbName;

    app::QvGrid* GrdMallInfo() const { return grdMallInfo_; }
    QTabWidget* pgMain() const { return pgMain_; }

    // Handlers, named after the control and the event they answer. Those that talk to the
    // cloud are coroutines: each is one operation (operation.h) and ends when it has said what
    // came of it.
    // The opening requests, once the window is on screen: token, list, the first row's accounts.
    QCoro::Task<> FormShow();
    QCoro::Task<> pnlMenuClick();
    QCoro::Task<> GrdMallInfoCellClick();
    void btnAddCkClick();
    void btnEditCkClick();
    QCoro::Task<> btnSaveClick();
    void btnCloseClick();
    // 批量导入: stores or payment accounts from a spreadsheet, the list read again afterwards.
    void btnImportClick();
    void btnSaveFbClick();
    void btnSxfSaveClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildStoreTab();
    // 新增门店 / 修改门店: the request, then the list read again.
    QCoro::Task<> SaveStore(QString oper);
    // The form's checks; the form to send, or nullopt after saying what is wrong.
    std::optional<StoreForm> CheckedStoreForm();
    // The journal's entries of a store save and an account save.
    journal::Entry StoreWriteEntry(const QString& oper, const StoreForm& form) const;
    std::vector<journal::Change> AccountChanges(const char* provider) const;
    // Reads back the newest unknown write of the partner to target and records what it found.
    QCoro::Task<> ReconcileLastWrite(app::Operation& op, std::string target);
    // The merchant token from the partner's server; false (after saying why) without one.
    QCoro::Task<bool> ReadUserToken(app::Operation& op);
    // The store list; a list that could not be read is emptied with the boxes it fills.
    QCoro::Task<bool> ReadStoreList(app::Operation& op);
    // The tab's store's accounts; the payment tabs are cleared first and stay so on failure.
    QCoro::Task<bool> ReadPaymentAccounts(app::Operation& op);
    QCoro::Task<> ReloadAfterImport();
    // The highlighted row into the store boxes; false when no row is highlighted.
    bool FillStoreBoxes();
    void ClearStoreBoxes();
    void ClearPaymentTabs();
    // Offers each write only while what it depends on was read: the token, the list, the tab
    // store's accounts.
    void ShowWritesOffered();
    void BuildFbTab();
    void BuildSxfTab();
    // The save of a tab: which of its steps landed is said when one fails.
    QCoro::Task<> SavePaymentAccount(const char* provider, std::string updateSql);
    void ShowStopTime(const platform::Field* field);
    // Highlights the row of the store the tab holds, or none when it is not in the list.
    void HighlightTabStore();
    // The store the payment tabs edit and its default provider, on both tabs.
    void ShowPaymentStore();
    // The database name as statements take it; false (after saying so) when it is no plain
    // name.
    bool DbNameUsable();
    std::string MerchantIp() const;

    QPushButton* btnSave_;
    QPushButton* btnImport_ = nullptr;
    QPushButton* btnClose_;
    app::QvGrid* grdMallInfo_ = nullptr;  // the bar filters events before it exists
    QTabWidget* pgMain_;
    QWidget* tbMall_;
    QWidget* tbFb_;
    QWidget* tbSxf_;

    QLineEdit* edtMallId_;
    QLineEdit* edtMallName_;
    QLineEdit* edtNfMoney_;
    QDateTimeEdit* edtStopTime_;
    QPushButton* btnAddCk_;
    QPushButton* btnEditCk_;

    QLineEdit* edtZhUserName_;
    QLineEdit* edtZhUserPhone_;
    QLineEdit* edtFbMallId_;
    QLineEdit* edtFbAppId_;
    QLineEdit* edtFbAppSecrt_;
    QLineEdit* edtBzMemo_;
    QPushButton* btnSaveFb_;

    QLineEdit* edtSxfLbXm_;
    QLineEdit* edtSxfLbDh_;
    QLineEdit* edtSxfShId_;
    QLineEdit* edtSxfOrgId_;
    QLineEdit* edtSxfMemo_;
    QPushButton* btnSxfSave_;
    QLabel* lblFbMall_;
    QLabel* lblSxfMall_;
    // The store whose accounts were read or saved last, and which provider is its default.
    QString accountsCode_;
    QString defaultProvider_;
    bool listRead_ = false;
    bool accountsFailed_ = false;  // the tab store's accounts could not be read
    StoreForm shownForm_;          // the store as its row filled the boxes, for the journal
    bool raisedToFloor_ = false;   // the fee of the store save under way went up to the floor

    platform::ClientDataSet cdsMallInfo_;
    platform::ClientDataSet cdsData_;
    std::string pvMallCdsUrl;
    std::string pvUserToken;
};

}  // namespace store
