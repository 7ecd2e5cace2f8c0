#include "app/single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocalSocket>
#include <QWidget>

#include "app/state_store.h"

namespace app {
namespace {

const QByteArray kShow = QByteArrayLiteral("show\n");

}  // namespace

QString SingleInstance::DefaultName() {
    // Per user and configuration folder: a run with a configuration of its own (a benchmark,
    // a throwaway HOME) is a console of its own. In the user's runtime folder where there is one.
    const QByteArray config =
        QCryptographicHash::hash(DefaultStateFilePath().toUtf8(), QCryptographicHash::Sha1);
    const QString name = QStringLiteral("qvreg-%1-%2")
                             .arg(::getuid())
                             .arg(QString::fromLatin1(config.toHex().left(12)));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + u'/' + name;
    return name;
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {
    // Only this user may connect; the socket lives in the user's runtime folder anyway.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains(kShow)) emit showRequested();
                peer->disconnectFromServer();
            });
        }
    });
}

bool SingleInstance::AskRunningToShow(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kShow);
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::Listen() {
    if (server_.listen(name_)) return true;
    // Another console started meanwhile.
    QLocalSocket probe;
    probe.connectToServer(name_);
    if (probe.waitForConnected(200)) return false;
    // Left behind by a console that did not end cleanly: nobody answers on it.
    QLocalServer::removeServer(name_);
    return server_.listen(name_);
}

void BringToFront(QWidget* window) {
    if (!window) return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace app
