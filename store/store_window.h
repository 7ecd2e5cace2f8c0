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
#include <string>

#include "app/caption_window.h"
#include "app/grid.h"
#include "app/request_runner.h"
#include "platform/client_dataset.h"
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

    // Handlers, named after the control and the event they answer.
    void FormShow();
    void pnlMenuClick();
    void GrdMallInfoCellClick();
    void btnAddCkClick();
    void btnEditCkClick();
    void btnSaveClick();
    void btnCloseClick();
    // 批量导入: stores or payment accounts from a spreadsheet, the list read again afterwards.
    void btnImportClick();
    void btnSaveFbClick();
    void btnSxfSaveClick();

    // The merchant token from the partner's server; empty after reporting a failure.
    std::string FetchUserToken(const QString& merchantPhone);
    // The store request of the tab; false when it went out and its answer never came (nothing
    // said yet).
    bool SendStoreRequest(const QString& oper);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildStoreTab();
    // 新增门店 / 修改门店: the request, then the list read again.
    void SaveStore(const QString& oper);
    void BuildFbTab();
    void BuildSxfTab();
    void LoadPaymentAccounts();
    using AccountUpdate = std::function<std::string(const std::string& db, const std::string& code,
                                                    const Changer& changer)>;
    void SavePaymentAccount(const char* provider, const AccountUpdate& update);
    void ShowStopTime(const platform::Field* field);
    // Highlights the row of the store the tab holds, or none when it is not in the list.
    void HighlightTabStore();
    // The store the payment tabs edit and its default provider, on both tabs.
    void ShowPaymentStore();
    // Runs work behind the waiting cover, telling how it ended through end. False when nothing
    // more is to be sent or shown: the window is closing, or another request was pending (said
    // so).
    bool Request(const std::function<void()>& work, app::RequestEnd* end = nullptr);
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

    platform::ClientDataSet cdsMallInfo_;
    platform::ClientDataSet cdsData_;
    std::string pvMallCdsUrl;
    std::string pvUserToken;
};

}  // namespace store
