/*
 * Keeps a grid's column order, dragged widths and last sort in the state store, under keys
 * Grids/<key>/<item>. RememberGridColumns restores order and widths first and arms a one-shot sort
 * restore. Then it enables moving and connects the header's resize, move and sort-indicator
 * signals to save again. Columns are stored by name, and names the grid lacks are skipped on
 * restore.
 */
#include "app/grid_state.h"

#include <QHeaderView>
#include <QStringList>
#include <QTableView>
#include <memory>

#include "app/grid.h"
#include "app/state_store.h"

namespace app {
namespace {

QString Key(const QString& grid, const char* item) {
    return QStringLiteral("Grids/%1/%2").arg(grid, QLatin1String(item));
}

// Walks the header in visual order, so Order lists every column left to right, hidden ones
// included. Widths holds name=size only for columns that are kept, shown and interactively sized.
void Save(const QvGrid& grid, const QString& key) {
    const QHeaderView* header = grid.View()->horizontalHeader();
    QStringList widths;
    QStringList order;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        order.push_back(grid.Column(column).name);
        if (grid.ColumnWidthKept(column) && !header->isSectionHidden(column) &&
            header->sectionResizeMode(column) == QHeaderView::Interactive) {
            widths.push_back(QStringLiteral("%1=%2")
                                 .arg(grid.Column(column).name)
                                 .arg(header->sectionSize(column)));
        }
    }
    State().setValue(Key(key, "Widths"), widths);
    State().setValue(Key(key, "Order"), order);
}

void SaveSort(const QvGrid& grid, const QString& key, int column, Qt::SortOrder order) {
    // A fill takes the sort away; what the user clicked last is kept.
    if (column < 0 || column >= grid.ColumnCount()) return;
    State().setValue(Key(key, "SortColumn"), grid.Column(column).name);
    State().setValue(Key(key, "SortDescending"), order == Qt::DescendingOrder);
}

void RestoreLayout(QvGrid& grid, const QString& key) {
    QHeaderView* header = grid.View()->horizontalHeader();
    const QStringList order = State().value(Key(key, "Order")).toStringList();
    int visual = 0;
    for (const QString& name : order) {
        const int column = grid.ColumnIndex(name);
        if (column < 0) continue;
        // Each found name takes the next visual slot, so Order a,c over columns a,b,c gives a,c,b:
        // unnamed columns follow the named ones in their old order.
        header->moveSection(header->visualIndex(column), visual++);
    }
    for (const QString& item : State().value(Key(key, "Widths")).toStringList()) {
        // An item without '=' gives -1, and an empty name gives 0; the equals > 0 test below
        // rejects both.
        const qsizetype equals = item.lastIndexOf(u'=');
        bool ok = false;
        const int width = item.mid(equals + 1).toInt(&ok);
        const int column = grid.ColumnIndex(item.left(equals));
        // A width below the header's minimum or above 4000 is dropped. A valid one goes through
        // KeepColumnWidth, so fitting leaves it alone.
        if (equals > 0 && ok && column >= 0 && width >= header->minimumSectionSize() &&
            width <= 4000)
            grid.KeepColumnWidth(column, width);
    }
}

void RestoreSortOnFirstFill(QvGrid& grid, const QString& key) {
    const int column = grid.ColumnIndex(State().value(Key(key, "SortColumn")).toString());
    if (column < 0) return;
    const Qt::SortOrder order = State().value(Key(key, "SortDescending")).toBool()
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    // The lambda holds its own connection in a shared pointer so it can disconnect itself. It
    // skips resets with no rows or inside a batch, then sorts once.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(grid.Model(), &QAbstractItemModel::modelReset, &grid,
                                   [&grid, column, order, connection] {
                                       if (grid.RowCount() == 0 || grid.Model()->InUpdate()) return;
                                       QObject::disconnect(*connection);
                                       grid.SortByColumn(column, order);
                                   });
}

}  // namespace

void RememberGridColumns(QvGrid& grid, const QString& key) {
    RestoreLayout(grid, key);
    RestoreSortOnFirstFill(grid, key);
    QHeaderView* header = grid.View()->horizontalHeader();
    header->setSectionsMovable(true);
    auto save = [&grid, key] { Save(grid, key); };
    QObject::connect(header, &QHeaderView::sectionResized, &grid, save);
    QObject::connect(header, &QHeaderView::sectionMoved, &grid, save);
    QObject::connect(
        header, &QHeaderView::sortIndicatorChanged, &grid,
        [&grid, key](int column, Qt::SortOrder order) { SaveSort(grid, key, column, order); });
}

}  // namespace app
