#pragma once

// The merchant editor: registers a new merchant (add mode) or changes one (edit mode), with
// the province, city and district pickers whose lists come from the central area table when
// they open.
//
// The opener sets, before ShowModal: lblCaption's text (kAddCaption or kEditCaption), and in
// edit mode the merchant's phone in edtPhone and the merchant's server address as the tool
// tip of lblCaption, which this window never shows. Everything else it fetches itself.

#include <qcoro/qcorotask.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "app/caption_window.h"
#include "merchant/list_combo_box.h"
#include "merchant/merchant_rules.h"
#include "platform/client_dataset.h"

namespace app {
class Operation;
}

namespace merchant {

class TfrmShEdit : public app::CaptionWindow {
    Q_OBJECT
public:
    explicit TfrmShEdit(QWidget* parent = nullptr);

    QPushButton* btnAdd() const { return btnAdd_; }
    QPushButton* btnSave() const { return btnSave_; }
    QPushButton* btnClose() const { return btnClose_; }
    QComboBox* cbbRjBb() const { return cbbRjBb_; }
    ListComboBox* cbbSsHy() const { return cbbSsHy_; }
    QLineEdit* edtPhone() const { return edtPhone_; }
    QLineEdit* edtGsMc() const { return edtGsMc_; }
    QLineEdit* edtLxr() const { return edtLxr_; }
    QLineEdit* edtZyJy() const { return edtZyJy_; }
    ListComboBox* cbbShen() const { return cbbShen_; }
    ListComboBox* cbbShi() const { return cbbShi_; }
    ListComboBox* cbbQu() const { return cbbQu_; }
    QLineEdit* edtMdDz() const { return edtMdDz_; }
    QLineEdit* edtMemo() const { return edtMemo_; }
    QLineEdit* edtMainUrl() const { return edtMainUrl_; }
    QLineEdit* edtGgUrl() const { return edtGgUrl_; }
    QCheckBox* chkFpGgTyGl() const { return chkFpGgTyGl_; }
    QLineEdit* edtShopUrl() const { return edtShopUrl_; }
    QCheckBox* chkOpenUrl() const { return chkOpenUrl_; }
    QLineEdit* edtNf() const { return edtNf_; }
    QCheckBox* chkZbTyXf() const { return chkZbTyXf_; }
    QLineEdit* edtPcNum() const { return edtPcNum_; }
    QLabel* lblOem() const { return lblOem_; }
    // Receives every fetch of this window, the area lists included.
    platform::ClientDataSet& cdsData() { return cdsData_; }

    bool IsEditMode() const;
    // Whether a save went out and its answer never came, or landed only in part: the merchant
    // list may be out of date.
    bool OutcomeUnknown() const { return outcomeUnknown_; }

    // Runs each time the window is shown: the home-page link, and in edit mode the merchant.
    QCoro::Task<> FormShow();
    QCoro::Task<> btnSaveClick();
    void btnCloseClick();

    // Refills the picker of level ("SHENG", "SHI" or "QU") from the area table.
    QCoro::Task<> LoadAreaItems(QString level);
    void cbbShenPropertiesInitPopup();
    void cbbShiPropertiesInitPopup();
    void cbbQuPropertiesInitPopup();
    void cbbShenPropertiesChange();
    void cbbShiPropertiesChange();
    void cbbQuPropertiesChange();

    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MerchantTexts Texts() const;
    QWidget* ControlOf(MerchantControl control) const;
    // Fetches sql from the central data service into cdsData: "sucess" or the failure text.
    QCoro::Task<std::string> Fetch(app::Operation& op, std::string sql);
    QCoro::Task<> LoadMerchant();
    void ShowRegistration();

    QPushButton* btnAdd_;
    QPushButton* btnSave_;
    QPushButton* btnClose_;
    QComboBox* cbbRjBb_;
    ListComboBox* cbbSsHy_;
    QLineEdit* edtPhone_;
    QLineEdit* edtGsMc_;
    QLineEdit* edtLxr_;
    QLineEdit* edtZyJy_;
    ListComboBox* cbbShen_;
    ListComboBox* cbbShi_;
    ListComboBox* cbbQu_;
    QLineEdit* edtMdDz_;
    QLineEdit* edtMemo_;
    QLineEdit* edtMainUrl_;
    QLineEdit* edtGgUrl_;
    QCheckBox* chkFpGgTyGl_;
    QLineEdit* edtShopUrl_;
    QCheckBox* chkOpenUrl_;
    QLineEdit* edtNf_;
    QCheckBox* chkZbTyXf_;
    QLineEdit* edtPcNum_;
    QLabel* lblOem_;
    platform::ClientDataSet cdsData_;
    bool outcomeUnknown_ = false;
    MerchantTexts loaded_;  // the merchant as read, for the journal's old values
};

}  // namespace merchant
