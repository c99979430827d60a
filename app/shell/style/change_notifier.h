#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

/// Something views can listen to: notifyListeners() emits changed(). ChangeNotifierView.qml
/// rebuilds its content on each notification.
class ChangeNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ChangeNotifier(QObject *parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE void notifyListeners() { emit changed(); }

signals:
    void changed();
};
