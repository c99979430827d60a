#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

/// The shortcuts with behaviour that screens rely on, for C++ and for QML (`Shortcuts`).
class ViewShortcuts : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Shortcuts)
    QML_SINGLETON

public:
    static ViewShortcuts *instance();
    static ViewShortcuts *create(QQmlEngine *, QJSEngine *);

    /// The colour with alpha = clamp(opacity, 0, 1) × 255 truncated (0.25 → 63, 0.06 → 15).
    static QColor applyOpacity(const QColor &color, qreal opacity);
    /// Two decimals, then trailing zeros and a trailing point dropped: 12.50 → "12.5", 3.00 → "3".
    static QString awesome(double value);

    Q_INVOKABLE QColor withOpacity(const QColor &color, qreal opacity) const {
        return applyOpacity(color, opacity);
    }
    Q_INVOKABLE QString awesomeText(double value) const { return awesome(value); }

private:
    explicit ViewShortcuts(QObject *parent = nullptr) : QObject(parent) {}
};
