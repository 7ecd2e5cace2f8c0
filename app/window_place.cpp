#include "app/window_place.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/state_store.h"

namespace app {
namespace {

QString GeometryKey(const QString& key) {
    return QStringLiteral("Windows/%1/Geometry").arg(key);
}
QString MaximisedKey(const QString& key) {
    return QStringLiteral("Windows/%1/Maximised").arg(key);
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
        const QRect fitted = FitOntoScreens(saved, AvailableScreens());
        window_->setGeometry(fitted);
        // A window with the window manager's frame fitted to the whole screen would have its
        // title bar off the top; maximised, the frame is the window manager's business.
        const bool shrunk = fitted.size() != saved.size();
        const bool framed = !(window_->windowFlags() & Qt::FramelessWindowHint);
        const bool maximised = State().value(MaximisedKey(key_)).toBool();
        // Maximised only for this screen: the place the user chose stays saved for a larger one.
        if (!maximised && shrunk && framed) keptPlace_ = saved;
        if (maximised || (shrunk && framed))
            window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
        return true;
    }

    void Save() {
        if (!shown_) return;
        if (keptPlace_.isValid() && window_->isMaximized()) return;
        keptPlace_ = QRect();
        SaveWindowPlace(*window_, key_);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        if (event->type() == QEvent::Show) {
            if (!shown_) Restore();
            shown_ = true;
        } else if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
            Save();
        }
        return false;
    }

private:
    QWidget* window_;
    QString key_;
    bool shown_ = false;
    QRect keptPlace_;  // saved for a larger screen; still what the user chose
};

}  // namespace

QRect FitOntoScreens(const QRect& saved, const QList<QRect>& screens) {
    if (screens.isEmpty()) return saved;
    for (const QRect& screen : screens) {
        if (screen.contains(saved)) return saved;
    }
    QRect best = screens.front();
    qint64 bestOverlap = 0;
    for (const QRect& screen : screens) {
        const QRect common = screen.intersected(saved);
        const qint64 overlap = qint64(common.width()) * common.height();
        if (overlap > bestOverlap) {
            best = screen;
            bestOverlap = overlap;
        }
    }
    QRect fitted(QPoint(), saved.size().boundedTo(best.size()));
    fitted.moveCenter(best.center());
    return fitted;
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
}

}  // namespace app
