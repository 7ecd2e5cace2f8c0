#pragma once

// The row-number painter every grid routes its indicator column to: a "序" header and 1-based
// row numbers drawn as header buttons, the focused row in bold with the row arrow.

#include <QPainter>
#include <QRect>
#include <QWidget>
#include <functional>

namespace app {

struct IndicatorCell {
    enum class Kind { kHeader, kRow, kOther };
    Kind kind = Kind::kOther;
    QRect bounds;           // the whole cell, in the painter's coordinates
    int row = -1;           // index of the row in the view, for kRow
    bool selected = false;  // the focused row
};

// Draws cell when it is the indicator header or a row cell and sets done; other cells are left
// alone (done keeps its value). sender is the grid's view, whose style draws the buttons.
void p_cxGridRowNo(QWidget* sender, QPainter& canvas, const IndicatorCell& cell, bool& done);

// Where the row arrow goes inside a row cell whose text rectangle is r: twice r's left edge
// plus 35, and r's top edge plus 4.
QPoint RowArrowPosition(const QRect& r);

using IndicatorPainter = std::function<void(QWidget*, QPainter&, const IndicatorCell&, bool&)>;

}  // namespace app
