#pragma once

// An editable drop-down with the two list styles the merchant editor uses: fixed, where typed
// text is completed to and limited to the items, and free, where any text may be typed and
// the items are suggestions. Its text is apart from its items: refilling the list leaves the
// text as it was.

#include <QComboBox>
#include <QStringList>
#include <QValidator>

namespace merchant {

class ListComboBox : public QComboBox {
    Q_OBJECT
public:
    enum class ListStyle { kEditFixedList, kEditList };

    ListComboBox(const QString& name, QWidget* parent = nullptr);

    ListStyle listStyle() const { return style_; }
    void SetListStyle(ListStyle style);

    // Replaces the items in one update, without touching the text or reporting a change.
    void ReplaceItems(const QStringList& items);

    // Empties the text and the items, without reporting a change.
    void ClearTextAndItems();

    // At least wide enough to show sample whole.
    void FitText(const QString& sample);

    // Announces initPopup first, so that the list can be loaded before it opens; the list is
    // then as wide as its longest item.
    void showPopup() override;
    // Called from initPopup: the list is still to come, and the drop-down opens at
    // OpenHeldPopup rather than now.
    void HoldPopup();
    // Opens the drop-down held back, if it still may; initPopup is not announced again.
    void OpenHeldPopup();

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

signals:
    // The drop-down is about to open.
    void initPopup();

private:
    void OpenList();

    ListStyle style_ = ListStyle::kEditFixedList;
    bool announcing_ = false;  // inside showPopup's initPopup
    bool held_ = false;
    QValidator* itemValidator_;
    QString fitSample_;
};

}  // namespace merchant
