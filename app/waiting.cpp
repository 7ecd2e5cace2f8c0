#include "app/waiting.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>
#include <stdexcept>

#include "app/main_window.h"
#include "app/operation.h"

// The resources live in this static library; they are registered by hand.
static void InitAppResources() {
    Q_INIT_RESOURCE(app);
}

namespace app {
namespace {

// The animation's size at scale 1.0; its frames hold four times as many pixels each way.
const QSize kAnimationSize(64, 64);

// The window that waits: a modal window when one is open, else the main window.
QWidget* WaitingWindow() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (!modal->inherits("QMessageBox")) return modal;
    }
    return frmMain();
}

}  // namespace

TfrmWaiting*& frmWaiting() {
    static TfrmWaiting* window = nullptr;
    return window;
}

TfrmWaitingBackGround*& frmWaitingBackGround() {
    static TfrmWaitingBackGround* window = nullptr;
    return window;
}

TfrmWaiting::TfrmWaiting(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmWaiting"));
    InitAppResources();
    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    timer1_->setInterval(1000);
    connect(timer1_, &QTimer::timeout, this, &TfrmWaiting::Timer1Timer);
    timeOut_ = 600;
    setVisible(false);

    QPalette p = palette();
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
    // As wide as the animation, wider for a longer hint (正在保存，完成后关闭…).
    lblHint_->setMinimumSize(106, 25);
    lblHint_->setAlignment(Qt::AlignCenter);
    // White on the dark box, also inside a window whose style sheet would make it dark.
    lblHint_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    btnCancel_ = new QPushButton(QStringLiteral("取消"), this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    btnCancel_->setMinimumSize(80, 26);
    btnCancel_->setFocusPolicy(Qt::NoFocus);
    btnCancel_->setVisible(false);
    layout->addWidget(image1_);
    layout->addWidget(lblHint_);
    layout->addWidget(btnCancel_, 0, Qt::AlignHCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(btnCancel_, &QPushButton::clicked, this, &TfrmWaiting::cancelClicked);

    movie_ = new QMovie(QStringLiteral(":/loadingif"), QByteArray("gif"), this);
    if (!movie_->isValid() || movie_->frameCount() < 1) {
        throw std::runtime_error("the waiting animation \"loadingif\" cannot be read");
    }
    connect(movie_, &QMovie::frameChanged, this, [this] { ShowFrame(); });
    movie_->jumpToFrame(0);
}

void TfrmWaiting::ShowFrame() {
    image1_->setPixmap(WaitingFrame(movie_->currentImage(), image1_->devicePixelRatioF()));
}

void TfrmWaiting::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    movie_->start();
}

void TfrmWaiting::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden spinner has nothing to turn.
    movie_->stop();
}

TfrmWaiting::~TfrmWaiting() {
    if (frmWaiting() == this) frmWaiting() = nullptr;
}

void TfrmWaiting::RestartCount() {
    timeChg_ = 0;
    timer1_->start();
}

void TfrmWaiting::SetHint(const QString& hint) {
    if (lblHint_->text() != hint) {
        lblHint_->setText(hint);
        adjustSize();
        if (auto* cover = frmWaitingBackGround(); cover && cover->Covered() && isVisible())
            PlaceOn(cover->Covered());
    }
    emit hintChanged(hint);
}

void TfrmWaiting::Timer1Timer() {
    ++timeChg_;
    // Forgotten covers go after ten minutes; one over work still running stays.
    if (timeChg_ >= timeOut_ && !Operation::Current()) {
        timer1_->stop();
        HideWaiting();
        timeChg_ = 0;
    }
}

void TfrmWaiting::PlaceOn(QWidget* window) {
    // The position is reckoned from the window's outer frame, as the design places it.
    move(window->mapFromGlobal(window->frameGeometry().topLeft()) +
         WaitingPosition(window->frameGeometry().size(), size()));
}

void TfrmWaiting::OfferCancel(bool offer) {
    if (btnCancel_->isVisible() == offer) return;
    btnCancel_->setVisible(offer);
    adjustSize();
    if (auto* cover = frmWaitingBackGround(); cover && cover->Covered()) {
        PlaceOn(cover->Covered());
    }
}

void TfrmWaiting::paintEvent(QPaintEvent*) {
    // Black at 100/255 as the design's alpha-blended window, drawn here so that no
    // compositor is needed.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(box, QColor(0, 0, 0, 200));
}

TfrmWaitingBackGround::TfrmWaitingBackGround(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmWaitingBackGround"));
    setVisible(false);
}

TfrmWaitingBackGround::~TfrmWaitingBackGround() {
    if (frmWaitingBackGround() == this) {
        frmWaitingBackGround() = nullptr;
    }
}

void TfrmWaitingBackGround::CoverWindow(QWidget* window) {
    if (covered_ == window) return;
    if (covered_) covered_->removeEventFilter(this);
    covered_ = window;
    if (window) {
        setParent(window);
        window->installEventFilter(this);
        setGeometry(window->rect());
    }
}

void TfrmWaitingBackGround::paintEvent(QPaintEvent*) {
    // Light enough to read the window through, dark enough to tell it is busy.
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 40));
}

bool TfrmWaitingBackGround::eventFilter(QObject* watched, QEvent* event) {
    if (watched == covered_ && event->type() == QEvent::Resize) {
        setGeometry(covered_->rect());
        if (TfrmWaiting* waiting = frmWaiting(); waiting && waiting->parentWidget() == covered_) {
            waiting->PlaceOn(covered_);
        }
    }
    return QWidget::eventFilter(watched, event);
}

QPixmap WaitingFrame(const QImage& frame, qreal ratio) {
    if (frame.isNull()) return {};
    const QSize pixels = (QSizeF(kAnimationSize) * ratio).toSize();
    QPixmap shown =
        QPixmap::fromImage(frame.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    shown.setDevicePixelRatio(ratio);
    return shown;
}

QPoint WaitingPosition(const QSize& mainSize, const QSize& waitingSize) {
    // Halves go to the even neighbour, as the peers round.
    const double left = (mainSize.width() - 8.0 - waitingSize.width()) / 2.0;
    const double top = (mainSize.height() - 8.0 - waitingSize.height()) / 2.0;
    return {static_cast<int>(std::nearbyint(left)), static_cast<int>(std::nearbyint(top))};
}

void ShowWaiting(const QString& hint, QWidget* on) {
    TfrmWaiting* waiting = frmWaiting();
    TfrmWaitingBackGround* cover = frmWaitingBackGround();
    if (!waiting || !cover) return;
    waiting->RestartCount();
    if (!hint.isNull()) waiting->SetHint(hint);
    QWidget* window = on ? on : WaitingWindow();
    if (!window) return;
    cover->CoverWindow(window);
    if (waiting->parentWidget() != window) waiting->setParent(window);
    waiting->adjustSize();
    waiting->PlaceOn(window);
    cover->setGeometry(window->rect());
    cover->show();
    cover->raise();
    waiting->show();
    waiting->raise();
}

void HideWaiting() {
    TfrmWaiting* waiting = frmWaiting();
    TfrmWaitingBackGround* cover = frmWaitingBackGround();
    if (waiting) {
        waiting->hide();
        waiting->OfferCancel(false);
    }
    if (cover) cover->hide();
    // Back to the main window, so that a modal window can go without taking them along.
    if (QWidget* main = frmMain(); main && cover && cover->Covered() != main) {
        cover->CoverWindow(main);
        if (waiting) waiting->setParent(main);
        cover->hide();
        if (waiting) waiting->hide();
    }
}

bool WaitingShown() {
    return frmWaitingBackGround() && frmWaitingBackGround()->isVisible();
}

void SetWaitingHint(const QString& hint) {
    if (TfrmWaiting* waiting = frmWaiting()) waiting->SetHint(hint);
}

}  // namespace app
