/*
 * Serves fixed colours and font sizes scaled by the shared width factor. Units' changed() is
 * forwarded, so font-size bindings refresh after a resize.
 */
#include "shell/frame/app_theme.h"

#include "shell/frame/units.h"

#include <QJSEngine>

AppTheme::AppTheme(QObject *parent) : QObject(parent) {
    connect(Units::instance(), &Units::changed, this, &AppTheme::changed);
}

AppTheme *AppTheme::instance() {
    static auto *theme = new AppTheme;
    return theme;
}

AppTheme *AppTheme::create(QQmlEngine *, QJSEngine *) {
    AppTheme *theme = instance();
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

// The toolkit's standard English sizes (body 14, title 20, caption 12), scaled by width.
qreal AppTheme::bodyFontSize() const {
    // E.g. a factor of 1.5 gives a body size of 21.
    return 14 * Units::instance()->factor();
}
qreal AppTheme::titleFontSize() const {
    return 20 * Units::instance()->factor();
}
qreal AppTheme::captionFontSize() const {
    return 12 * Units::instance()->factor();
}
