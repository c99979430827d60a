/*
 * Keeps a second start of the app from running beside the first. The constructor derives one base
 * path from a hash of the key; claim() takes a non-blocking flock on the .lock file and, holding
 * it, listens on the .socket file. A later start calls activateRunning(), which sends "activate\n"
 * and waits for "ok\n"; answer() serves such requests by emitting activationRequested(), which
 * raiseOnActivation() connects to a window. Failing to create or lock the file, or to listen, only
 * warns and lets the app run.
 */
#include "shell/startup/single_instance.h"

#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QWindow>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// Both messages are single lines ending in \n, because the reader acts only once a full line has
// arrived, and the reply is compared byte for byte.
const QByteArray kActivate = "activate\n";
const QByteArray kDone = "ok\n";
} // namespace

SingleInstance::SingleInstance(const QString &key, const QString &directory, QObject *parent)
    : QObject(parent) {
    // A short hash keeps the socket path within the length a local socket allows.
    const QByteArray digest =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    // With directory "/run/user/1000" the base is "/run/user/1000/orvanta-" plus the first 16 hex
    // digits of the SHA-1, and lockPath() and socketPath() append ".lock" and ".socket".
    m_basePath = directory + QStringLiteral("/orvanta-") + QString::fromLatin1(digest);
}

SingleInstance::~SingleInstance() {
    if (m_server) {
        m_server->close(); // removes the socket file
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

QString SingleInstance::defaultKey() {
    return QDir(Paths::applicationSupportDirectory()).absolutePath();
}

QString SingleInstance::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

bool SingleInstance::claim() {
    QDir().mkpath(QFileInfo(lockPath()).absolutePath());
    // Close-on-exec: a helper program started later must not inherit the lock and keep it.
    m_lockFd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0) {
        qWarning("cannot create %s (%s); starting without the single-instance guard",
                 qUtf8Printable(lockPath()), std::strerror(errno));
        return true;
    }
    int locked;
    // flock can be interrupted by a signal before it decides; EINTR is retried so that only a held
    // lock or a real failure reaches the checks below.
    do {
        locked = ::flock(m_lockFd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int error = errno;
        ::close(m_lockFd);
        m_lockFd = -1;
        // EWOULDBLOCK from a non-blocking flock means another process holds the lock, so another
        // instance runs.
        if (error == EWOULDBLOCK) {
            return false;
        }
        qWarning("cannot lock %s (%s); starting without the single-instance guard",
                 qUtf8Printable(lockPath()), std::strerror(error));
        return true;
    }
    // Holding the lock, any socket file there is a crashed instance's.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    // Limits the socket to the current user, so starts by other users cannot connect to it.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        qWarning("cannot listen on %s (%s); a later start will not find this window",
                 qUtf8Printable(socketPath()), qUtf8Printable(m_server->errorString()));
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
    return true;
}

void SingleInstance::answer() {
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A request may arrive in pieces; without a full line the handler waits for the next
            // readyRead.
            if (!socket->canReadLine()) {
                return;
            }
            if (socket->readLine() == kActivate) {
                emit activationRequested();
                socket->write(kDone);
                socket->flush();
            }
            // Any line, matched or not, ends the connection, and the disconnected signal then
            // deletes the socket.
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::activateRunning(std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    // The running instance may hold the lock a moment before it listens: try until the deadline.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // remainingTime() can reach 0, and qMax keeps each wait at least 1 ms; a failed connect,
        // such as to an instance not yet listening, sleeps 50 ms and retries with a new socket.
        if (!socket.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
            QThread::msleep(50);
            continue;
        }
        socket.write(kActivate);
        if (!socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
            continue;
        }
        QByteArray reply;
        while (!reply.contains('\n') &&
               socket.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
            reply += socket.readAll();
        }
        reply += socket.readAll();
        if (reply == kDone) {
            return true;
        }
    }
    return false;
}

void SingleInstance::raiseOnActivation(QWindow *window) {
    if (!window) {
        return;
    }
    connect(this, &SingleInstance::activationRequested, window, [window] {
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->requestActivate();
    });
}
