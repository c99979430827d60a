/*
 * Maps key-value preference calls from the channel onto the shared PreferencesStore. Every call
 * must carry a map with a non-empty "key". Reads answer the stored value or null, and writes
 * answer true or a "write-failed" error carrying the store's message.
 */
#include "host/src/plugins/preferences_plugin.h"

#include "host/src/plugins/adapter_base.h"
#include "platform/preferences_store.h"

void PreferencesPlugin::registerWith(PluginRegistrar &registrar) {
    new PreferencesPlugin(registrar);
}

PreferencesPlugin::PreferencesPlugin(PluginRegistrar &registrar)
    : QObject(QCoreApplication::instance()), m_channel(openAdapterChannel(this, registrar)) {}

void PreferencesPlugin::handle(const MethodCall &call, const MethodResult &result) {
    // A non-map argument converts to an empty map, so the key is empty. The call is then rejected
    // as bad-arguments before the method name is looked at, even for unknown methods.
    const QVariantMap args = call.arguments.toMap();
    const QString key = args.value("key").toString();
    PreferencesStore &store = PreferencesStore::instance();
    const auto answer = [&](const PreferencesStore::Result &written) {
        if (written.ok()) {
            result.success(true);
        } else {
            result.error("write-failed", written.error);
        }
    };
    if (key.isEmpty()) {
        result.error("bad-arguments", "a map with a non-empty \"key\" is expected");
    } else if (call.method == "getString") {
        const auto value = store.getString(key);
        // An absent value is answered as a null QVariant, which the app can tell apart from an
        // empty string.
        result.success(value ? QVariant(*value) : QVariant());
    } else if (call.method == "getStringList") {
        const auto value = store.getStringList(key);
        result.success(value ? QVariant(*value) : QVariant());
    } else if (call.method == "setString") {
        answer(store.setString(key, args.value("value").toString()));
    } else if (call.method == "setStringList") {
        answer(store.setStringList(key, args.value("value").toStringList()));
    } else if (call.method == "remove") {
        answer(store.remove(key));
    } else {
        result.notImplemented();
    }
}
