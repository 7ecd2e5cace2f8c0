#include "app/row_number_painter.h"

#include <QPolygon>
#include <QStyle>
#include <QStyleOptionHeader>

namespace app {
namespace {

void DrawHeaderButton(QWidget* sender, QPainter& canvas, const QRect& bounds, const QString& text) {
    QStyleOptionHeader option;
    if (sender) option.initFrom(sender);
    option.rect = bounds;
    option.state = QStyle::State_Enabled | QStyle::State_Raised;
    option.position = QStyleOptionHeader::OnlyOneSection;
    QStyle* style = sender ? sender->style() : nullptr;
    if (style) {
        style->drawControl(QStyle::CE_HeaderSection, &option, &canvas, sender);
    } else {
        canvas.fillRect(bounds, canvas.brush());
    }
    canvas.save();
    canvas.setPen(sender ? sender->palette().color(QPalette::ButtonText) : canvas.pen().color());
    canvas.drawText(bounds.adjusted(1, 1, -1, -1), Qt::AlignCenter, text);
    canvas.restore();
}

// The standard row indicator: a small solid triangle pointing right.
void DrawRowArrow(QPainter& canvas, QPoint at, const QColor& colour) {
    QPolygon arrow;
    arrow << QPoint(at.x(), at.y() + 3) << QPoint(at.x() + 4, at.y() + 7)
          << QPoint(at.x(), at.y() + 11);
    canvas.save();
    canvas.setPen(colour);
    canvas.setBrush(colour);
    canvas.drawPolygon(arrow);
    canvas.restore();
}

}  // namespace

QPoint RowArrowPosition(const QRect& r) {
    // x = left + right - width + 35 and y = (top + bottom - height) / 2 + 4, right and bottom
    // taken as exclusive edges.
    const int right = r.left() + r.width();
    const int bottom = r.top() + r.height();
    return {r.left() + right - r.width() + 35, (r.top() + bottom - r.height()) / 2 + 4};
}

void p_cxGridRowNo(QWidget* sender, QPainter& canvas, const IndicatorCell& cell, bool& done) {
    switch (cell.kind) {
        case IndicatorCell::Kind::kHeader:
            DrawHeaderButton(sender, canvas, cell.bounds, QStringLiteral("序"));
            done = true;
            break;
        case IndicatorCell::Kind::kRow: {
            const QRect textRect = cell.bounds.adjusted(1, 1, -1, -1);
            QFont font = canvas.font();
            font.setBold(cell.selected);
            canvas.setFont(font);
            DrawHeaderButton(sender, canvas, cell.bounds, QString::number(cell.row + 1));
            done = true;
            if (cell.selected) {
                QColor colour =
                    sender ? sender->palette().color(QPalette::ButtonText) : QColor(Qt::black);
                DrawRowArrow(canvas, RowArrowPosition(textRect), colour);
            }
            break;
        }
        case IndicatorCell::Kind::kOther:
            break;
    }
}

}  // namespace app
