/*
 * Answers "architecture" on its channel with DeviceInfo's value and reports any other method as
 * not implemented. The instance is parented to the application object and is never stored
 * elsewhere.
 */
#include "host/src/plugins/device_info_plugin.h"

#include "host/src/plugins/adapter_base.h"
#include "platform/device_info.h"

void DeviceInfoPlugin::registerWith(PluginRegistrar &registrar) {
    new DeviceInfoPlugin(registrar);
}

DeviceInfoPlugin::DeviceInfoPlugin(PluginRegistrar &registrar)
    : QObject(QCoreApplication::instance()), m_channel(openAdapterChannel(this, registrar)) {}

void DeviceInfoPlugin::handle(const MethodCall &call, const MethodResult &result) {
    if (call.method == "architecture") {
        result.success(DeviceInfo::architecture());
    } else {
        result.notImplemented();
    }
}
