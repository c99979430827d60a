#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

/// Screen-size adaptation: screens give lengths and font sizes on a canvas 750 units wide;
/// they are drawn at units × window width ÷ 750. The one place that conversion happens.
class Units : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal windowWidth READ windowWidth NOTIFY changed)
    Q_PROPERTY(qreal factor READ factor NOTIFY changed)
    Q_PROPERTY(qreal designWidth READ designWidth CONSTANT)
    Q_PROPERTY(qreal designHeight READ designHeight CONSTANT)

public:
    static constexpr qreal kDesignWidth = 750;
    static constexpr qreal kDesignHeight = 1624;

    /// The shared instance, for C++ and QML alike.
    static Units *instance();
    static Units *create(QQmlEngine *, QJSEngine *);

    qreal windowWidth() const { return m_windowWidth; }
    /// Window width ÷ 750.
    qreal factor() const { return m_windowWidth / kDesignWidth; }
    qreal designWidth() const { return kDesignWidth; }
    qreal designHeight() const { return kDesignHeight; }

    /// Design units to pixels.
    Q_INVOKABLE qreal dp(qreal units) const { return units * factor(); }
    /// Font size in design units to pixels; fonts follow the width like everything else.
    Q_INVOKABLE qreal sp(qreal units) const { return units * factor(); }

    /// Called when the window's width changes; non-positive widths are ignored.
    void setWindowWidth(qreal width);

signals:
    void changed();

private:
    explicit Units(QObject *parent = nullptr);

    qreal m_windowWidth = kDesignWidth / 2;
};
