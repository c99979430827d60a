#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

/// The single global settings object of the toast and progress overlay. MyApp fills it on
/// every rebuild of the adaptation root, so its pixel sizes follow the window width.
class ToastOverlaySettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int displayDurationMs MEMBER displayDurationMs NOTIFY changed)
    Q_PROPERTY(QColor textColor MEMBER textColor NOTIFY changed)
    Q_PROPERTY(QColor indicatorColor MEMBER indicatorColor NOTIFY changed)
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor NOTIFY changed)
    Q_PROPERTY(QColor maskColor MEMBER maskColor NOTIFY changed)
    Q_PROPERTY(QString indicatorType MEMBER indicatorType NOTIFY changed)
    Q_PROPERTY(qreal indicatorSize MEMBER indicatorSize NOTIFY changed)
    Q_PROPERTY(qreal fontSize MEMBER fontSize NOTIFY changed)
    Q_PROPERTY(int fontWeight MEMBER fontWeight NOTIFY changed)
    Q_PROPERTY(bool userInteractions MEMBER userInteractions NOTIFY changed)
    Q_PROPERTY(bool dismissOnTap MEMBER dismissOnTap NOTIFY changed)
    Q_PROPERTY(QString position MEMBER position NOTIFY changed)

public:
    static ToastOverlaySettings *instance();
    static ToastOverlaySettings *create(QQmlEngine *, QJSEngine *);

    int displayDurationMs = 2000;
    QColor textColor;
    QColor indicatorColor;
    QColor backgroundColor;
    QColor maskColor;
    QString indicatorType;
    qreal indicatorSize = 0; ///< pixels
    qreal fontSize = 0;      ///< pixels
    int fontWeight = 400;
    bool userInteractions = false;
    bool dismissOnTap = false;
    QString position;

    /// Tells the overlay that the values changed.
    void notifyChanged() { emit changed(); }

signals:
    void changed();

private:
    explicit ToastOverlaySettings(QObject *parent = nullptr) : QObject(parent) {}
};
