/*
 * Lays out the sub-agent page as one column: a tool row, then a merchant grid that takes the spare
 * height, then a paging bar. The tool row holds the search box, the fuzzy check box, a new button
 * and a hidden edit button. The constructor also fixes the tab order and re-emits the search box's
 * Enter and button, the new button and a grid double click as the page's own signals. Nothing here
 * runs a query or fills the grid.
 */
#include "console/sub_agent_page.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/merchant_grid.h"

namespace console {

SubAgentPage::SubAgentPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tbXjDl"));
    auto* column = new QVBoxLayout(this);
    auto* tools = new QHBoxLayout();
    edtXjDlSearch_ =
        new app::ButtonEdit(QStringLiteral("edtXjDlSearch"), QStringLiteral("查询"), 50, this);
    edtXjDlSearch_->setPlaceholderText(QStringLiteral("手机号,联系人名,公司名称"));
    // The placeholder doubles as the accessible name, so the box is announced by what it searches.
    edtXjDlSearch_->setAccessibleName(edtXjDlSearch_->placeholderText());
    edtXjDlSearch_->setFixedWidth(320);
    QCheckBox* chkXjDlMhSearch = app::MakeCheckBox(QStringLiteral("chkXjDlMhSearch"),
                                                   QStringLiteral("模糊查询"), true, this);
    QPushButton* btnXjDlAdd =
        app::MakeButton(QStringLiteral("btnXjDlAdd"), QStringLiteral("新增"), this);
    QPushButton* btnXjDlEdit =
        app::MakeButton(QStringLiteral("btnXjDlEdit"), QStringLiteral("修改"), this);
    // The edit button stays in the field order but is hidden, so the tab chain passes over it.
    btnXjDlEdit->setVisible(false);
    tools->addWidget(edtXjDlSearch_);
    tools->addWidget(chkXjDlMhSearch);
    tools->addWidget(btnXjDlAdd);
    tools->addWidget(btnXjDlEdit);
    tools->addStretch(1);
    column->addLayout(tools);
    // The grid is built by the same factory as the merchant list, so it has the same columns,
    // under this page's object names.
    grdXjDl_ = MakeMerchantGrid(QStringLiteral("grdXjDl"), QStringLiteral("grdXjDlView"), this);
    column->addWidget(grdXjDl_, 1);
    // The bar's check box and page-size box come last in the field order, after the grid's view.
    auto* paging = new app::PagingBar(QStringLiteral("XjDl"), this);
    column->addWidget(paging);
    fieldOrder_ = {edtXjDlSearch_,   chkXjDlMhSearch, btnXjDlAdd,           btnXjDlEdit,
                   grdXjDl_->View(), paging->chkFy(), paging->edtPageSize()};
    // Enter in the search box searches.
    app::SetFieldOrder(fieldOrder_, {edtXjDlSearch_});

    // Enter and the 查询 button both raise the same signal, so either one starts the same search.
    connect(edtXjDlSearch_, &QLineEdit::returnPressed, this, &SubAgentPage::searchRequested);
    connect(edtXjDlSearch_, &app::ButtonEdit::buttonClicked, this, &SubAgentPage::searchRequested);
    connect(btnXjDlAdd, &QPushButton::clicked, this, &SubAgentPage::addRequested);
    // A double click on any cell asks for the mall info rather than an edit.
    connect(grdXjDl_, &app::QvGrid::cellDoubleClicked, this, &SubAgentPage::mallInfoRequested);
}

}  // namespace console
