/*
 * Gives forms their keyboard behaviour and supplies small ready-made widgets. SetFieldOrder chains
 * fields in tab order, puts a KeysMoveOn filter on the single-line boxes so that Enter moves to
 * the next field, and once per run installs EnterPressesButton on the whole application so that
 * Enter presses a focused push button. BindSaveKey ties Ctrl+S to whichever save button a callback
 * returns. The Make functions, ClickPanel, LinkLabel and ButtonEdit build named, styled widgets
 * that emit clicked. PagingBar lays the page-size box and LinkLabel page links out in one row and
 * enables the links from the page shown.
 */
#include "app/widgets.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcut>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <algorithm>

#include "app/operation.h"

namespace app {
namespace {

// Only these boxes get Enter-moves-on; multi-line editors, buttons and non-editable combo boxes
// keep their own Enter.
bool IsSingleLineBox(const QWidget* widget) {
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    const auto* combo = qobject_cast<const QComboBox*>(widget);
    return combo && combo->isEditable();
}

// A widget counts only if it takes Tab focus, is enabled and would be visible once its window
// shows; a null pointer, such as a destroyed chain entry, never counts.
bool TakesTabFocus(const QWidget* widget) {
    return widget && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
           widget->isVisibleTo(widget->window());
}

// Enter in a box of the chain moves on. The key is eaten, so that a dialog never takes it for
// its default button as well. Tab leaves a date box at once: stepping through its sections
// instead traps the focus there while it shows no date.
class KeysMoveOn : public QObject {
public:
    // The chain is held as QPointer entries, so a widget destroyed later turns null instead of
    // dangling.
    KeysMoveOn(const QList<QWidget*>& chain, QObject* parent) : QObject(parent) {
        for (QWidget* widget : chain)
            chain_.append(widget);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // A spin box's keys reach the text box inside it first.
        qsizetype at = -1;
        for (auto* w = qobject_cast<QWidget*>(watched); w && at < 0; w = w->parentWidget())
            at = chain_.indexOf(w);
        // Keys of widgets outside the chain pass on untouched.
        if (at < 0) return false;
        // The keypad flag is masked off, so keypad Enter counts as plain, while Shift+Enter or
        // Ctrl+Enter does not move on.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool dateBox = qobject_cast<QDateTimeEdit*>(chain_[at].data()) != nullptr;
        if (enter && plain) return MoveFrom(at, 1);
        if (dateBox && key->key() == Qt::Key_Tab && plain) return MoveFrom(at, 1);
        // Backtab is checked without the plain test, because it normally arrives with Shift held.
        if (dateBox && key->key() == Qt::Key_Backtab) return MoveFrom(at, -1);
        return false;
    }

private:
    // Tries at most n-1 neighbours in direction, wrapping at both ends; the double modulo keeps
    // the index non-negative, e.g. n=4, at=0, direction=-1 gives ((-1)%4+4)%4 = 3. If none takes
    // focus, the focus stays where it is, but the key is still eaten.
    bool MoveFrom(qsizetype at, int direction) {
        const qsizetype n = chain_.size();
        for (qsizetype step = 1; step < n; ++step) {
            QWidget* next = chain_[((at + direction * step) % n + n) % n];
            if (TakesTabFocus(next)) {
                next->setFocus(direction > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                break;
            }
        }
        return true;
    }

    QList<QPointer<QWidget>> chain_;
};

// Enter on a focused push button presses it, as Space does; outside a dialog Qt gives Enter to
// no button at all. Eaten, so that a dialog does not press its default button as well.
class EnterPressesButton : public QObject {
protected:
    // Installed on the application, so it sees the key presses of every object; only an enabled
    // push button that has focus qualifies, and none does while an operation is in force.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled() || Operation::Current())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Auto-repeat is ignored, so holding Enter down clicks only once.
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier ||
            key->isAutoRepeat())
            return false;
        button->click();
        return true;
    }
};

}  // namespace

// An empty chain does nothing, not even installing the application-wide filter.
void SetFieldOrder(const QList<QWidget*>& chain, const QList<QWidget*>& ownEnter) {
    if (chain.isEmpty()) return;
    // Created once for the run, without a parent; if qApp does not exist yet, the install waits
    // for a later call.
    static EnterPressesButton* enterPresses = nullptr;
    if (!enterPresses && qApp) {
        enterPresses = new EnterPressesButton();
        qApp->installEventFilter(enterPresses);
    }
    // Each pair links the previous widget to the next, in chain order.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    // One filter serves the whole chain and is owned by its first widget, so it goes when that
    // widget does.
    auto* keys = new KeysMoveOn(chain, chain.front());
    for (QWidget* widget : chain) {
        // Widgets in ownEnter keep their own Enter handling, and only single-line boxes get the
        // filter; all of them still join the tab order above.
        if (!IsSingleLineBox(widget) || ownEnter.contains(widget)) continue;
        widget->installEventFilter(keys);
        // A spin box's inner line edit gets the filter too, because the keys reach it first.
        if (qobject_cast<QAbstractSpinBox*>(widget)) {
            if (auto* inner = widget->findChild<QLineEdit*>()) inner->installEventFilter(keys);
        }
    }
}

// The button is asked for at each press, so it may change; a null, hidden or disabled button is
// left alone.
void BindSaveKey(QWidget* window, std::function<QAbstractButton*()> saveButton) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), window);
    QObject::connect(shortcut, &QShortcut::activated, window, [saveButton = std::move(saveButton)] {
        QAbstractButton* button = saveButton();
        if (button && button->isVisible() && button->isEnabled()) button->click();
    });
}

QPushButton* MakeButton(const QString& name, const QString& caption, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

QLabel* MakeLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

QCheckBox* MakeCheckBox(const QString& name, const QString& caption, bool checked,
                        QWidget* parent) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}

QPushButton* MakeBarButton(const QString& name, const QString& caption, QStyle::StandardPixmap icon,
                           QWidget* parent) {
    // The icon comes from the parent's style, so parent must not be null.
    auto* button = new QPushButton(parent->style()->standardIcon(icon), caption, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setMinimumHeight(30);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; border: none; padding: 0 14px; font-size: 10pt; }"
        "QPushButton:hover { background: rgba(255,255,255,40); }"));
    return button;
}

// The colours go through the palette, and autoFillBackground makes the label paint its Window
// colour; the panel cannot be reached with Tab.
ClickPanel::ClickPanel(const QString& name, const QString& caption, const QColor& background,
                       const QColor& text, QWidget* parent)
    : QLabel(caption, parent) {
    setObjectName(name);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    setPalette(p);
}

void ClickPanel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Clicked only when the left button is released inside the panel, so dragging off it cancels
    // the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

LinkLabel::LinkLabel(const QString& name, const QString& text, bool underline, QWidget* parent)
    : QLabel(text, parent) {
    setObjectName(name);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab, pressed with Enter or Space; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    if (underline) {
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
    }
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool press = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    // Enter, Return or Space emit clicked once per press; any other key, a disabled label or an
    // auto-repeat goes on to QLabel.
    if (press && isEnabled() && !event->isAutoRepeat()) {
        emit clicked();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    // The keyboard user sees which page label Enter would press.
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // The frame is drawn around the contents rectangle, inside any margins.
    option.rect = contentsRect();
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (isEnabled() && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

void LinkLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // The pointing hand shows only while the link can be used.
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

ButtonEdit::ButtonEdit(const QString& name, const QString& buttonCaption, int buttonWidth,
                       QWidget* parent)
    : QLineEdit(parent) {
    setObjectName(name);
    // The button is a child inside the edit, placed by resizeEvent, and takes no focus, so Tab
    // skips it.
    button_ = new QPushButton(buttonCaption, this);
    button_->setObjectName(name + QStringLiteral("Button"));
    button_->setFixedWidth(buttonWidth);
    button_->setCursor(Qt::ArrowCursor);
    button_->setFocusPolicy(Qt::NoFocus);
    // The right text margin equals the button width, so text never runs under the button; the
    // minimum width below adds twelve average characters, e.g. a 30-pixel button and 7-pixel
    // characters give 114.
    setTextMargins(0, 0, buttonWidth, 0);
    // A squeezed row never pushes the box under its own button: room for a few characters
    // beside it is kept.
    setMinimumWidth(buttonWidth + fontMetrics().averageCharWidth() * 12);
    connect(button_, &QPushButton::clicked, this, &ButtonEdit::buttonClicked);
}

// Wide enough for the placeholder, the button and two characters of slack, unless the default hint
// is wider; e.g. a 100-pixel placeholder, a 30-pixel button and 7-pixel characters give 144.
QSize ButtonEdit::sizeHint() const {
    QSize hint = QLineEdit::sizeHint();
    const int wanted = fontMetrics().horizontalAdvance(placeholderText()) + button_->width() +
                       fontMetrics().averageCharWidth() * 2;
    hint.setWidth(std::max(hint.width(), wanted));
    return hint;
}

void ButtonEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    // Keeps the button flush right, inset by one pixel at the top, bottom and right: in a 200×24
    // box, a 30-pixel button sits at x 169, y 1, sized 30×22.
    button_->setGeometry(width() - button_->width() - 1, 1, button_->width(), height() - 2);
}

PagingBar::PagingBar(const QString& infix, QWidget* parent) : QWidget(parent) {
    // Every child's object name is kind + infix + rest, e.g. the infix Order gives chkOrderFy and
    // lblOrderPgHome.
    auto name = [&infix](const char* kind, const char* rest) {
        return QString::fromLatin1(kind) + infix + QString::fromLatin1(rest);
    };
    setObjectName(name("pnl", "Paging"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    chkFy_ = MakeCheckBox(name("chk", "Fy"), QStringLiteral("分页查询  每页"), true, this);
    edtPageSize_ = new QSpinBox(this);
    edtPageSize_->setObjectName(name("edt", "PageSize"));
    // From 50 to 3000 rows per page, starting at 50.
    edtPageSize_->setRange(50, 3000);
    edtPageSize_->setValue(50);
    edtPageSize_->setFixedWidth(80);
    // Its caption is split over the check box before it and the unit after it.
    edtPageSize_->setAccessibleName(QStringLiteral("每页条数"));
    lblFyInfo_ = MakeLabel(name("lbl", "FyInfo"), QStringLiteral("共：5页 100条"), this);
    lblPgHome_ = new LinkLabel(name("lbl", "PgHome"), QStringLiteral("首页"), true, this);
    lblPagePre_ = new LinkLabel(name("lbl", "PagePre"), QStringLiteral("<<"), false, this);
    lblNowPage_ = MakeLabel(name("lbl", "NowPage"), QStringLiteral("1/1"), this);
    lblNowPage_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblPageNext_ = new LinkLabel(name("lbl", "PageNext"), QStringLiteral(">>"), false, this);
    lblPageEnd_ = new LinkLabel(name("lbl", "PageEnd"), QStringLiteral("尾页"), true, this);
    row->addWidget(chkFy_);
    row->addWidget(edtPageSize_);
    row->addWidget(MakeLabel(name("lbl", "PageSizeUnit"), QStringLiteral("条"), this));
    row->addSpacing(12);
    row->addWidget(lblFyInfo_);
    row->addStretch(1);
    // The LinkLabel pointers are cast to QLabel so that the braced list has a single element type;
    // each label is followed by 6 pixels of space.
    for (QLabel* label :
         {static_cast<QLabel*>(lblPgHome_), static_cast<QLabel*>(lblPagePre_), lblNowPage_,
          static_cast<QLabel*>(lblPageNext_), static_cast<QLabel*>(lblPageEnd_)}) {
        row->addWidget(label);
        row->addSpacing(6);
    }
    // Page 1 of 1 leaves all four links disabled until a real count is shown.
    ShowPage(1, 1);
}

int PagingBar::PageSize() const {
    bool numeric = false;
    // Read from the box's text rather than value(); text that does not parse gives 50, the box's
    // minimum.
    const int size = edtPageSize_->cleanText().trimmed().toInt(&numeric);
    return numeric ? size : 50;
}

// Home and previous are enabled past page 1, next and end before the last page; e.g. page 2 of 5
// enables all four, page 5 of 5 only home and previous. The numbers are shown as given, without a
// range check.
void PagingBar::ShowPage(int page, int total) {
    lblNowPage_->setText(QString::number(page) + u'/' + QString::number(total));
    lblPgHome_->setEnabled(page > 1);
    lblPagePre_->setEnabled(page > 1);
    lblPageNext_->setEnabled(page < total);
    lblPageEnd_->setEnabled(page < total);
}

}  // namespace app
