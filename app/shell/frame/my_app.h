#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

/// The root view's logic. Each build of the screen-size adaptation root (at start and after
/// every window resize) sets the width factor and applies the overlay settings again.
class MyApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static MyApp *instance();
    static MyApp *create(QQmlEngine *, QJSEngine *);

    /// One build of the adaptation root for a window of this width.
    Q_INVOKABLE void build(qreal windowWidth);
    /// Fills the overlay's settings; sizes in design units are converted by width.
    void configureToastOverlay();

signals:
    void built();

private:
    explicit MyApp(QObject *parent = nullptr) : QObject(parent) {}
};
