#pragma once

// The console frame shown after login: the top bar that switches its pages (merchants, the
// journal of writes, sub-agents, internal tools), the pages, and the status bar.

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include "console/journal_page.h"
#include "console/merchant_page.h"
#include "console/sub_agent_page.h"
#include "console/tools_page.h"

namespace merchant {
class TfrmShEdit;
}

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
    void btnCzJlClick();
    void btnXjDlClick();
    void btnNbGjClick();
    void btnXtClick();

    // The merchant page's handlers (the sub-agent page uses them too).
    void edtSearchKeyPress();
    void edtSearchPropertiesButtonClick();
    void QueryMerchants(const QString& searchText);
    void btnAddClick();
    void btnEditClick();
    void btnMallInfoClick();

    int pvNowPage() const { return merchants_->pvNowPage(); }
    int pvTotalPage() const { return merchants_->pvTotalPage(); }

    QTabWidget* pgMain() const { return pgMain_; }
    MerchantPage* tbShGl() const { return merchants_; }
    SubAgentPage* tbXjDl() const { return subAgents_; }
    ToolsPage* tbNbGj() const { return tools_; }
    JournalPage* tbCzJl() const { return journal_; }
    app::QvGrid* cxGrd() const { return merchants_->cxGrd(); }
    app::QvGrid* cxGrdFwqList() const { return tools_->cxGrdFwqList(); }
    platform::ClientDataSet& cdsData() { return merchants_->cdsData(); }
    platform::ClientDataSet& cdsFwqList() { return tools_->cdsFwqList(); }

private:
    QWidget* BuildTopBar();
    QWidget* BuildStatusBar();
    void ApplyVisibilityRules();
    // A value of the merchant grid's focused row, trimmed ("" without rows).
    QString FocusedMerchantText(const char* field) const;
    void RereadAfterUnknownOutcome(const merchant::TfrmShEdit& editor);

    QTabWidget* pgMain_ = nullptr;
    MerchantPage* merchants_ = nullptr;
    SubAgentPage* subAgents_ = nullptr;
    ToolsPage* tools_ = nullptr;
    JournalPage* journal_ = nullptr;
    QPushButton* btnSh_ = nullptr;
    QPushButton* btnCzJl_ = nullptr;
    QPushButton* btnXjDl_ = nullptr;
    QPushButton* btnNbGj_ = nullptr;
    QPushButton* btnXt_ = nullptr;
    QLabel* lblUserInfo_ = nullptr;
    QLabel* lblClock_ = nullptr;
};

// The console frame once created (cleared when it goes).
QPointer<TfamMain>& famMain();

// Makes a successful login show the console in the main window.
void InstallConsole();

}  // namespace console
