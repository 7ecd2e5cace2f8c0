/*
 * Backs a table view with GridModel, a flat store of QVariant cells plus order_, which maps each
 * shown row to a stored row, so sorting rearranges that map rather than the cells. QvGrid wraps
 * the view with three additions: an indicator header and corner drawn by a pluggable painter
 * callback, a footer that draws count and sum summaries under their columns, and a copy context
 * menu. It also records which column widths the user has set. DataSetChanged refills the model
 * from a ClientDataSet between BeginUpdate and EndUpdate, so views see one reset at the end rather
 * than a signal per row. Focus changes write the focused row's source position back to the data
 * set's record number. Column sums are cached and dropped whenever values, columns or the row
 * count are set.
 */
#include "app/grid.h"

#include "app/outside_text.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "platform/client_dataset.h"

namespace app {

// The text stored in place of a currency value that could not be read. Being a string, it is shown
// as is, sorts with the lowest values and adds nothing to sums.
QString UnreadableCellText() {
    return QStringLiteral("读取失败");
}

// Currency values are stored as doubles; a field that throws EDatabaseError on read yields the
// unreadable-cell text instead of aborting the fill.
QVariant CurrencyCell(const platform::Field& field) {
    try {
        return field.AsCurrency().ToDouble();
    } catch (const platform::EDatabaseError&) {
        return UnreadableCellText();
    }
}

// Replaces the first run of number placeholders in format with value, using as many decimals as
// the run has after its point. For example, "Sum 0.00" with 3.5 gives "Sum 3.50", and "Rows: 0"
// with 12 gives "Rows: 12".
QString FormatSummary(const QString& format, double value) {
    int start = -1;
    int end = -1;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // A point or comma only belongs to the run once a 0 or # has started it, so punctuation
        // before the digits stays literal text.
        const bool numeric = c == u'0' || c == u'#' || ((c == u'.' || c == u',') && start >= 0);
        if (numeric) {
            if (start < 0) start = i;
            end = i + 1;
        } else if (start >= 0) {
            break;
        }
    }
    // With no 0 or # in it, the format is shown unchanged and the value is dropped.
    if (start < 0) return format;
    const QString run = format.mid(start, end - start);
    const int point = run.indexOf(u'.');
    // For the run "#,##0.00", the point is at 5 and the run is 8 long, so decimals = 8 - 5 - 1 =
    // 2.
    const int decimals = point < 0 ? 0 : static_cast<int>(run.size()) - point - 1;
    return format.left(start) + QString::number(value, 'f', decimals) + format.mid(end);
}

// ---- model ----

int GridModel::rowCount(const QModelIndex& parent) const {
    // Views see published_ rather than rows_, so rows appended during an update stay hidden until
    // EndUpdate publishes them.
    return parent.isValid() ? 0 : published_;
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    // Rows past rows_ return nothing; columnCount() is read here with no parent, so it is the real
    // column count.
    if (!index.isValid() || index.row() >= rows_ || index.column() >= columnCount()) return {};
    const GridColumn& column = Column(index.column());
    switch (role) {
        case Qt::DisplayRole: {
            // However the grid was filled, a cell from outside shows its controls as escapes.
            const QString text = DisplayText(index.row(), index.column());
            // Only the display text is escaped; EditRole below hands editors the raw stored value.
            return HasControls(text) ? EscapedOutsideText(text) : text;
        }
        case Qt::EditRole:
            return Value(index.row(), index.column());
        case Qt::TextAlignmentRole:
            // Currency is right-aligned like the footer's sums; every other type is left-aligned.
            if (column.type == ValueType::kCurrency)
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        default:
            return {};
    }
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only edits are accepted, and a read-only column refuses them even when a delegate offers an
    // editor.
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rows_) return false;
    if (Column(index.column()).readOnly) return false;
    SetValue(index.row(), index.column(), value);
    return true;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount()) return {};
        if (role == Qt::DisplayRole) return Column(section).caption;
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return {};
    }
    if (section < 0 || section >= rowCount()) return {};
    // Row headers number the shown rows from 1, so after a sort they still read 1, 2, 3 down the
    // view.
    if (role == Qt::DisplayRole) return section + 1;
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (!Column(index.column()).readOnly) f |= Qt::ItemIsEditable;
    return f;
}

int GridModel::AddColumn(const GridColumn& column) {
    const int index = columnCount();
    // Inside an update no insert signal is sent; EndUpdate's reset covers it.
    const bool signal = !InUpdate();
    if (signal) beginInsertColumns(QModelIndex(), index, index);
    // The store is rebuilt at the new width, copying each existing cell into the stored row it
    // had; the new column's cells start empty and order_ is left as it was, so a sort survives.
    std::vector<QVariant> cells(static_cast<size_t>(rows_) * (columns_.size() + 1));
    for (int r = 0; r < rows_; ++r) {
        for (size_t c = 0; c < columns_.size(); ++c) {
            cells[static_cast<size_t>(r) * (columns_.size() + 1) + c] =
                std::move(cells_[StoredCell(r, static_cast<int>(c))]);
        }
    }
    columns_.push_back(column);
    cells_ = std::move(cells);
    sums_.clear();
    if (signal) endInsertColumns();
    return index;
}

void GridModel::BeginUpdate() {
    ++updateDepth_;
}

void GridModel::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored rather than underflowing the depth.
    if (updateDepth_ == 0) return;
    if (--updateDepth_ > 0) return;
    // Only the outermost EndUpdate resets the views. For example, Begin, Begin, End leaves the
    // depth at 1 and publishes nothing; the second End publishes rows_.
    beginResetModel();
    published_ = rows_;
    endResetModel();
}

void GridModel::SetRowCount(int rows) {
    // Negative counts clamp to 0; the sort indicator is cleared because the row set is about to
    // change under it.
    rows = std::max(rows, 0);
    ClearSort();
    const bool signal = !InUpdate();
    if (signal) beginResetModel();
    // Rows kept by a shrink or grow are the first ones shown, so they must be stored first.
    if (rows > 0) StoreInShownOrder();
    permuted_ = false;
    rows_ = rows;
    cells_.resize(static_cast<size_t>(rows_) * columns_.size());
    order_.resize(static_cast<size_t>(rows_));
    std::iota(order_.begin(), order_.end(), 0);
    sums_.clear();
    // Inside an update published_ is left alone, so views keep the old count until EndUpdate.
    if (signal) {
        published_ = rows;
        endResetModel();
    }
}

int GridModel::AppendRow() {
    const int row = rows_;
    ClearSort();
    const bool signal = !InUpdate();
    if (signal) beginInsertRows(QModelIndex(), row, row);
    ++rows_;
    cells_.resize(static_cast<size_t>(rows_) * columns_.size());
    // Existing rows keep their current shown order; the new stored index goes to the end of
    // order_, so the row shows last.
    order_.push_back(row);
    if (signal) {
        published_ = rows_;
        endInsertRows();
    }
    return row;
}

QVariant GridModel::Value(int row, int column) const {
    if (row < 0 || row >= rows_ || column < 0 || column >= columnCount()) return {};
    return cells_[Cell(row, column)];
}

void GridModel::SetValue(int row, int column, QVariant value) {
    if (row < 0 || row >= rows_ || column < 0 || column >= columnCount()) return;
    cells_[Cell(row, column)] = std::move(value);
    sums_.clear();
    // Views are told only about rows they already know; later or in-update changes reach them
    // through EndUpdate's reset.
    if (!InUpdate() && row < published_) {
        const QModelIndex at = index(row, column);
        emit dataChanged(at, at);
    }
}

QString GridModel::DisplayText(int row, int column) const {
    const QVariant v = Value(row, column);
    // Both an invalid and a null variant show as an empty cell.
    if (!v.isValid() || v.isNull()) return {};
    // A currency number always shows two decimals (12.5 becomes "12.50"), while a string such as
    // the unreadable-cell text passes through unchanged.
    if (Column(column).type == ValueType::kCurrency && v.typeId() != QMetaType::QString)
        return QString::number(v.toDouble(), 'f', 2);
    return v.toString();
}

double GridModel::Sum(int column) const {
    if (column < 0 || column >= columnCount()) return 0.0;
    // The cache is sized lazily after each clear, with one empty slot per column.
    if (sums_.empty()) sums_.assign(columns_.size(), std::nullopt);
    auto& cached = sums_[static_cast<size_t>(column)];
    if (!cached) {
        double total = 0.0;
        // Stored order is summed, so a sort does not change the total. Rows still unpublished are
        // included, and non-numeric cells add 0.
        for (int r = 0; r < rows_; ++r)
            total += cells_[StoredCell(r, column)].toDouble();
        cached = total;
    }
    return *cached;
}

void GridModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount()) return;
    // A click during an update cannot reorder rows that views have not been shown yet.
    if (InUpdate()) {
        // The header already shows the click; take it back.
        sortColumn_ = -1;
        emit sortCleared();
        return;
    }
    const size_t n = order_.size();
    // Sorting starts from the current order, and stable_sort keeps ties where they were, so an
    // earlier sort breaks ties in the new one.
    std::vector<int> next = order_;
    auto arrange = [&](auto less) {
        if (order == Qt::AscendingOrder) {
            std::stable_sort(next.begin(), next.end(), less);
        } else {
            // Descending swaps the arguments rather than reversing the result, so equal keys still
            // keep their previous relative order.
            std::stable_sort(next.begin(), next.end(), [&](int a, int b) { return less(b, a); });
        }
    };
    // Keys are computed once per row; comparing QVariants or collating inside the sort would
    // cost seconds at 100,000 rows.
    if (Column(column).type == ValueType::kCurrency) {
        std::vector<double> keys(n);
        for (size_t r = 0; r < n; ++r) {
            bool ok = false;
            const double value = cells_[StoredCell(static_cast<int>(r), column)].toDouble(&ok);
            // Text or NaN in a currency column sorts as minus infinity: first when ascending, last
            // when descending.
            keys[r] = ok && !std::isnan(value) ? value : -std::numeric_limits<double>::infinity();
        }
        arrange([&](int a, int b) {
            return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)];
        });
    } else {
        if (!collator_) {
            // Fixed rather than the system locale: merchants' names are Chinese wherever the
            // console runs, and the order should not change with LANG.
            collator_ = std::make_unique<QCollator>(QLocale(QLocale::Chinese, QLocale::China));
            // Numeric mode compares digit runs as numbers, so "item2" sorts before "item10".
            collator_->setNumericMode(true);
        }
        std::vector<QCollatorSortKey> keys;
        keys.reserve(n);
        for (size_t r = 0; r < n; ++r) {
            keys.push_back(
                collator_->sortKey(cells_[StoredCell(static_cast<int>(r), column)].toString()));
        }
        arrange([&](int a, int b) {
            return keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]) < 0;
        });
    }

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Inverts next: next[i] is the stored row shown at i. For example, next {2,0,1} gives shownAt
    // {1,2,0}.
    std::vector<int> shownAt(n);
    for (size_t i = 0; i < n; ++i)
        shownAt[static_cast<size_t>(next[i])] = static_cast<int>(i);
    // The selection and the focused row stay on their data.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before) {
        // An old shown row maps through the old order_ to its stored row, then through shownAt to
        // its new shown row; the old order_ is therefore still needed here.
        const int stored = order_[static_cast<size_t>(i.row())];
        after << index(shownAt[static_cast<size_t>(stored)], i.column());
    }
    order_ = std::move(next);
    permuted_ = true;
    sortColumn_ = column;
    // Must run between layoutAboutToBeChanged and layoutChanged for views to keep selection and
    // current index.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void GridModel::ClearSort() {
    // Signals only when a sort was set, so the header indicator is reset once.
    if (sortColumn_ < 0) return;
    sortColumn_ = -1;
    emit sortCleared();
}

void GridModel::StoreInShownOrder() {
    // Physically moves the cells so that stored order equals shown order, then makes order_ the
    // identity; nothing is done when order_ is already the identity.
    if (!permuted_) return;
    std::vector<QVariant> cells(cells_.size());
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < columnCount(); ++c)
            cells[StoredCell(r, c)] = std::move(cells_[Cell(r, c)]);
    }
    cells_ = std::move(cells);
    std::iota(order_.begin(), order_.end(), 0);
    permuted_ = false;
}

// ---- indicator column ----

class IndicatorHeader : public QHeaderView {
public:
    explicit IndicatorHeader(QvGrid* grid) : QHeaderView(Qt::Vertical, grid), grid_(grid) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        IndicatorCell cell;
        cell.kind = IndicatorCell::Kind::kRow;
        cell.bounds = rect;
        cell.row = logicalIndex;
        // The focused row's indicator is drawn as selected; FocusChanged repaints the viewport so
        // the mark follows focus.
        cell.selected = logicalIndex == grid_->FocusedRow();
        bool done = false;
        if (grid_->IndicatorPainterFn()) {
            // The painter state is saved so the callback's pen or brush changes do not leak into
            // the default painting below.
            painter->save();
            grid_->IndicatorPainterFn()(grid_->View(), *painter, cell, done);
            painter->restore();
        }
        // The callback sets done when it has drawn the cell itself; otherwise the standard header
        // section is drawn.
        if (!done) QHeaderView::paintSection(painter, rect, logicalIndex);
    }

private:
    QvGrid* grid_;
};

namespace {

// Draws the header of the indicator column on the view's corner button.
class CornerPainter : public QObject {
public:
    // Parented to the corner button, so the filter is deleted with it.
    CornerPainter(QvGrid* grid, QAbstractButton* corner) : QObject(corner), grid_(grid) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !grid_->IndicatorPainterFn()) return false;
        auto* corner = static_cast<QWidget*>(watched);
        QPainter painter(corner);
        IndicatorCell cell;
        cell.kind = IndicatorCell::Kind::kHeader;
        cell.bounds = corner->rect();
        bool done = false;
        grid_->IndicatorPainterFn()(grid_->View(), painter, cell, done);
        // When the callback did not paint, the event is not consumed, so the button paints itself.
        return done;
    }

private:
    QvGrid* grid_;
};

}  // namespace

// ---- footer ----

class GridFooter : public QWidget {
public:
    explicit GridFooter(QvGrid* grid) : QWidget(grid), grid_(grid) {
        setFixedHeight(QvGrid::kDesignRowHeight);
        setAutoFillBackground(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QTableView* view = grid_->View();
        QHeaderView* header = view->horizontalHeader();
        // Summary cells are offset by the frame and the indicator column so they line up with the
        // table's columns.
        const int offset = view->frameWidth() + view->verticalHeader()->width();
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(0, 0, width(), 0);
        painter.setPen(palette().color(QPalette::WindowText));
        for (int i = 0; i < grid_->SummaryCount(); ++i) {
            const int column = summaryColumn(i);
            // Summaries with no column, or under a hidden column, are not drawn.
            if (column < 0 || view->isColumnHidden(column)) continue;
            // sectionViewportPosition already accounts for horizontal scrolling and moved columns,
            // which is why scrolling and section moves repaint the footer.
            QRect cell(offset + header->sectionViewportPosition(column), 1,
                       header->sectionSize(column), height() - 1);
            const bool right = grid_->Column(column).type == ValueType::kCurrency;
            // The 3-pixel inset on each side matches the padding FitColumnsToContents allows for
            // footer text.
            painter.drawText(cell.adjusted(3, 0, -3, 0),
                             Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft),
                             grid_->SummaryText(i));
        }
    }

private:
    int summaryColumn(int i) const;
    QvGrid* grid_;
};

// ---- grid ----

QvGrid::QvGrid(const QString& viewName, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view_ = new QTableView(this);
    view_->setObjectName(viewName);
    model_ = new GridModel(this);
    view_->setModel(model_);
    indicator_ = new IndicatorHeader(this);
    view_->setVerticalHeader(indicator_);
    indicator_->setSectionResizeMode(QHeaderView::Fixed);
    indicator_->setFixedWidth(45);
    view_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Double-click is not an edit trigger, so it stays free for cellDoubleClicked.
    view_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    view_->setWordWrap(false);
    // Tab leaves the grid for the window's next control; the arrows move between cells.
    view_->setTabKeyNavigation(false);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The default indicator painter; SetIndicatorPainter replaces it.
    painter_ = p_cxGridRowNo;
    // The view's corner button sits above the indicator column, so the same painter draws its
    // header there.
    if (auto* corner = view_->findChild<QAbstractButton*>()) {
        corner->installEventFilter(new CornerPainter(this, corner));
    }
    footer_ = new GridFooter(this);
    layout->addWidget(view_);
    layout->addWidget(footer_);

    QHeaderView* header = view_->horizontalHeader();
    // No column is sorted until one is clicked; the first click sorts ascending.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    view_->setSortingEnabled(true);
    // sizeHintForColumn samples at most 200 rows, which bounds the cost of fitting on large fills.
    header->setResizeContentsPrecision(200);
    // With sorting enabled, the -1 indicator reaches the model's sort as column -1, which it
    // ignores.
    connect(model_, &GridModel::sortCleared, this,
            [this] { view_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); });

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("mnuGrid"));
    QAction* copy = menu_->addAction(QStringLiteral("复制"));
    copy->setObjectName(QStringLiteral("actCopy"));
    // Shown in the menu; the view's Ctrl+C is handled by eventFilter.
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &QvGrid::CopySelection);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The menu opens only over a cell, not over empty space below the rows.
        if (view_->indexAt(at).isValid()) menu_->popup(view_->viewport()->mapToGlobal(at));
    });
    view_->installEventFilter(this);

    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) { FocusChanged(current); });
    connect(view_, &QTableView::clicked, this,
            [this](const QModelIndex& i) { emit cellClicked(i.row(), i.column()); });
    connect(view_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& i) { emit cellDoubleClicked(i.row(), i.column()); });
    auto refreshFooter = [this] { footer_->update(); };
    connect(view_->horizontalHeader(), &QHeaderView::sectionResized, footer_, refreshFooter);
    connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int) {
                // Any resize outside the grid's own sizing, such as a user dragging a header edge,
                // marks the width as kept so fitting leaves it alone.
                if (!settingWidths_ && column < ColumnCount())
                    widthKept_[static_cast<size_t>(column)] = true;
            });
    connect(view_->horizontalHeader(), &QHeaderView::sectionMoved, footer_, refreshFooter);
    connect(view_->horizontalScrollBar(), &QScrollBar::valueChanged, footer_, refreshFooter);
    connect(model_, &QAbstractItemModel::modelReset, footer_, refreshFooter);
    connect(model_, &QAbstractItemModel::rowsInserted, footer_, refreshFooter);
    connect(model_, &QAbstractItemModel::dataChanged, footer_, refreshFooter);
    FollowFont();
}

// For example, a font 20 pixels high gives max(25, 29) = 29.
int QvGrid::RowHeight() const {
    // 25 pixels at the design's font; more when the font is larger, so no text is cut.
    return std::max(kDesignRowHeight, fontMetrics().height() + 9);
}

// The indicator column is the larger of 45 and the width of "0000" plus 13; an advance of 40 gives
// 53.
void QvGrid::FollowFont() {
    const int row = RowHeight();
    indicator_->setMinimumSectionSize(row);
    indicator_->setDefaultSectionSize(row);
    view_->horizontalHeader()->setFixedHeight(row);
    footer_->setFixedHeight(row);
    // The row numbers are drawn in the indicator column: it widens with the font.
    indicator_->setFixedWidth(
        std::max(45, fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 13));
}

void QvGrid::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The base class handles the change first, so fontMetrics() already reflects the new font.
    if (event->type() == QEvent::FontChange) FollowFont();
}

int QvGrid::AddColumn(const GridColumn& column) {
    const int index = model_->AddColumn(column);
    widthKept_.push_back(false);
    // The initial width is set under settingWidths_, so it does not count as kept.
    const QScopedValueRollback sizing(settingWidths_, true);
    view_->setColumnWidth(index, column.width);
    view_->setColumnHidden(index, !column.visible);
    return index;
}

int QvGrid::ColumnIndex(const QString& name) const {
    for (int c = 0; c < ColumnCount(); ++c) {
        if (Column(c).name == name) return c;
    }
    return -1;
}

void QvGrid::SetColumnVisible(int column, bool visible) {
    if (column < 0 || column >= ColumnCount()) return;
    // The model's column record is updated too, keeping its visible flag in line with the view.
    model_->Column(column).visible = visible;
    const QScopedValueRollback sizing(settingWidths_, true);
    view_->setColumnHidden(column, !visible);
    // Footer summaries skip hidden columns, so the footer needs a repaint.
    footer_->update();
}

bool QvGrid::ColumnVisible(int column) const {
    return column >= 0 && column < ColumnCount() && !view_->isColumnHidden(column);
}

void QvGrid::SortByColumn(int column, Qt::SortOrder order) {
    // QTableView::sortByColumn would sort twice: once for the changed indicator, once more.
    QHeaderView* header = view_->horizontalHeader();
    // Setting an unchanged indicator would not sort again, so the model is sorted directly, for
    // instance to re-sort after values changed.
    if (header->sortIndicatorSection() == column && header->sortIndicatorOrder() == order) {
        model_->sort(column, order);
    } else {
        header->setSortIndicator(column, order);
    }
}

std::vector<int> QvGrid::VisibleColumns() const {
    const QHeaderView* header = view_->horizontalHeader();
    std::vector<int> columns;
    // Walks visual positions, so copies follow the column order the user sees after moving
    // sections.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (!header->isSectionHidden(column)) columns.push_back(column);
    }
    return columns;
}

void QvGrid::FitColumnsToContents() {
    QHeaderView* header = view_->horizontalHeader();
    // Public in the base class; the table's override reads at most the header's
    // resizeContentsPrecision rows.
    const QAbstractItemView* view = view_;
    // The footer's count and sums are read under their columns: they must fit too.
    std::vector<int> footerWidth(static_cast<size_t>(ColumnCount()), 0);
    // Footer text width plus 8 leaves room for the footer's 3-pixel inset on each side.
    for (int i = 0; i < SummaryCount(); ++i) {
        const int column = summaries_[static_cast<size_t>(i)].column;
        if (column < 0) continue;
        int& width = footerWidth[static_cast<size_t>(column)];
        width = std::max(width, footer_->fontMetrics().horizontalAdvance(SummaryText(i)) + 8);
    }
    const QScopedValueRollback sizing(settingWidths_, true);
    for (int column : VisibleColumns()) {
        // Widths the user set or KeepColumnWidth fixed are left untouched.
        if (ColumnWidthKept(column)) continue;
        const int wanted =
            std::max({view->sizeHintForColumn(column), header->sectionSizeHint(column),
                      footerWidth[static_cast<size_t>(column)]});
        // For example, content needing 900 pixels is capped at kMaxFittedWidth, and an empty
        // column gets at least the header's minimum section size.
        view_->setColumnWidth(column,
                              std::clamp(wanted, header->minimumSectionSize(), kMaxFittedWidth));
    }
}

void QvGrid::KeepColumnWidth(int column, int width) {
    if (column < 0 || column >= ColumnCount()) return;
    view_->setColumnWidth(column, width);
    // Marks the column kept, so later calls to FitColumnsToContents will not resize it.
    widthKept_[static_cast<size_t>(column)] = true;
}

bool QvGrid::ColumnWidthKept(int column) const {
    return column >= 0 && column < ColumnCount() && widthKept_[static_cast<size_t>(column)];
}

void QvGrid::AddSummary(const FooterSummary& summary) {
    summaries_.push_back(summary);
    footer_->update();
}

QString QvGrid::SummaryText(int summary) const {
    const FooterSummary& s = summaries_.at(static_cast<size_t>(summary));
    // A count shows the model's row count; a sum uses the cached column total. An out-of-range
    // summary index throws from at().
    const double value =
        s.kind == SummaryKind::kCount ? model_->RowCountNow() : model_->Sum(s.column);
    return FormatSummary(s.format, value);
}

int GridFooter::summaryColumn(int i) const {
    // A count is shown under its column; a sum is shown under the column it sums.
    return grid_->Summary(i).column;
}

void QvGrid::SetFooterVisible(bool visible) {
    footer_->setVisible(visible);
}

void QvGrid::BindDataSet(platform::ClientDataSet* dataSet) {
    dataSet_ = dataSet;
    DataSetChanged();
}

void QvGrid::DataSetChanged() {
    model_->BeginUpdate();
    // Clearing inside the update sends no reset yet; EndUpdate's single reset covers both the
    // clear and the refill.
    model_->SetRowCount(0);
    if (dataSet_ && dataSet_->Active()) {
        std::vector<platform::Field*> fields;
        for (int c = 0; c < ColumnCount(); ++c) {
            // Fields are looked up once by name rather than per row. A name with no field gives
            // null, and that column stays empty.
            fields.push_back(dataSet_->FindField(Column(c).fieldName.toStdString()));
        }
        for (dataSet_->First(); !dataSet_->Eof(); dataSet_->Next()) {
            const int row = model_->AppendRow();
            for (int c = 0; c < ColumnCount(); ++c) {
                platform::Field* field = fields[static_cast<size_t>(c)];
                if (!field || field->IsNull()) continue;
                if (Column(c).type == ValueType::kCurrency) {
                    model_->SetValue(row, c, CurrencyCell(*field));
                } else {
                    model_->SetValue(row, c, QString::fromStdString(field->AsString()));
                }
            }
        }
    }
    // Only the outermost EndUpdate publishes. If the caller is already inside an update, the rows
    // stay hidden until its own EndUpdate.
    model_->EndUpdate();
    // Focusing row 0 moves the data set back to its first record through FocusChanged, since the
    // fill loop left it at Eof. With no rows, the cursor stays where the loop ended.
    if (RowCount() > 0) SetFocusedRow(0);
}

int QvGrid::FocusedRow() const {
    const QModelIndex current = view_->currentIndex();
    if (current.isValid()) return current.row();
    return -1;
}

void QvGrid::SetFocusedRow(int row) {
    if (row < 0 || row >= RowCount()) return;
    int column = 0;
    // Picks the first visible column. For example, with columns 0 and 1 hidden out of 4, column 2
    // is used; if every column is hidden, the last column is used.
    while (column < ColumnCount() - 1 && view_->isColumnHidden(column))
        ++column;
    view_->setCurrentIndex(model_->index(row, column));
}

QString QvGrid::FocusedText(int column) const {
    const int row = FocusedRow();
    if (row < 0) return {};
    return DisplayText(row, column).trimmed();
}

void QvGrid::SetIndicatorPainter(IndicatorPainter painter) {
    painter_ = std::move(painter);
    indicator_->viewport()->update();
}

void QvGrid::FocusChanged(const QModelIndex& current) {
    // Sorting moves rows, not records: the record is the row's place in the fill.
    if (dataSet_ && current.isValid() && current.row() < model_->RowCountNow() &&
        dataSet_->Active()) {
        // The +1 turns the zero-based source row into the data set's record numbering.
        dataSet_->SetRecNo(model_->SourceRow(current.row()) + 1);
    }
    indicator_->viewport()->update();
}

namespace {

// A tab or line break inside a cell would split it when pasted into a spreadsheet.
QString OneLine(QString text) {
    for (QChar& c : text) {
        if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
    }
    return text;
}

}  // namespace

QString QvGrid::SelectedCellsText() const {
    // One flag per row, so overlapping selection ranges list a row once and rows come out in shown
    // order, whatever order they were selected in.
    std::vector<char> picked(static_cast<size_t>(model_->rowCount()), 0);
    for (const QItemSelectionRange& range : view_->selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r)
            picked[static_cast<size_t>(r)] = 1;
    }
    const std::vector<int> columns = VisibleColumns();
    QStringList lines;
    for (int r = 0; r < static_cast<int>(picked.size()); ++r) {
        if (!picked[static_cast<size_t>(r)]) continue;
        QStringList cells;
        // Cells are tab-separated in visible column order, and rows are joined with line breaks.
        for (int c : columns)
            cells << OneLine(DisplayText(r, c));
        lines << cells.join(u'\t');
    }
    return lines.join(u'\n');
}

void QvGrid::CopySelection() const {
    QGuiApplication::clipboard()->setText(SelectedCellsText());
}

QAction* QvGrid::AddRowAction(const QString& objectName, const QString& caption) {
    // A separator divides the built-in Copy from the owner's actions and is added only before the
    // first of them.
    if (!ownerActions_) {
        menu_->addSeparator();
        ownerActions_ = true;
    }
    QAction* action = menu_->addAction(caption);
    action->setObjectName(objectName);
    return action;
}

bool QvGrid::eventFilter(QObject* watched, QEvent* event) {
    // ShortcutOverride is caught as well, so that accepting it keeps Ctrl+C from being taken as a
    // shortcut and lets it arrive here as a KeyPress.
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    if (watched == view_ && key && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // The view's own Ctrl+C copies only the current cell.
        if (event->type() == QEvent::KeyPress) CopySelection();
        // Both events are consumed, so the copy runs once, on the KeyPress.
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace app
