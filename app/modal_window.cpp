#include "app/modal_window.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/main_window.h"

namespace app {
namespace {

ModalHandler& Handler() {
    static ModalHandler handler;
    return handler;
}

}  // namespace

ModalHandler SetModalHandler(ModalHandler handler) {
    ModalHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

QPoint CentredOnMainWindow(const QSize& windowSize) {
    QRect area;
    if (frmMain()) {
        area = frmMain()->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    return area.center() - QPoint(windowSize.width() / 2, windowSize.height() / 2);
}

int ShowModal(QDialog& window) {
    window.move(CentredOnMainWindow(window.size()));
    if (Handler()) {
        // Modal without a loop of its own: the handler drives it and closes it.
        window.setWindowModality(Qt::ApplicationModal);
        window.show();
        Handler()(window);
        if (window.isVisible()) window.reject();
        return window.result();
    }
    return window.exec();
}

}  // namespace app
