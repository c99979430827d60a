#pragma once

#include "platform/plugin_registrar.h"

#include <QStringList>

#include <memory>
#include <vector>

/// Hands out one registrar per plug-in name, all sharing the registry's messenger, and
/// remembers the order in which plug-ins asked for them.
class PluginRegistry {
  public:
    explicit PluginRegistry(BinaryMessenger *messenger = BinaryMessenger::instance());

    /// The registrar for pluginName, created on first request. Asking twice for the same
    /// name is a host mistake: it is logged and the first registrar is returned.
    PluginRegistrar &registrarForPlugin(const QString &pluginName);

    bool hasPlugin(const QString &pluginName) const;
    /// Plug-in names in the order their registrars were first requested.
    QStringList pluginNames() const;
    BinaryMessenger *messenger() const { return m_messenger; }

  private:
    BinaryMessenger *m_messenger;
    std::vector<std::unique_ptr<PluginRegistrar>> m_registrars;
};
