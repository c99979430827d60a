/*
 * Keeps NodeController's lists in step with the store. Every readyStamp change starts initialize
 * in the background, which replaces both lists with the result of getNodes().
 */
#include "shell/template_store/node_controller.h"

#include "platform/background_task.h"
#include "shell/template_store/storage_service.h"

void NodeController::onStart(StorageService &store) {
    m_store = &store;
    connect(&store, &StorageService::readyStampChanged, this,
            [this] { BackgroundTask::start(initialize(), QStringLiteral("NodeController")); });
}

QCoro::Task<void> NodeController::initialize() {
    QPointer<NodeController> self(this);
    if (!m_store) {
        co_return;
    }
    auto [nodes, groups] = co_await m_store->getNodes();
    // The object may be gone after the suspension, so members are touched only while it still
    // exists.
    if (!self) {
        co_return;
    }
    m_proxyNodes = nodes;
    emit proxyNodesChanged();
    m_nodeGroups = groups;
    emit nodeGroupsChanged();
}
