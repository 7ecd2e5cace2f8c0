#pragma once

// Small controls the screens share: plain buttons and labels named after their control, the
// blue bar's buttons, a panel that acts as a button, a label that acts as a link, a text box
// with one text button at its right edge, and the search and paging bars of the lists.

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <functional>

namespace app {

QPushButton* MakeButton(const QString& name, const QString& caption, QWidget* parent);
QLabel* MakeLabel(const QString& name, const QString& text, QWidget* parent);
QCheckBox* MakeCheckBox(const QString& name, const QString& caption, bool checked, QWidget* parent);
// A flat button in white on the blue top bar, with a standard icon.
QPushButton* MakeBarButton(const QString& name, const QString& caption, QStyle::StandardPixmap icon,
                           QWidget* parent);

// Keyboard entry. chain lists a window's controls in screen order: Tab follows it, and Enter in
// one of its single-line boxes (text, spin, date and editable picker boxes) moves on to the next
// control of it that can take the focus, wrapping round. Boxes in ownEnter keep their own Enter.
// Tab leaves a date box whole rather than section by section. Enter on a focused push button
// presses it, in every window.
void SetFieldOrder(const QList<QWidget*>& chain, const QList<QWidget*>& ownEnter = {});
// Ctrl+S anywhere in window presses the button saveButton gives when it is shown and enabled;
// it may give none.
void BindSaveKey(QWidget* window, std::function<QAbstractButton*()> saveButton);

// A coloured panel with a centred caption that reports clicks. It never takes the focus, so a
// click leaves it where the user was typing.
class ClickPanel : public QLabel {
    Q_OBJECT
public:
    ClickPanel(const QString& name, const QString& caption, const QColor& background,
               const QColor& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A label that reports clicks while enabled and looks disabled otherwise (the page labels).
// Tab reaches it while enabled; Enter or Space then acts as a click.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const QString& name, const QString& text, bool underline, QWidget* parent);

signals:
    void clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
};

// A text box with a text button inside its right edge ("查询").
class ButtonEdit : public QLineEdit {
    Q_OBJECT
public:
    ButtonEdit(const QString& name, const QString& buttonCaption, int buttonWidth,
               QWidget* parent = nullptr);
    QPushButton* Button() const { return button_; }
    // Wide enough for the placeholder beside the button, when the row has the room.
    QSize sizeHint() const override;

signals:
    void buttonClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* button_;
};

// The paging bar under a list: "分页查询  每页" [size] 条, the counters, and the page labels
// 首页 << n/total >> 尾页. Names are the merchant page's with infix after the kind prefix
// ("chk" + infix + "Fy"), so that a second list can carry its own.
class PagingBar : public QWidget {
    Q_OBJECT
public:
    PagingBar(const QString& infix, QWidget* parent);

    QCheckBox* chkFy() const { return chkFy_; }
    QSpinBox* edtPageSize() const { return edtPageSize_; }
    QLabel* lblFyInfo() const { return lblFyInfo_; }
    LinkLabel* lblPgHome() const { return lblPgHome_; }
    LinkLabel* lblPagePre() const { return lblPagePre_; }
    QLabel* lblNowPage() const { return lblNowPage_; }
    LinkLabel* lblPageNext() const { return lblPageNext_; }
    LinkLabel* lblPageEnd() const { return lblPageEnd_; }

    // The page size typed: 50 when the box is empty or holds no number.
    int PageSize() const;
    // "n/total", and the labels that cannot move shown disabled.
    void ShowPage(int page, int total);

private:
    QCheckBox* chkFy_;
    QSpinBox* edtPageSize_;
    QLabel* lblFyInfo_;
    LinkLabel* lblPgHome_;
    LinkLabel* lblPagePre_;
    QLabel* lblNowPage_;
    LinkLabel* lblPageNext_;
    LinkLabel* lblPageEnd_;
};

}  // namespace app
