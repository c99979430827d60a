/*
 * Holds the shared view helpers: one process-wide instance handed to QML under C++ ownership, plus
 * the static applyOpacity and awesome functions, which C++ calls directly.
 */
#include "shell/style/view_shortcuts.h"

#include <QJSEngine>

#include <algorithm>
#include <cmath>

ViewShortcuts *ViewShortcuts::instance() {
    static auto *shortcuts = new ViewShortcuts;
    return shortcuts;
}

ViewShortcuts *ViewShortcuts::create(QQmlEngine *, QJSEngine *) {
    ViewShortcuts *shortcuts = instance();
    QJSEngine::setObjectOwnership(shortcuts, QJSEngine::CppOwnership);
    return shortcuts;
}

QColor ViewShortcuts::applyOpacity(const QColor &color, qreal opacity) {
    // std::clamp would pass a NaN through unchanged, so NaN is mapped to 0 before clamping.
    const qreal clamped = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    QColor result = color.toRgb();
    // Truncated, not rounded: the panels' translucent borders and shadows depend on it.
    result.setAlpha(int(std::trunc(clamped * 255)));
    return result;
}

QString ViewShortcuts::awesome(double value) {
    QString text = QString::number(value, 'f', 2);
    // The loop stops at the point, so zeros before it survive: 10.00 gives 10., then 10.
    while (text.endsWith(u'0') && text.contains(u'.')) {
        text.chop(1);
    }
    if (text.endsWith(u'.')) {
        text.chop(1);
    }
    return text;
}
