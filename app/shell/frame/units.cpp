/*
 * Keeps the window width behind the shared units singleton and signals changed when it moves.
 */
#include "shell/frame/units.h"

#include <QJSEngine>

Units::Units(QObject *parent) : QObject(parent) {}

Units *Units::instance() {
    static Units *units = new Units;
    return units;
}

Units *Units::create(QQmlEngine *, QJSEngine *) {
    Units *units = instance();
    QJSEngine::setObjectOwnership(units, QJSEngine::CppOwnership);
    return units;
}

void Units::setWindowWidth(qreal width) {
    // Zero, negative or fuzzily equal widths leave the factor unchanged and emit nothing.
    if (width <= 0 || qFuzzyCompare(width, m_windowWidth)) {
        return;
    }
    m_windowWidth = width;
    emit changed();
}
