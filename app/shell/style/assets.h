#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

/// The two raster assets for QML: `Assets.iconNavBack`, `Assets.iconEmpty` (AssetGenImage).
/// Vector icons are used by URL directly: "qrc:/assets/images/<name>.svg".
class Assets : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl iconNavBack READ iconNavBack CONSTANT)
    Q_PROPERTY(QUrl iconEmpty READ iconEmpty CONSTANT)

public:
    static Assets *instance();
    static Assets *create(QQmlEngine *, QJSEngine *);

    QUrl iconNavBack() const;
    QUrl iconEmpty() const;
    /// "qrc:/assets/images/" + name, e.g. image("menu.svg").
    Q_INVOKABLE QUrl image(const QString &name) const;

private:
    explicit Assets(QObject *parent = nullptr) : QObject(parent) {}
};
