#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;
class QWindow;

/// One running app per preferences store. The first start holds a lock in the user's runtime
/// directory and listens on a local socket beside it; a later start asks it to show its window
/// and leaves. The lock is a flock, which the kernel drops when its holder ends however it ends,
/// so a crashed instance blocks nothing, and the socket file it left is replaced.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    /// key: what makes two starts the same app; directory: where the lock and the socket live.
    explicit SingleInstance(const QString &key = defaultKey(),
                            const QString &directory = defaultDirectory(),
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    /// The application-support directory: starts over different stores (as tests make) run
    /// side by side.
    static QString defaultKey();
    /// The user's runtime directory.
    static QString defaultDirectory();

    /// True when no other instance runs: this one then holds the lock and answers later starts.
    /// Also true, with a warning, when the lock cannot be taken at all: the app then starts
    /// without the guard rather than not at all.
    bool claim();
    /// For a later start: asks the running instance to show its window; false when it does
    /// not answer within timeout.
    bool activateRunning(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Shows, restores and raises the window each time a later start asks.
    void raiseOnActivation(QWindow *window);

    QString lockPath() const { return m_basePath + QStringLiteral(".lock"); }
    QString socketPath() const { return m_basePath + QStringLiteral(".socket"); }

signals:
    /// A later start asked for the window.
    void activationRequested();

private:
    void answer();

    QString m_basePath;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
};
