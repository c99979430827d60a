#pragma once

#include "platform/plugin_registrar.h"

#include <QString>

#include <vector>

/// One native plug-in the host registers: its class name (the registry key) and its
/// class-level registration entry.
struct PluginEntry {
    QString className;
    void (*registerWith)(PluginRegistrar &registrar);
};

/// The six plug-ins in registration order: connectivity, window control, device information,
/// path lookup, system proxy, preferences.
std::vector<PluginEntry> pluginTable();
