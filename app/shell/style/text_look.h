/*
 * Declares a value type that QML reads as three constant properties. The defaulted equality
 * compares all three, and the metatype declaration lets it be held in a QVariant.
 */
#pragma once

#include <QColor>
#include <QMetaType>
#include <QtQml/qqmlregistration.h>

/// Colour, pixel size and weight (CSS-like 100…900) of a text.
class TextLook {
    Q_GADGET
    QML_VALUE_TYPE(textLook)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(qreal fontSize MEMBER fontSize CONSTANT)
    Q_PROPERTY(int fontWeight MEMBER fontWeight CONSTANT)

public:
    QColor color;
    qreal fontSize = 0;
    int fontWeight = 400;

    bool operator==(const TextLook &) const = default;
};
Q_DECLARE_METATYPE(TextLook)
