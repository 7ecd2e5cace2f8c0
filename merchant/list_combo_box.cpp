#include "merchant/list_combo_box.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <QValidator>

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

void ListComboBox::showPopup() {
    emit initPopup();
    QComboBox::showPopup();
}

}  // namespace merchant
