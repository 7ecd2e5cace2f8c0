#include "app/window_place.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "app/state_store.h"

namespace app {
namespace {

QString GeometryKey(const QString& key) {
    return QStringLiteral("Windows/%1/Geometry").arg(key);
}
QString MaximisedKey(const QString& key) {
    return QStringLiteral("Windows/%1/Maximised").arg(key);
}
QString FrameKey(const QString& key) {
    return QStringLiteral("Windows/%1/Frame").arg(key);
}

// Frame margins as "left top right bottom".
QString MarginsText(const QMargins& m) {
    return QStringLiteral("%1 %2 %3 %4").arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom());
}
QMargins MarginsFromText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) return {};
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        // A frame wider than a hand is nobody's frame.
        if (!ok || values[i] < 0 || values[i] > 200) return {};
    }
    return {values[0], values[1], values[2], values[3]};
}

// The window manager's frame around window, when it has one and it is known.
QMargins FrameOf(const QWidget& window) {
    if (window.windowFlags() & Qt::FramelessWindowHint) return {};
    const QWindow* handle = window.windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

void SaveFrame(const QWidget& window, const QString& key) {
    if (const QMargins frame = FrameOf(window); !frame.isNull())
        State().setValue(FrameKey(key), MarginsText(frame));
}

QList<QRect> AvailableScreens() {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.push_back(screen->availableGeometry());
    return areas;
}

// Puts a saved place back on every show: dialogs are shown anew each time they open.
class PlaceKeeper : public QObject {
public:
    PlaceKeeper(QWidget* window, QString key)
        : QObject(window), window_(window), key_(std::move(key)) {
        window->installEventFilter(this);
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { Save(); });
    }

    // False when nothing was saved under the key.
    bool Restore() {
        const QRect saved = State().value(GeometryKey(key_)).toRect();
        if (!saved.isValid()) return false;
        // The frame the window had when it was saved stands for the one it gets now, until
        // the window manager has framed it.
        frame_ = FrameOf(*window_);
        if (frame_.isNull() && !(window_->windowFlags() & Qt::FramelessWindowHint))
            frame_ = MarginsFromText(State().value(FrameKey(key_)).toString());
        fitted_ = FitOntoScreens(saved, AvailableScreens(), frame_);
        window_->setGeometry(fitted_);
        // Fitted for this screen only: the place the user chose stays saved for a larger one.
        keptPlace_ = fitted_ != saved ? saved : QRect();
        if (State().value(MaximisedKey(key_)).toBool())
            window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
        return true;
    }

    void Save() {
        if (!shown_) return;
        // Left where it was fitted, the window keeps the place chosen for the larger screen.
        const bool maximised = window_->isMaximized();
        const QRect normal = maximised ? window_->normalGeometry() : window_->geometry();
        if (keptPlace_.isValid() && normal == fitted_) {
            State().setValue(MaximisedKey(key_), maximised);
            if (!maximised) SaveFrame(*window_, key_);
            return;
        }
        keptPlace_ = QRect();
        SaveWindowPlace(*window_, key_);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_) {
            if (event->type() == QEvent::Show) {
                if (!shown_) {
                    Restore();
                    WatchFirstExpose();
                }
                shown_ = true;
            } else if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
                Save();
            }
        } else if (watched == watchedHandle_ && event->type() == QEvent::Expose) {
            watchedHandle_->removeEventFilter(this);
            watchedHandle_.clear();
            RefitToTheRealFrame();
        }
        return false;
    }

private:
    void WatchFirstExpose() {
        if (window_->windowFlags() & Qt::FramelessWindowHint) return;
        watchedHandle_ = window_->windowHandle();
        if (watchedHandle_) watchedHandle_->installEventFilter(this);
    }

    // Once mapped, the frame is the window manager's real one: if it is larger than the one
    // reckoned with, the title bar may stick out of the screen.
    void RefitToTheRealFrame() {
        if (window_->isMaximized() || window_->isFullScreen()) return;
        const QMargins frame = FrameOf(*window_);
        if (frame == frame_) return;
        frame_ = frame;
        const QRect now = window_->geometry();
        const QRect fitted = FitOntoScreens(now, AvailableScreens(), frame);
        if (fitted == now) return;
        if (now == fitted_) fitted_ = fitted;
        window_->setGeometry(fitted);
    }

    QWidget* window_;
    QString key_;
    bool shown_ = false;
    QMargins frame_;                   // the frame reckoned with when it was placed
    QRect fitted_;                     // where it was put back
    QRect keptPlace_;                  // saved for a larger screen; still what the user chose
    QPointer<QWindow> watchedHandle_;  // until its first expose
};

}  // namespace

QRect FitOntoScreens(const QRect& saved, const QList<QRect>& screens, const QMargins& frame) {
    if (screens.isEmpty()) return saved;
    const QRect outer = saved.marginsAdded(frame);
    for (const QRect& screen : screens) {
        if (screen.contains(outer)) return saved;
    }
    QRect best = screens.front();
    qint64 bestOverlap = 0;
    for (const QRect& screen : screens) {
        const QRect common = screen.intersected(outer);
        const qint64 overlap = qint64(common.width()) * common.height();
        if (overlap > bestOverlap) {
            best = screen;
            bestOverlap = overlap;
        }
    }
    QRect fitted(QPoint(), outer.size().boundedTo(best.size()));
    fitted.moveCenter(best.center());
    return fitted.marginsRemoved(frame);
}

bool RememberWindowPlace(QWidget* window, const QString& key) {
    auto* keeper = new PlaceKeeper(window, key);
    return keeper->Restore();
}

void SaveWindowPlace(const QWidget& window, const QString& key) {
    const bool maximised = window.isMaximized();
    // The normal geometry is what un-maximising returns to.
    const QRect normal = maximised ? window.normalGeometry() : window.geometry();
    if (normal.isValid()) State().setValue(GeometryKey(key), normal);
    State().setValue(MaximisedKey(key), maximised);
    // A maximised window may lose its borders: the normal frame is the one worth keeping.
    if (!maximised) SaveFrame(window, key);
}

}  // namespace app
