#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

/// Shared settings of the view shortcuts, made on first use.
class ShortcutTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal pressOpacity READ pressOpacity CONSTANT)

public:
    static ShortcutTheme *instance();
    static ShortcutTheme *create(QQmlEngine *, QJSEngine *);

    /// Opacity of a clickable view while it is pressed.
    qreal pressOpacity() const { return 0.7; }

private:
    explicit ShortcutTheme(QObject *parent = nullptr) : QObject(parent) {}
};
