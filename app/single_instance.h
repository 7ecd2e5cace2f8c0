#pragma once

// One console per user: the first start listens on a local socket named after the user and
// configuration folder; a second start finds it, asks it to bring its window to the front,
// and ends.

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket of this user's console ("qvreg-<uid>-<configuration digest>").
    static QString DefaultName();

    explicit SingleInstance(QString name = DefaultName(), QObject* parent = nullptr);

    // True when a console already answers on the socket; it has been asked to show itself.
    bool AskRunningToShow(int timeoutMs = 1000);
    // Starts answering later starts; false when the socket cannot be taken (another console
    // took it meanwhile, or it cannot be made).
    bool Listen();

signals:
    // A later start asked for the window.
    void showRequested();

private:
    QString name_;
    QLocalServer server_;
};

// Brings window to the front, un-minimised (the running console, asked by a later start).
void BringToFront(QWidget* window);

}  // namespace app
