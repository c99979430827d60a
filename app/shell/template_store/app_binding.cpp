/*
 * Registers the store, its node lists and the application controller in that order, each with the
 * hook that wires it to the others. It also hands this registration to the frame.
 */
#include "shell/template_store/app_binding.h"

#include "platform/service_registry.h"
#include "shell/frame/app_frame.h"
#include "shell/template_store/app_controller.h"
#include "shell/template_store/node_controller.h"
#include "shell/template_store/storage_service.h"

void AppBinding::dependencies(ServiceRegistry &registry) {
    // Registered started: each hook has run when its put() returns.
    registry.start();
    // The store goes first because the NodeController hook below looks it up at once.
    // AppController comes last; its hook starts the connectivity subscription that drives the
    // store.
    registry.put(std::make_shared<StorageService>());
    registry.put(std::make_shared<NodeController>(), [&registry](NodeController &nodes) {
        nodes.onStart(*registry.find<StorageService>());
    });
    registry.put(std::make_shared<AppController>(registry),
                 [](AppController &controller) { controller._registerNetworkSubscription(); });
}

void AppBinding::install() {
    AppFrame::instance()->setInitialBinding([] { dependencies(ServiceRegistry::instance()); });
}
