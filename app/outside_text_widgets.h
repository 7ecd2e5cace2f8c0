#pragma once

// Outside text in the controls of a window. A label or a list item only shows it, so it shows
// it escaped; a box the user may save back keeps it exactly, and says beside it when it holds
// characters that cannot be seen or that turn the text around.

#include <QStyledItemDelegate>
#include <QWidget>

namespace app {

// Every label under root shows its text as plain text (the program writes no markup, so a
// name like "<b>x</b>" shows as it is written), and every line edit under root that shows
// its text gets the mark of MarkControls. Safe to call again: each control is set up once.
void GuardOutsideText(QWidget* root);

// While edit's text holds a control (see HasControls), a warning sign shows at its right end,
// its tooltip the text escaped; the text itself stays exactly as it is, to be saved as read.
// Password boxes are left alone: the tooltip would show the password.
void MarkControls(QLineEdit* edit);

// The name of the mark's action, for tests.
inline constexpr char kControlsMarkName[] = "actOutsideControls";

// Shows each item of a list escaped, leaving the item's own text exact: choosing an item in
// an editable drop-down puts the exact text in its box.
class OutsideItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale& locale) const override;
};

}  // namespace app
