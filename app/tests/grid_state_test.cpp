// A grid's columns remembered between runs: widths dragged, order, the sort clicked.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableView>
#include <memory>

#include "app/grid.h"
#include "app/grid_state.h"
#include "app/state_store.h"

namespace {

// Key under which this grid's column state is stored. The second test writes entries under
// Grids/Grd_Test/ directly.
const QString kKey = QStringLiteral("Grd_Test");

std::unique_ptr<app::QvGrid> MakeGrid() {
    auto grid = std::make_unique<app::QvGrid>(QStringLiteral("Grd_Test"));
    // The starting widths are 100, 80 and 80. The tests below read them back wherever no stored
    // width applies.
    grid->AddColumn({QStringLiteral("Grd_Test_name"), QStringLiteral("名称"), app::ValueType::kText,
                     true, true, QStringLiteral("name"), 100});
    grid->AddColumn({QStringLiteral("Grd_Test_fee"), QStringLiteral("年费"),
                     app::ValueType::kCurrency, true, true, QStringLiteral("fee"), 80});
    grid->AddColumn({QStringLiteral("Grd_Test_memo"), QStringLiteral("备注"), app::ValueType::kText,
                     false, true, QStringLiteral("memo"), 80});
    // The call comes after all columns are added, so stored entries are matched against the full
    // column list by name.
    app::RememberGridColumns(*grid, kKey);
    return grid;
}

void Fill(app::QvGrid& grid, std::initializer_list<double> fees) {
    // Each fill is one batch. The first test shows that the first batch after a start applies the
    // remembered sort and a later batch clears it.
    grid.BeginUpdate();
    grid.SetRowCount(0);
    for (double fee : fees) {
        const int row = grid.AppendRow();
        grid.SetValue(row, 0, QStringLiteral("商户%1").arg(row));
        grid.SetValue(row, 1, fee);
        grid.SetValue(row, 2, QStringLiteral("一段相当长的备注文字，长过八十像素"));
    }
    grid.EndUpdate();
}

// Writes what is pending and reads the file again, as the next start would.
void Restart() {
    // Reopens the state file at its current path.
    app::UseStateFile(app::StateFilePath());
}

TEST(GridStateTest, WidthsOrderAndSortComeBackOnTheNextStart) {
    {
        std::unique_ptr<app::QvGrid> grid = MakeGrid();
        Fill(*grid, {1, 3, 2});
        QHeaderView* header = grid->View()->horizontalHeader();
        // The width set this way counts as chosen by the user; after the restart, ColumnWidthKept
        // reports it as kept.
        header->resizeSection(0, 150);  // as a drag of its edge does
        // Moving visual section 2 to position 0 puts memo first, so the view order becomes 2, 0,
        // 1.
        header->moveSection(2, 0);
        grid->SortByColumn(1, Qt::DescendingOrder);
        // Fitting leaves the width the user gave alone and fits the others.
        grid->FitColumnsToContents();
        EXPECT_EQ(header->sectionSize(0), 150);
        // memo's long text makes the fit widen it past its starting 80.
        EXPECT_GT(header->sectionSize(2), 80);
    }
    Restart();
    std::unique_ptr<app::QvGrid> grid = MakeGrid();
    QHeaderView* header = grid->View()->horizontalHeader();
    EXPECT_EQ(header->sectionSize(0), 150);
    EXPECT_TRUE(grid->ColumnWidthKept(0));
    // A fitted width is fitted again on the next fill, not frozen.
    EXPECT_EQ(header->sectionSize(2), 80);
    EXPECT_EQ(grid->VisibleColumns(), (std::vector<int>{2, 0, 1}));
    // Right after a start no sort is shown; the remembered sort waits for the first fill.
    EXPECT_EQ(header->sortIndicatorSection(), -1);

    // The first fill comes sorted as the user last sorted; a later fill clears it as always.
    Fill(*grid, {1, 3, 2});
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // The fees 1, 3, 2 sorted descending put 3 on top and 1 at the bottom.
    EXPECT_EQ(grid->Value(0, 1).toDouble(), 3.0);
    EXPECT_EQ(grid->Value(2, 1).toDouble(), 1.0);
    Fill(*grid, {1, 3, 2});
    EXPECT_EQ(header->sortIndicatorSection(), -1);
    // The second fill keeps the fill order, so 1 is on top again.
    EXPECT_EQ(grid->Value(0, 1).toDouble(), 1.0);
}

TEST(GridStateTest, WhatNoLongerFitsTheColumnsIsLeftOut) {
    // Of these widths only memo=120 is applied. The unknown column, the non-numeric fee and name's
    // width of 1 are skipped, so name keeps 100 and fee keeps 80.
    app::State().setValue(
        QStringLiteral("Grids/Grd_Test/Widths"),
        QStringList{QStringLiteral("Grd_Gone=90"), QStringLiteral("Grd_Test_fee=abc"),
                    QStringLiteral("Grd_Test_name=1"), QStringLiteral("Grd_Test_memo=120")});
    // The unknown name in Order is skipped and fee moves first; the other columns follow in their
    // own order, which gives 1, 0, 2.
    app::State().setValue(QStringLiteral("Grids/Grd_Test/Order"),
                          QStringList{QStringLiteral("Grd_Gone"), QStringLiteral("Grd_Test_fee")});
    // The sort column names a column that no longer exists, so the first fill shows no sort
    // indicator.
    app::State().setValue(QStringLiteral("Grids/Grd_Test/SortColumn"), QStringLiteral("Grd_Gone"));
    std::unique_ptr<app::QvGrid> grid = MakeGrid();
    const QHeaderView* header = grid->View()->horizontalHeader();
    EXPECT_EQ(header->sectionSize(0), 100);
    EXPECT_EQ(header->sectionSize(1), 80);
    EXPECT_EQ(header->sectionSize(2), 120);
    EXPECT_EQ(grid->VisibleColumns(), (std::vector<int>{1, 0, 2}));
    Fill(*grid, {1, 3, 2});
    EXPECT_EQ(header->sortIndicatorSection(), -1);
}

TEST(GridStateTest, RowsHeaderAndFooterFollowTheFont) {
    std::unique_ptr<app::QvGrid> grid = MakeGrid();
    // At the default font the row height equals the design height.
    EXPECT_EQ(grid->RowHeight(), app::QvGrid::kDesignRowHeight);
    QFont large = grid->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    grid->setFont(large);
    const int row = grid->RowHeight();
    // With the point size doubled, the row height reaches at least the font's line height. The
    // vertical header's sections and the horizontal header's height both take that same height.
    EXPECT_GE(row, QFontMetrics(large).height());
    EXPECT_EQ(grid->View()->verticalHeader()->defaultSectionSize(), row);
    EXPECT_EQ(grid->View()->horizontalHeader()->height(), row);
}

}  // namespace
