#include "app/modal_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include "app/main_window.h"
#include "app/operation.h"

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
        // A window closes once its operation has ended (operation.h), and the caller destroys
        // it: the driver (a test) waits for that here, as the user would.
        while (window.isVisible() && Operation::Current()) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        return window.result();
    }
    return window.exec();
}

}  // namespace app
