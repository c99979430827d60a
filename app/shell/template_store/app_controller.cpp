/*
 * Follows connectivity: each change starts onConnectivity as a background task. That task updates
 * networkAvailable and, while the store is not ready, initialises the store and then starts a node
 * reload. The store and NodeController are looked up in the registry on each report, so both must
 * be registered before the first one.
 */
#include "shell/template_store/app_controller.h"

#include "platform/background_task.h"
#include "platform/connectivity.h"
#include "platform/custom_debug_print.h"
#include "platform/service_registry.h"
#include "shell/template_store/node_controller.h"
#include "shell/template_store/storage_service.h"

#include <QPointer>

AppController::AppController(ServiceRegistry &registry, QObject *parent)
    : QObject(parent), m_registry(registry) {}

AppController::~AppController() = default;

// Guarded so that a second call creates no second watcher and does not double every report.
void AppController::_registerNetworkSubscription() {
    if (m_connectivity) {
        return;
    }
    m_connectivity = std::make_unique<Connectivity>();
    connect(m_connectivity.get(), &Connectivity::changed, this, [this] {
        BackgroundTask::start(onConnectivity(m_connectivity->status()),
                              QStringLiteral("connectivity handler"));
    });
}

void AppController::setNetworkAvailable(bool available) {
    if (available != m_networkAvailable) {
        m_networkAvailable = available;
        emit networkAvailableChanged();
    }
}

// status is taken by value, so the coroutine frame keeps its own copy while suspended.
QCoro::Task<void> AppController::onConnectivity(QString status) {
    if (status == u"none") {
        setNetworkAvailable(false);
        customDebugPrint(QStringLiteral("network:none(") + status + u')');
        co_return;
    }
    setNetworkAvailable(true);
    customDebugPrint(QStringLiteral("network:") + status);
    auto store = m_registry.find<StorageService>();
    if (store->isReady()) {
        co_return;
    }
    // An error here ends this run (logged by the caller); isReady stays false for the next one.
    co_await store->initialize();
    auto nodes = m_registry.find<NodeController>();
    // Started even when initialize left the store not ready. The reload's getNodes() then finds no
    // template and tries the download again.
    BackgroundTask::start(nodes->initialize(), QStringLiteral("NodeController"));
}
