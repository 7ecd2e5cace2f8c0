/*
 * Sets up the controls that show outside text: labels become plain text, line edits that echo
 * normally get a hidden warning action that follows their text, and list items are escaped only
 * when drawn. A dynamic property on each widget marks it as done, so GuardOutsideText can run over
 * the same tree again without adding a second action or connection.
 */
#include "app/outside_text_widgets.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

#include "app/outside_text.h"

namespace app {
namespace {

constexpr char kGuarded[] = "qvOutsideTextGuarded";

// True the first time w is seen.
bool FirstTime(QWidget* w) {
    if (w->property(kGuarded).toBool()) return false;
    w->setProperty(kGuarded, true);
    return true;
}

}  // namespace

void MarkControls(QLineEdit* edit) {
    // A second call on the same edit returns here, so it never gets two marks or two connections.
    if (edit->echoMode() != QLineEdit::Normal || !FirstTime(edit)) return;
    auto* mark =
        new QAction(edit->style()->standardIcon(QStyle::SP_MessageBoxWarning), QString(), edit);
    mark->setObjectName(QLatin1String(kControlsMarkName));
    mark->setVisible(false);
    edit->addAction(mark, QLineEdit::TrailingPosition);
    auto show = [edit, mark] {
        const QString text = edit->text();
        const bool controls = HasControls(text);
        mark->setVisible(controls);
        mark->setToolTip(controls ? QStringLiteral("此栏含看不见的控制字符，将按原样保存：") +
                                        OutsideText(text)
                                  : QString());
    };
    // The mark is the context object, so the connection ends with it; the direct call after it
    // sets the mark for text already in the box.
    QObject::connect(edit, &QLineEdit::textChanged, mark, show);
    show();
}

void GuardOutsideText(QWidget* root) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (FirstTime(label)) label->setTextFormat(Qt::PlainText);
    }
    for (QLineEdit* edit : root->findChildren<QLineEdit*>())
        MarkControls(edit);
}

QString OutsideItemDelegate::displayText(const QVariant& value, const QLocale& locale) const {
    // Escaped before the base class turns a line break into a line separator.
    if (value.typeId() == QMetaType::QString) return EscapedOutsideText(value.toString());
    return QStyledItemDelegate::displayText(value, locale);
}

}  // namespace app
