#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

class Connectivity;
class ServiceRegistry;

/// The application controller: follows connectivity and, on the first report that names a
/// network, starts the template node store.
class AppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool networkAvailable READ networkAvailable NOTIFY networkAvailableChanged)

public:
    explicit AppController(ServiceRegistry &registry, QObject *parent = nullptr);
    ~AppController() override;

    bool networkAvailable() const { return m_networkAvailable; }

    /// Start hook: subscribes the connectivity handler for the whole run.
    void _registerNetworkSubscription();
    /// The connectivity handler for one status ("wifi", "ethernet", ..., "none").
    QCoro::Task<void> onConnectivity(QString status);

signals:
    void networkAvailableChanged();

private:
    void setNetworkAvailable(bool available);

    ServiceRegistry &m_registry;
    std::unique_ptr<Connectivity> m_connectivity;
    bool m_networkAvailable = false;
};
