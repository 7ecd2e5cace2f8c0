#pragma once

// The waiting indicator: a small animated window over a nearly invisible cover that takes the
// clicks meant for the main window while a long request runs. It hides itself ten minutes after
// it was last shown.

#include <QLabel>
#include <QMovie>
#include <QTimer>
#include <QWidget>

namespace app {

class TfrmWaiting : public QWidget {
    Q_OBJECT
public:
    // Throws std::runtime_error when the "loadingif" animation cannot be read.
    explicit TfrmWaiting(QWidget* parent = nullptr);

    QLabel* Image1() const { return image1_; }
    QLabel* lblHint() const { return lblHint_; }
    QTimer* Timer1() const { return timer1_; }
    QMovie* Animation() const { return movie_; }
    int TimeChg() const { return timeChg_; }
    int TimeOut() const { return timeOut_; }

    void RestartCount();
    void SetHint(const QString& hint);
    // One tick of Timer1.
    void Timer1Timer();

signals:
    void hintChanged(const QString& hint);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* image1_;
    QLabel* lblHint_;
    QTimer* timer1_;
    QMovie* movie_;
    int timeChg_ = 0;
    int timeOut_ = 600;
};

class TfrmWaitingBackGround : public QWidget {
    Q_OBJECT
public:
    explicit TfrmWaitingBackGround(QWidget* parent = nullptr);
};

// The two windows, created at start (see CreateWaitingWindows in main_window.h).
TfrmWaiting*& frmWaiting();
TfrmWaitingBackGround*& frmWaitingBackGround();

// Shows the indicator with hint centred on the main window, over the cover, and restarts the
// ten-minute count. The caller pumps the event queue once afterwards.
void ShowWaiting(const QString& hint);
void HideWaiting();
// Changes the hint of the indicator shown (the page being loaded).
void SetWaitingHint(const QString& hint);

// Where the indicator goes for a main window of mainSize and an indicator of waitingSize.
QPoint WaitingPosition(const QSize& mainSize, const QSize& waitingSize);

}  // namespace app
