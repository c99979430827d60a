/*
 * Answers two folder lookups on its channel from Paths, one method name per folder, and reports
 * any other method as not implemented.
 */
#include "host/src/plugins/path_provider_plugin.h"

#include "host/src/plugins/adapter_base.h"
#include "platform/paths.h"

void PathProviderPlugin::registerWith(PluginRegistrar &registrar) {
    // The application instance owns the new object through its QObject parent; the returned
    // pointer is not kept.
    new PathProviderPlugin(registrar);
}

PathProviderPlugin::PathProviderPlugin(PluginRegistrar &registrar)
    : QObject(QCoreApplication::instance()), m_channel(openAdapterChannel(this, registrar)) {}

void PathProviderPlugin::handle(const MethodCall &call, const MethodResult &result) {
    if (call.method == "getApplicationSupportDirectory") {
        result.success(Paths::applicationSupportDirectory());
    } else if (call.method == "getApplicationDocumentsDirectory") {
        result.success(Paths::documentsDirectory());
    } else {
        result.notImplemented();
    }
}
