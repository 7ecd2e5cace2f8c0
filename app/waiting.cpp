#include "app/waiting.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>

#include "app/main_window.h"

// The resources live in this static library; they are registered by hand.
static void InitAppResources() {
    Q_INIT_RESOURCE(app);
}

namespace app {

TfrmWaiting*& frmWaiting() {
    static TfrmWaiting* window = nullptr;
    return window;
}

TfrmWaitingBackGround*& frmWaitingBackGround() {
    static TfrmWaitingBackGround* window = nullptr;
    return window;
}

TfrmWaiting::TfrmWaiting(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmWaiting"));
    InitAppResources();
    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    timer1_->setInterval(1000);
    connect(timer1_, &QTimer::timeout, this, &TfrmWaiting::Timer1Timer);
    timeOut_ = 600;

    setWindowOpacity(100.0 / 255.0);
    setVisible(false);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 1, 6);
    layout->setSpacing(0);
    image1_ = new QLabel(this);
    image1_->setObjectName(QStringLiteral("Image1"));
    image1_->setFixedSize(106, 98);
    image1_->setAlignment(Qt::AlignCenter);
    lblHint_ = new QLabel(QStringLiteral("加载中..."), this);
    lblHint_->setObjectName(QStringLiteral("lblHint"));
    lblHint_->setFixedSize(106, 25);
    lblHint_->setAlignment(Qt::AlignCenter);
    layout->addWidget(image1_);
    layout->addWidget(lblHint_);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    movie_ = new QMovie(QStringLiteral(":/loadingif"), QByteArray("gif"), this);
    if (!movie_->isValid() || movie_->frameCount() < 1) {
        throw std::runtime_error("the waiting animation \"loadingif\" cannot be read");
    }
    image1_->setMovie(movie_);
    movie_->start();
    QApplication::processEvents();
}

void TfrmWaiting::RestartCount() {
    timeChg_ = 0;
    timer1_->start();
}

void TfrmWaiting::SetHint(const QString& hint) {
    lblHint_->setText(hint);
    emit hintChanged(hint);
}

void TfrmWaiting::Timer1Timer() {
    ++timeChg_;
    if (timeChg_ >= timeOut_) {
        timer1_->stop();
        HideWaiting();
        timeChg_ = 0;
    }
}

void TfrmWaiting::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (QScreen* s = screen()) setMaximumHeight(s->availableGeometry().height());
}

TfrmWaitingBackGround::TfrmWaitingBackGround(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("frmWaitingBackGround"));
    setWindowOpacity(1.0 / 255.0);
    setVisible(false);
}

QPoint WaitingPosition(const QSize& mainSize, const QSize& waitingSize) {
    // Halves go to the even neighbour, as the peers round.
    const double left = (mainSize.width() - 8.0 - waitingSize.width()) / 2.0;
    const double top = (mainSize.height() - 8.0 - waitingSize.height()) / 2.0;
    return {static_cast<int>(std::nearbyint(left)), static_cast<int>(std::nearbyint(top))};
}

void ShowWaiting(const QString& hint) {
    TfrmWaiting* waiting = frmWaiting();
    if (!waiting) return;
    waiting->RestartCount();
    waiting->SetHint(hint);
    waiting->adjustSize();
    QSize mainSize(800, 600);
    QPoint origin;
    if (frmMain()) {
        mainSize = frmMain()->frameGeometry().size();
        origin = frmMain()->frameGeometry().topLeft();
    }
    waiting->move(origin + WaitingPosition(mainSize, waiting->size()));
    if (TfrmWaitingBackGround* cover = frmWaitingBackGround()) {
        cover->showMaximized();
        cover->raise();
    }
    waiting->show();
    waiting->raise();
}

void HideWaiting() {
    if (TfrmWaiting* waiting = frmWaiting()) waiting->hide();
    if (TfrmWaitingBackGround* cover = frmWaitingBackGround()) cover->hide();
}

void SetWaitingHint(const QString& hint) {
    if (TfrmWaiting* waiting = frmWaiting()) waiting->SetHint(hint);
}

}  // namespace app
