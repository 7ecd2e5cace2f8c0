#pragma once

// The waiting indicator: an animated box over a translucent cover laid over the window that
// waits. Both are child widgets of that window and paint their own translucency, so they show
// the same with or without a compositor and never sit above a message box. While the cover is
// up the operation's gate (operation.h) keeps every window's content disabled; only the box's
// 取消 answers. The
// indicator hides itself ten minutes after it was last shown, unless a request still runs.

#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace app {

class TfrmWaiting : public QWidget {
    Q_OBJECT
public:
    // Throws std::runtime_error when the "loadingif" animation cannot be read.
    explicit TfrmWaiting(QWidget* parent = nullptr);
    ~TfrmWaiting() override;

    QLabel* Image1() const { return image1_; }
    QLabel* lblHint() const { return lblHint_; }
    QPushButton* btnCancel() const { return btnCancel_; }
    QTimer* Timer1() const { return timer1_; }
    QMovie* Animation() const { return movie_; }
    int TimeChg() const { return timeChg_; }
    int TimeOut() const { return timeOut_; }

    void RestartCount();
    void SetHint(const QString& hint);
    // One tick of Timer1.
    void Timer1Timer();
    // Shows or hides 取消 under the hint.
    void OfferCancel(bool offer);
    // Centres the indicator on window, whose child it is.
    void PlaceOn(QWidget* window);

signals:
    void hintChanged(const QString& hint);
    void cancelClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowFrame();

    QLabel* image1_;
    QLabel* lblHint_;
    QPushButton* btnCancel_;
    QTimer* timer1_;
    QMovie* movie_;
    int timeChg_ = 0;
    int timeOut_ = 600;
};

// The cover: a translucent sheet over the whole window that waits.
class TfrmWaitingBackGround : public QWidget {
    Q_OBJECT
public:
    explicit TfrmWaitingBackGround(QWidget* parent = nullptr);
    ~TfrmWaitingBackGround() override;

    // The window covered now (the main window unless a modal window waits).
    QWidget* Covered() const { return covered_; }
    void CoverWindow(QWidget* window);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> covered_;
};

// The two widgets, created at start (see CreateMainWindows in main_window.h).
TfrmWaiting*& frmWaiting();
TfrmWaitingBackGround*& frmWaitingBackGround();

// Shows the indicator with hint over on, or when null over the window that waits (the active
// modal window, else the main window), and restarts the ten-minute count; a null hint keeps the
// one shown.
void ShowWaiting(const QString& hint, QWidget* on = nullptr);
void HideWaiting();
bool WaitingShown();
// Changes the hint of the indicator shown (the page being loaded).
void SetWaitingHint(const QString& hint);

// A frame of the animation as shown on a screen of ratio device pixels per pixel: scaled down
// from the larger frame to that screen's own pixels, so that it stays sharp at any scale.
QPixmap WaitingFrame(const QImage& frame, qreal ratio);

// Where the indicator goes for a window of mainSize and an indicator of waitingSize, relative
// to the window's outer top-left corner.
QPoint WaitingPosition(const QSize& mainSize, const QSize& waitingSize);

}  // namespace app
