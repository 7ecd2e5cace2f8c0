#pragma once

// The internal-tools page of the operator account: the cloud servers, and the jobs run on one
// of them or on all of them, logged in the box below.

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include "app/grid.h"
#include "platform/client_dataset.h"

namespace console {

class ToolsPage : public QWidget {
    Q_OBJECT
public:
    explicit ToolsPage(QWidget* parent = nullptr);

    // The start values of the two folder boxes, below the program's folder.
    void SetDefaultFolders(const QString& programDir);

    void btnRfsServerLstClick();

    app::QvGrid* cxGrdFwqList() const { return cxGrdFwqList_; }
    platform::ClientDataSet& cdsFwqList() { return cdsFwqList_; }
    QLineEdit* edtSqlPath() const { return edtSqlPath_; }
    QLineEdit* edtPlusPath() const { return edtPlusPath_; }
    QPlainTextEdit* mmMsg() const { return mmMsg_; }

private:
    app::QvGrid* cxGrdFwqList_ = nullptr;
    QCheckBox* chkAllServer_ = nullptr;
    QLineEdit* edtSqlPath_ = nullptr;
    QLineEdit* edtPlusPath_ = nullptr;
    QPlainTextEdit* mmMsg_ = nullptr;
    platform::ClientDataSet cdsFwqList_;
};

}  // namespace console
