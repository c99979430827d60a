/*
 * Builds the shared panel decorations and the page-title text look. Each value is made on its
 * first request and cached in an optional member, so later calls return that same value even after
 * the width factor changes. panel() is the one recipe for all three panels: gradient and shadow
 * colours are fixed, radii and blur are in dp units, and flags choose the corners and the border.
 * resetForTest() empties the caches, so the next call recomputes with whatever width Units holds
 * then.
 */
#include "shell/style/app_style.h"

#include "shell/frame/units.h"
#include "shell/style/view_shortcuts.h"

#include <QJSEngine>

AppStyle *AppStyle::instance() {
    // Allocated on the first call and never deleted; C++ callers and the QML singleton share this
    // one object.
    static auto *style = new AppStyle;
    return style;
}

AppStyle *AppStyle::create(QQmlEngine *, QJSEngine *) {
    AppStyle *style = instance();
    // C++ ownership keeps the QML engine from deleting the shared instance it was handed.
    QJSEngine::setObjectOwnership(style, QJSEngine::CppOwnership);
    return style;
}

BoxDecoration AppStyle::panel(bool topLeft, bool topRight, bool bottomLeft, bool bottomRight,
                              bool border) {
    const Units *units = Units::instance();
    // At window width 375 this gives 16; at width 750 it gives 32.
    const qreal radius = units->dp(32);
    BoxDecoration d;
    d.gradientTop = QColor(0x34, 0x39, 0x55);
    d.gradientBottom = QColor(0x1D, 0x24, 0x3A);
    d.shadowColor = ViewShortcuts::applyOpacity(Qt::black, 0.25);
    // The shadow's offset is in logical pixels; only its blur follows the width.
    d.shadowOffsetX = 0;
    d.shadowOffsetY = 6;
    // dp(18) gives 9 at width 375.
    d.shadowBlur = units->dp(18);
    d.radiusTopLeft = topLeft ? radius : 0;
    d.radiusTopRight = topRight ? radius : 0;
    d.radiusBottomLeft = bottomLeft ? radius : 0;
    d.radiusBottomRight = bottomRight ? radius : 0;
    if (border) {
        d.borderColor = ViewShortcuts::applyOpacity(Qt::white, 0.06);
        // Border width follows the width too: dp(2) gives 1 at width 375.
        d.borderWidth = units->dp(2);
    }
    return d;
}

BoxDecoration AppStyle::indexTintBg() {
    // Made on first use: first called at width 375, the radius is 16, and it stays 16 after a
    // resize to 750.
    if (!m_indexTintBg) {
        m_indexTintBg = panel(true, true, true, true, true);
    }
    return *m_indexTintBg;
}

BoxDecoration AppStyle::indexDrawerBg() {
    if (!m_indexDrawerBg) {
        m_indexDrawerBg = panel(false, true, false, true, true);
    }
    return *m_indexDrawerBg;
}

BoxDecoration AppStyle::indexListBg() {
    if (!m_indexListBg) {
        m_indexListBg = panel(true, true, false, false, false);
    }
    return *m_indexListBg;
}

TextLook AppStyle::appTitleTextStyle() {
    if (!m_appTitleTextStyle) {
        // sp(32) gives 16 at width 375; weight 400 is the normal weight on the 100 to 900 scale.
        m_appTitleTextStyle =
            TextLook{QColor(0xF5, 0xF5, 0xF5), Units::instance()->sp(32), 400};
    }
    return *m_appTitleTextStyle;
}

void AppStyle::resetForTest() {
    m_indexTintBg.reset();
    m_indexDrawerBg.reset();
    m_indexListBg.reset();
    m_appTitleTextStyle.reset();
}
