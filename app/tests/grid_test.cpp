// The grid: model contract, batches, summaries, column settings, sorting, copying, fitted
// widths and the indicator column.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "app/grid.h"
#include "platform/client_dataset.h"

namespace {

// The caller owns the returned grid; each test wraps it in a unique_ptr. Besides the three columns
// there are three summaries: a count under name, a sum under fee, and a sum for column -1, which
// stays at its format text in the footer test.
app::QvGrid* MakeGrid() {
    auto* grid = new app::QvGrid(QStringLiteral("Grd_Test"));
    grid->AddColumn({QStringLiteral("Grd_Test_name"), QStringLiteral("名称"), app::ValueType::kText,
                     true, true, QStringLiteral("name"), 100});
    grid->AddColumn({QStringLiteral("Grd_Test_fee"), QStringLiteral("年费"),
                     app::ValueType::kCurrency, true, true, QStringLiteral("fee"), 80});
    grid->AddColumn({QStringLiteral("Grd_Test_memo"), QStringLiteral("备注"), app::ValueType::kText,
                     false, true, QStringLiteral("memo"), 80});
    grid->AddSummary({app::SummaryKind::kCount, 0, QStringLiteral("共：0条")});
    grid->AddSummary({app::SummaryKind::kSum, 1, QStringLiteral("0.00")});
    grid->AddSummary({app::SummaryKind::kSum, -1, QStringLiteral("0.00")});
    return grid;
}

// FormatSummary puts the value into the digit pattern and keeps the text around it. For example,
// 共：0条 with 120 gives 共：120条, and 0.00 gives two decimals. A format without digits, such as 合计,
// comes back unchanged.
TEST(FormatSummaryTest, Table) {
    struct Case {
        const char* format;
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {"共：0条", 120, "共：120条"}, {"0.00", 1960, "1960.00"}, {"0.00", 12.5, "12.50"},
        {"0.00", 0, "0.00"},           {"共：0条", 0, "共：0条"}, {"合计", 3, "合计"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::FormatSummary(QString::fromUtf8(c.format), c.value),
                  QString::fromUtf8(c.expected))
            << c.format;
    }
}

TEST(GridTest, ModelKeepsTheItemModelContract) {
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    // In Fatal mode the tester stops the test at the first broken model rule. It checks on the
    // signals sent by the steps below: appends, focus, sorting, a batch reset, setData, and
    // growing and shrinking the row count.
    QAbstractItemModelTester tester(grid->Model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int i = 0; i < 5; ++i) {
        const int row = grid->AppendRow();
        grid->SetValue(row, 0, QStringLiteral("商户%1").arg(i));
        grid->SetValue(row, 1, 980.0);
    }
    grid->SetFocusedRow(1);
    grid->SortByColumn(0, Qt::DescendingOrder);
    grid->BeginUpdate();
    grid->SetRowCount(0);
    for (int i = 0; i < 3; ++i)
        grid->SetValue(grid->AppendRow(), 1, 1.5);
    grid->EndUpdate();
    // setData is accepted for memo (column 2) and refused for name, which matches the editable
    // flags checked in the next test.
    EXPECT_TRUE(grid->Model()->setData(grid->Model()->index(0, 2), QStringLiteral("备")));
    EXPECT_FALSE(grid->Model()->setData(grid->Model()->index(0, 0), QStringLiteral("x")));
    // Growing the count to 2 and then shrinking it to 0 runs both row insertion and row removal
    // through SetRowCount.
    grid->SetRowCount(2);
    grid->SetRowCount(0);
    EXPECT_EQ(grid->Model()->rowCount(), 0);
}

TEST(GridTest, ColumnsTypesAndSettings) {
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    EXPECT_EQ(grid->View()->objectName(), QStringLiteral("Grd_Test"));
    // ColumnIndex looks a column up by its name and gives -1 for an unknown name.
    EXPECT_EQ(grid->ColumnIndex(QStringLiteral("Grd_Test_fee")), 1);
    EXPECT_EQ(grid->ColumnIndex(QStringLiteral("nothing")), -1);
    const int row = grid->AppendRow();
    grid->SetValue(row, 1, 980.0);
    grid->SetValue(row, 0, QStringLiteral("店"));
    EXPECT_EQ(grid->DisplayText(row, 1), QStringLiteral("980.00"));
    EXPECT_EQ(grid->DisplayText(row, 0), QStringLiteral("店"));
    const QAbstractItemModel* m = grid->Model();
    EXPECT_FALSE(m->flags(m->index(row, 0)).testFlag(Qt::ItemIsEditable));
    EXPECT_TRUE(m->flags(m->index(row, 2)).testFlag(Qt::ItemIsEditable));
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("年费"));
    EXPECT_EQ(m->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignCenter);
    // The row-number column is 45 pixels wide, and rows default to 25 pixels high.
    EXPECT_EQ(grid->View()->verticalHeader()->width(), 45);
    EXPECT_EQ(grid->View()->verticalHeader()->defaultSectionSize(), 25);

    grid->SetColumnVisible(2, false);
    EXPECT_FALSE(grid->ColumnVisible(2));
    EXPECT_TRUE(grid->View()->isColumnHidden(2));
    // Hidden columns still hold their values.
    grid->SetValue(row, 2, QStringLiteral("db_1"));
    // FocusedText gives an empty string while no row is focused.
    EXPECT_EQ(grid->FocusedText(2), QString());  // nothing focused yet
    grid->SetFocusedRow(row);
    EXPECT_EQ(grid->FocusedText(2), QStringLiteral("db_1"));
}

TEST(GridTest, FooterCountsRowsAndSumsFees) {
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    // With no rows, each summary shows its format text.
    EXPECT_EQ(grid->SummaryText(0), QStringLiteral("共：0条"));
    EXPECT_EQ(grid->SummaryText(1), QStringLiteral("0.00"));
    const double fees[] = {980, 0, 980, 12.5};
    for (double fee : fees)
        grid->SetValue(grid->AppendRow(), 1, fee);
    EXPECT_EQ(grid->SummaryText(0), QStringLiteral("共：4条"));
    // 980 + 0 + 980 + 12.5 = 1972.50. The count of 4 includes the zero fee.
    EXPECT_EQ(grid->SummaryText(1), QStringLiteral("1972.50"));
    // The summary for column -1 keeps its format text.
    EXPECT_EQ(grid->SummaryText(2), QStringLiteral("0.00"));
    grid->SetValue(0, 1, 0.0);
    // The sum updates as soon as a value changes: 1972.5 - 980 = 992.50.
    EXPECT_EQ(grid->SummaryText(1), QStringLiteral("992.50"));
}

TEST(GridTest, BatchReachesTheViewOnceAndHandlesManyRows) {
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    grid->resize(600, 400);
    grid->show();
    // The spies record every model signal sent while the batch runs.
    QSignalSpy resets(grid->Model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(grid->Model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(grid->Model(), &QAbstractItemModel::dataChanged);
    grid->BeginUpdate();
    for (int i = 0; i < 100000; ++i) {
        const int row = grid->AppendRow();
        grid->SetValue(row, 0, QString::number(i));
        grid->SetValue(row, 1, 1.0);
    }
    // The views do not see a half-filled batch.
    EXPECT_EQ(grid->Model()->rowCount(), 0);
    grid->EndUpdate();
    // The whole batch reaches the views as one model reset, with no row inserts and no cell
    // changes.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(inserts.count(), 0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(grid->Model()->rowCount(), 100000);
    EXPECT_EQ(grid->SummaryText(0), QStringLiteral("共：100000条"));
    EXPECT_EQ(grid->SummaryText(1), QStringLiteral("100000.00"));
    // The last of 100000 rows is focused and scrolled to; once events are processed, FocusedText
    // reads that row.
    grid->SetFocusedRow(99999);
    grid->View()->scrollToBottom();
    QApplication::processEvents();
    EXPECT_EQ(grid->FocusedText(0), QStringLiteral("99999"));
}

TEST(GridTest, BoundToADataSetFollowsTheFocusedRow) {
    platform::ClientDataSet ds;
    ds.FieldDefs() = {{"name", platform::FieldType::kString, 20},
                      {"fee", platform::FieldType::kCurrency},
                      {"memo", platform::FieldType::kString, 20}};
    ds.CreateDataSet();
    for (const char* name : {"甲", "乙", "丙"}) {
        ds.Append();
        ds.FieldByName("name").SetAsString(name);
        ds.FieldByName("fee").SetAsCurrency(platform::Currency::FromDouble(9.5));
        ds.Post();
    }
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    // Binding loads the three records as rows and focuses the first.
    grid->BindDataSet(&ds);
    EXPECT_EQ(grid->RowCount(), 3);
    EXPECT_EQ(grid->DisplayText(2, 0), QStringLiteral("丙"));
    EXPECT_EQ(grid->DisplayText(2, 1), QStringLiteral("9.50"));
    EXPECT_EQ(grid->FocusedRow(), 0);
    grid->SetFocusedRow(1);
    // Focusing grid row 1 moves the data set to record 2, since RecNo counts from 1.
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(ds.FieldByName("name").AsString(), "乙");
}

// Rows of name, fee (null when fee < 0) and memo.
struct Row {
    const char* name;
    double fee;
    const char* memo;
};

void Fill(app::QvGrid& grid, const std::vector<Row>& rows) {
    // Clearing first lets one grid be refilled for each case.
    grid.SetRowCount(0);
    for (const Row& row : rows) {
        const int r = grid.AppendRow();
        grid.SetValue(r, 0, QString::fromUtf8(row.name));
        if (row.fee >= 0) grid.SetValue(r, 1, row.fee);
        grid.SetValue(r, 2, QString::fromUtf8(row.memo));
    }
}

QStringList ColumnTexts(const app::QvGrid& grid, int column) {
    QStringList texts;
    for (int r = 0; r < grid.RowCount(); ++r)
        texts << grid.DisplayText(r, column);
    return texts;
}

QStringList Names(std::initializer_list<const char*> names) {
    QStringList list;
    for (const char* n : names)
        list << QString::fromUtf8(n);
    return list;
}

// 天津 has no fee, 980 appears three times and one memo repeats, so every sort has ties to keep in
// fill order. Memos sort with digit runs as numbers: 95, 4008001880, 13900001880, 13900002880. The
// empty memo comes first.
const std::vector<Row> kCities = {
    {"杭州", 980, "13900002880"}, {"北京", 12.5, "4008001880"}, {"商户10", 980, "13900001880"},
    {"天津", -1, "95"},           {"商户2", 0, "13900002880"},  {"广州", 980, ""},
};

TEST(GridTest, SortsRowsStablyByTheColumnsType) {
    struct Case {
        int column;
        Qt::SortOrder order;
        QStringList names;  // the name column afterwards, top to bottom
    };
    // Names by pinyin with digit runs as numbers; equal fees and memos keep the fill order.
    const Case cases[] = {
        {0, Qt::AscendingOrder, Names({"北京", "广州", "杭州", "商户2", "商户10", "天津"})},
        {0, Qt::DescendingOrder, Names({"天津", "商户10", "商户2", "杭州", "广州", "北京"})},
        {1, Qt::AscendingOrder, Names({"天津", "商户2", "北京", "杭州", "商户10", "广州"})},
        {1, Qt::DescendingOrder, Names({"杭州", "商户10", "广州", "北京", "商户2", "天津"})},
        {2, Qt::AscendingOrder, Names({"广州", "天津", "北京", "商户10", "杭州", "商户2"})},
    };
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    for (const Case& c : cases) {
        Fill(*grid, kCities);
        // Row 1, 北京, is focused before each sort.
        grid->SetFocusedRow(1);
        grid->SortByColumn(c.column, c.order);
        EXPECT_EQ(ColumnTexts(*grid, 0), c.names) << c.column << " " << c.order;
        // The focus stays on its merchant, wherever the merchant went.
        EXPECT_EQ(grid->FocusedText(0), QStringLiteral("北京"));
        // FocusedRow follows 北京 to its new index.
        EXPECT_EQ(grid->FocusedRow(), c.names.indexOf(QStringLiteral("北京")));
    }
}

TEST(GridTest, EqualKeysKeepTheOrderOfTheEarlierSort) {
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        grid->SetRowCount(0);
        for (int i = 0; i < 100; ++i) {
            const int row = grid->AppendRow();
            // Since 37 and 100 share no factor, i*37 % 100 yields each of 0 to 99 once, in mixed
            // order. The fees cycle through 0, 1 and 2.
            grid->SetValue(row, 0, QString::number(i * 37 % 100));
            grid->SetValue(row, 1, double(i % 3));
        }
        grid->SortByColumn(0, Qt::AscendingOrder);
        grid->SortByColumn(1, order);
        for (int r = 1; r < grid->RowCount(); ++r) {
            const double fee = grid->Value(r, 1).toDouble();
            const double above = grid->Value(r - 1, 1).toDouble();
            EXPECT_TRUE(order == Qt::AscendingOrder ? above <= fee : above >= fee) << r;
            if (fee == above) {
                // Within a run of equal fees the names must still rise, numerically, in both
                // orders; a descending sort does not reverse its ties.
                EXPECT_LT(grid->Value(r - 1, 0).toInt(), grid->Value(r, 0).toInt()) << r;
            }
        }
    }
}

TEST(GridTest, HeaderClicksSortUpThenDownAndANewFillClearsTheIndicator) {
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    grid->resize(600, 300);
    grid->show();
    Fill(*grid, kCities);
    QHeaderView* header = grid->View()->horizontalHeader();
    // The click point lies 10 pixels into the fee section, halfway down the header.
    const QPoint fee(header->sectionViewportPosition(1) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, fee);
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // The first click sorts ascending, and 天津's missing fee comes first.
    EXPECT_EQ(grid->DisplayText(0, 0), QStringLiteral("天津"));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, fee);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // The second click sorts descending, which puts a 980.00 on top.
    EXPECT_EQ(grid->DisplayText(0, 1), QStringLiteral("980.00"));

    // The grid is cleared outside a batch and then filled in a batch. After EndUpdate the sort
    // indicator is gone.
    grid->SetRowCount(0);
    grid->BeginUpdate();
    grid->AppendRow();
    grid->EndUpdate();
    EXPECT_EQ(header->sortIndicatorSection(), -1);
}

TEST(GridTest, SortedBoundGridMovesTheMatchingRecord) {
    platform::ClientDataSet ds;
    ds.FieldDefs() = {{"name", platform::FieldType::kString, 20},
                      {"fee", platform::FieldType::kCurrency},
                      {"memo", platform::FieldType::kString, 20}};
    ds.CreateDataSet();
    for (auto [name, fee] : {std::pair{"甲", 3.0}, std::pair{"乙", 1.0}, std::pair{"丙", 2.0}}) {
        ds.Append();
        ds.FieldByName("name").SetAsString(name);
        ds.FieldByName("fee").SetAsCurrency(platform::Currency::FromDouble(fee));
        ds.Post();
    }
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    grid->BindDataSet(&ds);
    // Sorting a bound grid reorders its rows. Focusing each row must still move the data set to
    // the record with that row's name.
    grid->SortByColumn(1, Qt::AscendingOrder);
    for (int row = 0; row < grid->RowCount(); ++row) {
        grid->SetFocusedRow(row);
        EXPECT_EQ(QString::fromStdString(ds.FieldByName("name").AsString()), grid->FocusedText(0))
            << row;
    }
    // DataSetChanged reloads from the data set: the sort indicator is cleared and the rows return
    // to record order, with 甲 first.
    grid->DataSetChanged();
    EXPECT_EQ(grid->View()->horizontalHeader()->sortIndicatorSection(), -1);
    EXPECT_EQ(grid->DisplayText(0, 0), QStringLiteral("甲"));
}

TEST(GridTest, CopiesTheSelectedRowsShownColumnsInViewOrder) {
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    grid->resize(600, 300);
    grid->show();
    // The memos contain a tab and a line break.
    Fill(*grid, {{"甲", 980, "备\t注"}, {"乙", 1, "x"}, {"丙", 12.5, "第一行\n第二行"}});
    // Putting fee in front and then hiding name leaves the shown columns as fee, then memo.
    grid->View()->horizontalHeader()->moveSection(1, 0);  // fee first
    grid->SetColumnVisible(0, false);
    QItemSelectionModel* selection = grid->View()->selectionModel();
    // Rows 2 and 0 are selected in that order, yet the text lists row 0 first, so rows come out in
    // grid order. Tabs and line breaks inside a cell become spaces, which keeps the tab and
    // newline separators unambiguous.
    for (int row : {2, 0})
        selection->select(grid->Model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString expected = QStringLiteral("980.00\t备 注\n12.50\t第一行 第二行");
    EXPECT_EQ(grid->SelectedCellsText(), expected);

    QGuiApplication::clipboard()->clear();
    // Ctrl+C puts the same text on the clipboard.
    QTest::keyClick(grid->View(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);

    QMenu* menu = grid->findChild<QMenu*>(QStringLiteral("mnuGrid"));
    ASSERT_NE(menu, nullptr);
    // The menu then holds copy, a separator and the new action, in that order.
    QAction* edit = grid->AddRowAction(QStringLiteral("actEdit"), QStringLiteral("修改"));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->objectName(), QStringLiteral("actCopy"));
    EXPECT_EQ(actions[0]->text(), QStringLiteral("复制"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2], edit);
    QGuiApplication::clipboard()->clear();
    actions[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);

    QWidget* viewport = grid->View()->viewport();
    const QPoint onRow = grid->View()->visualRect(grid->Model()->index(1, 1)).center();
    // A context menu event over a row's cell opens the grid menu.
    QContextMenuEvent event(QContextMenuEvent::Mouse, onRow, viewport->mapToGlobal(onRow));
    QApplication::sendEvent(viewport, &event);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
}

TEST(GridTest, FitsColumnsToHeaderSampledRowsAndFooterUpToAMaximum) {
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    const QString name = QStringLiteral("杭州市西湖区文三路商户");
    const QString farName = QStringLiteral("杭州市西湖区文三路一二三四五六七八九十号商户");
    grid->BeginUpdate();
    for (int i = 0; i < 1000; ++i) {
        const int r = grid->AppendRow();
        grid->SetValue(r, 0, i == 0 ? name : QStringLiteral("甲"));
        grid->SetValue(r, 1, 1.0);
        // Row 0's memo is 200 characters long, which is wider than the fitted width may grow.
        grid->SetValue(r, 2, QString(i == 0 ? 200 : 1, u'址'));
    }
    // Far beyond the sampled rows: it must not widen its column.
    grid->SetValue(999, 0, farName);
    // ... but the footer's sum under the fee column is always read whole.
    grid->SetValue(999, 1, 1e12);
    grid->EndUpdate();
    grid->FitColumnsToContents();
    const QTableView* view = grid->View();
    const int nameWidth = view->columnWidth(0);
    // The name column fits row 0's long name but not the longer name at row 999, so fitting
    // measures only a sample of the rows.
    EXPECT_GE(nameWidth, view->fontMetrics().horizontalAdvance(name));
    EXPECT_LT(nameWidth, view->fontMetrics().horizontalAdvance(farName));
    // The fee column is at least as wide as the footer sum, which includes 1e12, and as the
    // header's own size hint.
    EXPECT_GE(view->columnWidth(1), view->fontMetrics().horizontalAdvance(grid->SummaryText(1)));
    EXPECT_GE(view->columnWidth(1), view->horizontalHeader()->sectionSizeHint(1));
    // memo's 200-character text would need more room than the cap, so its width stops at
    // kMaxFittedWidth.
    EXPECT_EQ(view->columnWidth(2), app::QvGrid::kMaxFittedWidth);
}

TEST(GridTest, ClickAndDoubleClickReportTheCell) {
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    grid->resize(600, 300);
    grid->show();
    for (int i = 0; i < 3; ++i)
        grid->AppendRow();
    QSignalSpy clicks(grid.get(), &app::QvGrid::cellClicked);
    QSignalSpy doubles(grid.get(), &app::QvGrid::cellDoubleClicked);
    QTableView* view = grid->View();
    const QPoint at = view->visualRect(grid->Model()->index(2, 1)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    // A double click may send click signals as well, so only the first click is checked. The
    // double-click signal comes exactly once, for row 2.
    ASSERT_GE(clicks.count(), 1);
    EXPECT_EQ(clicks.first().at(0).toInt(), 2);
    EXPECT_EQ(clicks.first().at(1).toInt(), 1);
    ASSERT_EQ(doubles.count(), 1);
    EXPECT_EQ(doubles.first().at(0).toInt(), 2);
}

// Dark pixels in a rectangle of an image.
int DarkPixels(const QImage& image, const QRect& area) {
    // Counts the pixels with a gray level below 90, both edges of the rectangle included.
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 90) ++dark;
        }
    }
    return dark;
}

TEST(RowNumberPainterTest, NumbersFromOneBoldArrowOnTheFocusedRow) {
    // For the rect at (1,26) of size 43x23, the arrow sits at (37,30), which is 36 right of and 4
    // below the rect's top-left corner.
    EXPECT_EQ(app::RowArrowPosition(QRect(1, 26, 43, 23)), QPoint(37, 30));

    QWidget host;
    QImage normal(45, 25, QImage::Format_RGB32);
    QImage focused(45, 25, QImage::Format_RGB32);
    for (auto [image, selected] : {std::pair{&normal, false}, std::pair{&focused, true}}) {
        image->fill(Qt::white);
        QPainter painter(image);
        bool done = false;
        // The cell is row 0, painted once unselected and once selected into separate images.
        app::IndicatorCell cell{app::IndicatorCell::Kind::kRow, QRect(0, 0, 45, 25), 0, selected};
        app::p_cxGridRowNo(&host, painter, cell, done);
        // For a row cell the painter sets done, reporting that it drew the cell.
        EXPECT_TRUE(done);
    }
    const QPoint arrow = app::RowArrowPosition(QRect(1, 1, 43, 23));
    // The arrow check uses a 6x13 area from the arrow position. The unselected image has no dark
    // pixels there, while the focused one has more than 10.
    const QRect arrowArea(arrow.x(), arrow.y(), 6, 13);
    EXPECT_EQ(DarkPixels(normal, arrowArea), 0);
    EXPECT_GT(DarkPixels(focused, arrowArea), 10);
    // Bold numbers cover more pixels than normal ones.
    const QRect numberArea(2, 2, 30, 21);
    EXPECT_GT(DarkPixels(focused, numberArea), DarkPixels(normal, numberArea));

    QImage other(45, 25, QImage::Format_RGB32);
    other.fill(Qt::white);
    QPainter painter(&other);
    bool done = false;
    app::p_cxGridRowNo(&host, painter, {app::IndicatorCell::Kind::kOther, other.rect(), 0, false},
                       done);
    // For a kOther cell the painter leaves done false and draws nothing that the test needs.
    EXPECT_FALSE(done);
}

TEST(RowNumberPainterTest, GridDrawsNumbersAndMovesTheArrowWithTheFocus) {
    std::unique_ptr<app::QvGrid> grid(MakeGrid());
    grid->resize(400, 200);
    for (int i = 0; i < 3; ++i)
        grid->AppendRow();
    std::vector<std::pair<int, bool>> drawn;
    bool header = false;
    // The wrapper records each row cell drawn together with its selected flag, and notes whether a
    // header cell came through, before handing over to the row-number painter.
    grid->SetIndicatorPainter(
        [&](QWidget* sender, QPainter& canvas, const app::IndicatorCell& cell, bool& done) {
            if (cell.kind == app::IndicatorCell::Kind::kHeader) header = true;
            if (cell.kind == app::IndicatorCell::Kind::kRow)
                drawn.emplace_back(cell.row, cell.selected);
            app::p_cxGridRowNo(sender, canvas, cell, done);
        });
    grid->SetFocusedRow(1);
    (void)grid->grab();
    EXPECT_TRUE(header);
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::pair{1, true}), drawn.end());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::pair{0, false}), drawn.end());
    drawn.clear();
    grid->SetFocusedRow(2);
    (void)grid->grab();
    // After the focus moves, row 1 is drawn unselected and row 2 selected.
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::pair{1, false}), drawn.end());
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), std::pair{2, true}), drawn.end());
}

}  // namespace
