/*
 * Lists every native plug-in the host registers, each as a name paired with that class's static
 * registerWith entry, in a fixed order.
 */
#include "host/src/plugin_table.h"

#include "host/src/plugins/connectivity_plugin.h"
#include "host/src/plugins/device_info_plugin.h"
#include "host/src/plugins/path_provider_plugin.h"
#include "host/src/plugins/preferences_plugin.h"
#include "host/src/plugins/window_control_plugin.h"
#include "plugin/src/vandlet_plugin.h"

// Builds a fresh vector on each call; the main-window test expects the registry's plug-in names in
// exactly this order.
std::vector<PluginEntry> pluginTable() {
    return {
        {"ConnectivityPlugin", &ConnectivityPlugin::registerWith},
        {"WindowControlPlugin", &WindowControlPlugin::registerWith},
        {"DeviceInfoPlugin", &DeviceInfoPlugin::registerWith},
        {"PathProviderPlugin", &PathProviderPlugin::registerWith},
        {"VandletPlugin", &VandletPlugin::registerWith},
        {"PreferencesPlugin", &PreferencesPlugin::registerWith},
    };
}
