#pragma once

// The grid every list of the program uses: a table view over one model (no widget per cell),
// fed row by row (unbound) or from a client data set (bound), with typed, hidden and read-only
// columns, a 45-pixel indicator column drawn by the row-number painter, 25-pixel rows (taller
// when the font needs it), centred
// headers, a footer of count and sum summaries, sorting by header click, a context menu with
// copy and columns fitted to their content.

#include <QAbstractTableModel>
#include <QCollator>
#include <QHeaderView>
#include <QTableView>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/row_number_painter.h"

class QAction;
class QMenu;

namespace platform {
class ClientDataSet;
class Field;
}  // namespace platform

namespace app {

enum class ValueType { kText, kCurrency };

// What a cell shows when its stored value cannot be read as the column's type (an amount
// beyond the currency range, say): a visible failure rather than a wrong number.
QString UnreadableCellText();

// A currency field's value for a grid cell: the amount, or UnreadableCellText().
QVariant CurrencyCell(const platform::Field& field);

struct GridColumn {
    QString name;     // component name, for instance "Grd_Sh_Info_user_phone"
    QString caption;  // header text
    ValueType type = ValueType::kText;
    bool readOnly = false;
    bool visible = true;
    QString fieldName;  // bound grids: the data-set field shown
    int width = 100;
};

enum class SummaryKind { kCount, kSum };

struct FooterSummary {
    SummaryKind kind = SummaryKind::kCount;
    int column = -1;  // the column summed, and under which it is shown; -1: shown nowhere
    QString format;   // "共：0条", "0.00"
};

// A number in a summary format: the run of 0 # . , in format is replaced by value with as many
// decimals as the run has after its point ("共：0条" and 120 give "共：120条").
QString FormatSummary(const QString& format, double value);

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Reorders the rows themselves (stable); currency by value, text by Chinese collation with
    // digit runs compared as numbers. Ignored inside a batch, whose rows are still arriving.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int AddColumn(const GridColumn& column);
    const GridColumn& Column(int column) const { return columns_.at(static_cast<size_t>(column)); }
    GridColumn& Column(int column) { return columns_.at(static_cast<size_t>(column)); }

    // Changes inside a batch reach the views as one reset when the outermost batch ends.
    void BeginUpdate();
    void EndUpdate();
    bool InUpdate() const { return updateDepth_ > 0; }

    // Rows held now; views see them once the batch ends (rowCount).
    int RowCountNow() const { return rows_; }
    // Both end a sort: the rows are no longer in its order.
    void SetRowCount(int rows);
    int AppendRow();
    // The row's position in the order the rows were appended, whatever sorting did since.
    int SourceRow(int row) const { return order_.at(static_cast<size_t>(row)); }
    QVariant Value(int row, int column) const;
    void SetValue(int row, int column, QVariant value);
    QString DisplayText(int row, int column) const;

    // Total of a column's values (currency and numbers; text that reads as a number counts).
    double Sum(int column) const;

signals:
    void sortCleared();

private:
    // cells_ holds rows in append order; order_ maps a shown row to its place there.
    size_t Cell(int row, int column) const {
        return StoredCell(order_[static_cast<size_t>(row)], column);
    }
    size_t StoredCell(int stored, int column) const {
        return static_cast<size_t>(stored) * columns_.size() + static_cast<size_t>(column);
    }
    void ClearSort();
    void StoreInShownOrder();

    std::vector<GridColumn> columns_;
    std::vector<QVariant> cells_;  // row-major
    std::vector<int> order_;
    bool permuted_ = false;  // order_ is not the identity
    int sortColumn_ = -1;
    std::unique_ptr<QCollator> collator_;
    int rows_ = 0;
    int published_ = 0;                                // rows the views know of
    mutable std::vector<std::optional<double>> sums_;  // per column; empty when stale
    int updateDepth_ = 0;
};

class GridFooter;
class IndicatorHeader;

class QvGrid : public QWidget {
    Q_OBJECT
public:
    // viewName names the table view (the control the handlers speak of, "Grd_Sh_Info").
    explicit QvGrid(const QString& viewName, QWidget* parent = nullptr);

    QTableView* View() const { return view_; }
    GridModel* Model() const { return model_; }

    int AddColumn(const GridColumn& column);
    int ColumnCount() const { return model_->columnCount(); }
    const GridColumn& Column(int column) const { return model_->Column(column); }
    int ColumnIndex(const QString& name) const;  // -1 when absent
    void SetColumnVisible(int column, bool visible);
    bool ColumnVisible(int column) const;
    // Sorts as a header click would, with the indicator; a new fill clears it.
    void SortByColumn(int column, Qt::SortOrder order);
    // The shown columns, left to right as the header shows them.
    std::vector<int> VisibleColumns() const;
    // Widths from the header text and up to 200 rows around the shown ones, at most
    // kMaxFittedWidth; the owner calls it once a fill has arrived.
    void FitColumnsToContents();
    static constexpr int kMaxFittedWidth = 320;
    // A width the user gave a column (by dragging its edge, or remembered from a run before):
    // fitting leaves it alone.
    void KeepColumnWidth(int column, int width);
    bool ColumnWidthKept(int column) const;

    void AddSummary(const FooterSummary& summary);
    int SummaryCount() const { return static_cast<int>(summaries_.size()); }
    const FooterSummary& Summary(int summary) const {
        return summaries_.at(static_cast<size_t>(summary));
    }
    QString SummaryText(int summary) const;
    void SetFooterVisible(bool visible);

    // Unbound data.
    int RowCount() const { return model_->RowCountNow(); }
    void SetRowCount(int rows) { model_->SetRowCount(rows); }
    int AppendRow() { return model_->AppendRow(); }
    QVariant Value(int row, int column) const { return model_->Value(row, column); }
    void SetValue(int row, int column, QVariant value) {
        model_->SetValue(row, column, std::move(value));
    }
    QString DisplayText(int row, int column) const { return model_->DisplayText(row, column); }
    void BeginUpdate() { model_->BeginUpdate(); }
    void EndUpdate() { model_->EndUpdate(); }

    // Bound data: each column shows its fieldName of dataSet. The grid copies the rows when
    // DataSetChanged is called and moves dataSet's current row with the focused row.
    void BindDataSet(platform::ClientDataSet* dataSet);
    void DataSetChanged();

    int FocusedRow() const;  // -1 without rows
    void SetFocusedRow(int row);
    // The focused row's value of a column, as text, trimmed ("" without rows).
    QString FocusedText(int column) const;

    void SetIndicatorPainter(IndicatorPainter painter);
    const IndicatorPainter& IndicatorPainterFn() const { return painter_; }

    // The selected rows top to bottom, one line each, their shown columns separated by tabs.
    QString SelectedCellsText() const;
    void CopySelection() const;
    // The right-click menu ("mnuGrid"): 复制 ("actCopy"), then the owner's actions after a
    // separator; the owner connects triggered and reads the selection or focused row.
    QMenu* ContextMenu() const { return menu_; }
    QAction* AddRowAction(const QString& objectName, const QString& caption);

    // The height of rows, the header and the footer: the design's 25 pixels, or what the font
    // needs when it is larger.
    int RowHeight() const;
    static constexpr int kDesignRowHeight = 25;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

signals:
    void cellClicked(int row, int column);
    void cellDoubleClicked(int row, int column);

private:
    void FocusChanged(const QModelIndex& current);
    void FollowFont();

    QTableView* view_;
    GridModel* model_;
    IndicatorHeader* indicator_;
    GridFooter* footer_;
    std::vector<FooterSummary> summaries_;
    IndicatorPainter painter_;
    platform::ClientDataSet* dataSet_ = nullptr;
    QMenu* menu_ = nullptr;
    bool ownerActions_ = false;
    std::vector<bool> widthKept_;
    bool settingWidths_ = false;  // the grid itself is sizing columns, not the user
};

}  // namespace app
