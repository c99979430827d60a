/*
 * Provides one process-wide theme object, made on the first call and kept under C++ ownership when
 * QML takes it.
 */
#include "shell/style/shortcut_theme.h"

#include <QJSEngine>

ShortcutTheme *ShortcutTheme::instance() {
    static auto *theme = new ShortcutTheme;
    return theme;
}

ShortcutTheme *ShortcutTheme::create(QQmlEngine *, QJSEngine *) {
    ShortcutTheme *theme = instance();
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}
