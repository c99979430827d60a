/*
 * Keeps registrars in the order they were requested and finds them by a linear search on the
 * plug-in name.
 */
#include "platform/plugin_registry.h"

#include <algorithm>

PluginRegistry::PluginRegistry(BinaryMessenger *messenger) : m_messenger(messenger) {}

PluginRegistrar &PluginRegistry::registrarForPlugin(const QString &pluginName) {
    for (const auto &registrar : m_registrars) {
        if (registrar->pluginName() == pluginName) {
            qWarning("Plug-in %s asked for a registrar twice; reusing the first one",
                     qUtf8Printable(pluginName));
            return *registrar;
        }
    }
    // Each registrar sits behind its own unique_ptr, so references returned earlier stay valid
    // when the vector grows.
    m_registrars.push_back(std::make_unique<PluginRegistrar>(pluginName, m_messenger));
    return *m_registrars.back();
}

bool PluginRegistry::hasPlugin(const QString &pluginName) const {
    // Names match exactly, case included.
    return std::any_of(m_registrars.begin(), m_registrars.end(), [&](const auto &registrar) {
        return registrar->pluginName() == pluginName;
    });
}

QStringList PluginRegistry::pluginNames() const {
    QStringList names;
    for (const auto &registrar : m_registrars) {
        names.append(registrar->pluginName());
    }
    return names;
}
