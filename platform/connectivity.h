#pragma once

#include <QObject>
#include <QString>

/// Watches network reachability. Shortly after construction it reports the current state once
/// through changed(), then every change. Without a reachability backend (no NetworkManager, no
/// glib monitor) it reports "online" once and nothing after.
class Connectivity : public QObject {
    Q_OBJECT

  public:
    explicit Connectivity(QObject *parent = nullptr);

    bool isOnline() const;
    /// The kind of network in use: "wifi", "ethernet", "mobile", "bluetooth", "other", or
    /// "none" when offline.
    QString status() const;
    /// Name of the reachability backend in use; empty when none could be loaded.
    QString backendName() const;

  signals:
    void changed(bool online);

  private:
    void report();

    bool m_haveBackend = false;
};
