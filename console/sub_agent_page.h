#pragma once

// The sub-agent page: the merchant page's layout under its own names, wired to the merchant
// page's handlers. No partner can reach it yet, and nothing fills its grid.

#include <QWidget>

#include "app/grid.h"
#include "app/widgets.h"

namespace console {

class SubAgentPage : public QWidget {
    Q_OBJECT
public:
    explicit SubAgentPage(QWidget* parent = nullptr);

    app::QvGrid* grdXjDl() const { return grdXjDl_; }
    app::ButtonEdit* edtXjDlSearch() const { return edtXjDlSearch_; }
    // The page's controls in screen order.
    const QList<QWidget*>& FieldOrder() const { return fieldOrder_; }

signals:
    void searchRequested();
    void addRequested();
    void mallInfoRequested();

private:
    app::ButtonEdit* edtXjDlSearch_;
    app::QvGrid* grdXjDl_;
    QList<QWidget*> fieldOrder_;
};

}  // namespace console
