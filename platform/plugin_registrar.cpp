/*
 * Holds a plug-in's name and a messenger pointer that turns null once the messenger is destroyed.
 */
#include "platform/plugin_registrar.h"

PluginRegistrar::PluginRegistrar(QString pluginName, BinaryMessenger *messenger)
    : m_pluginName(std::move(pluginName)), m_messenger(messenger) {}
