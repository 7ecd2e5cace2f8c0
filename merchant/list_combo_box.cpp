#include "merchant/list_combo_box.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QValidator>
#include <algorithm>

#include "app/outside_text.h"
#include "app/outside_text_widgets.h"

namespace merchant {
namespace {

// Accepts an item (in any letter case) and the beginnings of items while they are typed.
class ItemValidator : public QValidator {
public:
    explicit ItemValidator(QComboBox* combo) : QValidator(combo), combo_(combo) {}

    State validate(QString& input, int& /*pos*/) const override {
        if (input.isEmpty()) return Intermediate;
        State state = Invalid;
        for (int i = 0; i < combo_->count(); ++i) {
            const QString item = combo_->itemText(i);
            if (item.compare(input, Qt::CaseInsensitive) == 0) return Acceptable;
            if (item.startsWith(input, Qt::CaseInsensitive)) state = Intermediate;
        }
        return state;
    }

private:
    QComboBox* combo_;
};

}  // namespace

ListComboBox::ListComboBox(const QString& name, QWidget* parent)
    : QComboBox(parent), itemValidator_(new ItemValidator(this)) {
    setObjectName(name);
    setEditable(true);
    // Typed text never becomes an item.
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(16);
    // The lists come from the cloud: shown escaped, chosen exactly.
    setItemDelegate(new app::OutsideItemDelegate(this));
    app::MarkControls(lineEdit());
    SetListStyle(ListStyle::kEditFixedList);
}

void ListComboBox::SetListStyle(ListStyle style) {
    style_ = style;
    setValidator(style == ListStyle::kEditFixedList ? itemValidator_ : nullptr);
}

void ListComboBox::ReplaceItems(const QStringList& items) {
    const QString text = currentText();
    const QSignalBlocker quiet(this);
    setUpdatesEnabled(false);
    clear();
    addItems(items);
    // Filling an empty list makes its first item current and shows it; the text stays.
    setCurrentIndex(-1);
    setEditText(text);
    setUpdatesEnabled(true);
}

void ListComboBox::ClearTextAndItems() {
    const QSignalBlocker quiet(this);
    clear();
    setEditText(QString());
}

void ListComboBox::FitText(const QString& sample) {
    fitSample_ = sample;
    updateGeometry();
}

QSize ListComboBox::minimumSizeHint() const {
    QSize size = QComboBox::minimumSizeHint();
    if (fitSample_.isEmpty()) return size;
    // Measured with the font and style in force when the layout asks.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QSize content(fontMetrics().horizontalAdvance(fitSample_), fontMetrics().height());
    const QSize fitted = style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, this);
    size.setWidth(std::max(size.width(), fitted.width()));
    return size;
}

QSize ListComboBox::sizeHint() const {
    QSize size = QComboBox::sizeHint();
    size.setWidth(std::max(size.width(), minimumSizeHint().width()));
    return size;
}

void ListComboBox::showPopup() {
    emit initPopup();
    QAbstractItemView* list = view();
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(
            widest, list->fontMetrics().horizontalAdvance(app::EscapedOutsideText(itemText(i))));
    // Room for the item's margins, the frame and a scroll bar beside the longest name.
    const int scrollBar =
        count() > maxVisibleItems() ? list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    list->setMinimumWidth(widest + 24 +
                          2 * list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + scrollBar);
    QComboBox::showPopup();
}

}  // namespace merchant
