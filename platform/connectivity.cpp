#include "platform/connectivity.h"

#include <QMetaObject>
#include <QNetworkInformation>

Connectivity::Connectivity(QObject *parent) : QObject(parent) {
    m_haveBackend =
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    if (m_haveBackend) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                &Connectivity::report, Qt::QueuedConnection);
    }
    // Queued, so whoever connects right after construction hears the first report.
    QMetaObject::invokeMethod(this, &Connectivity::report, Qt::QueuedConnection);
}

bool Connectivity::isOnline() const {
    if (!m_haveBackend) {
        return true; // Nothing can tell us otherwise; assume the network works.
    }
    // Local-only and site networks still count as a network; unknown is given the benefit
    // of the doubt like the backend-less case.
    return QNetworkInformation::instance()->reachability() !=
           QNetworkInformation::Reachability::Disconnected;
}

QString Connectivity::status() const {
    if (!isOnline()) {
        return QStringLiteral("none");
    }
    if (!m_haveBackend) {
        return QStringLiteral("other");
    }
    switch (QNetworkInformation::instance()->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi:
        return QStringLiteral("wifi");
    case QNetworkInformation::TransportMedium::Ethernet:
        return QStringLiteral("ethernet");
    case QNetworkInformation::TransportMedium::Cellular:
        return QStringLiteral("mobile");
    case QNetworkInformation::TransportMedium::Bluetooth:
        return QStringLiteral("bluetooth");
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    return QStringLiteral("other");
}

QString Connectivity::backendName() const {
    return m_haveBackend ? QNetworkInformation::instance()->backendName() : QString();
}

void Connectivity::report() {
    emit changed(isOnline());
}
