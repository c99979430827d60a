/*
 * Hands the one lazily created settings object to both C++ and QML; C++ ownership keeps the JS
 * engine from deleting it.
 */
#include "shell/frame/toast_overlay_settings.h"

#include <QJSEngine>

ToastOverlaySettings *ToastOverlaySettings::instance() {
    static auto *settings = new ToastOverlaySettings;
    return settings;
}

ToastOverlaySettings *ToastOverlaySettings::create(QQmlEngine *, QJSEngine *) {
    ToastOverlaySettings *settings = instance();
    QJSEngine::setObjectOwnership(settings, QJSEngine::CppOwnership);
    return settings;
}
