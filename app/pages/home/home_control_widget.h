#pragma once

#include "engine/traffic_info.h"
#include "pages/home/traffic_history.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <utility>

class ClashEngine;

/// The home page's control panel: node in use, live speeds, the proxy switch and the mode row
/// with its selector sheet. Everything it shows comes from the engine and goes back to it.
class HomeControlWidget : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HomeControlController)
    /// The message catalogue (S) for the view's texts.
    Q_PROPERTY(QObject *texts READ texts CONSTANT)
    Q_PROPERTY(QString nodeName READ nodeName NOTIFY changed)
    Q_PROPERTY(QString upSpeed READ upSpeed NOTIFY changed)
    Q_PROPERTY(QString upUnit READ upUnit NOTIFY changed)
    Q_PROPERTY(QString downSpeed READ downSpeed NOTIFY changed)
    Q_PROPERTY(QString downUnit READ downUnit NOTIFY changed)
    /// The last minute of samples, for the speed graph.
    Q_PROPERTY(TrafficHistory *history READ history CONSTANT)
    Q_PROPERTY(bool proxyOn READ proxyOn NOTIFY changed)
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(QString modeName READ modeName NOTIFY changed)
    Q_PROPERTY(QStringList modes READ modes CONSTANT)
    Q_PROPERTY(bool modeSelectorOpen READ modeSelectorOpen NOTIFY modeSelectorOpenChanged)
    /// Redraws so far (each asks the engine for the proxy status).
    Q_PROPERTY(int redraws READ redraws NOTIFY changed)

public:
    QObject *texts() const;
    /// Uses ClashEngine::getInstance() unless an engine is given.
    explicit HomeControlWidget(QObject *parent = nullptr);
    explicit HomeControlWidget(ClashEngine *engine, QObject *parent = nullptr);

    /// Upload orange and download green (ARGB).
    static constexpr unsigned kUpColor = 0xFFFE9D08;
    static constexpr unsigned kDownColor = 0xFF23D99A;

    /// A traffic value as shown: text with two decimals and its unit (decimal steps of 1000).
    static std::pair<QString, QString> formatSpeed(qint64 bytesPerSecond);
    /// "全局模式" / "规则模式"; empty for a key without a display name.
    Q_INVOKABLE static QString modeDisplayName(const QString &key);

    QString nodeName() const { return m_nodeName; }
    QString upSpeed() const { return m_upSpeed; }
    QString upUnit() const { return m_upUnit; }
    QString downSpeed() const { return m_downSpeed; }
    QString downUnit() const { return m_downUnit; }
    TrafficHistory *history() { return &m_history; }
    bool proxyOn() const { return m_proxyOn; }
    QString mode() const { return m_mode; }
    QString modeName() const { return modeDisplayName(m_mode); }
    QStringList modes() const { return {QStringLiteral("Global"), QStringLiteral("Rule")}; }
    bool modeSelectorOpen() const { return m_modeSelectorOpen; }
    int redraws() const { return m_redraws; }

    /// Subscribes to the engine's streams and runs refreshUI once.
    Q_INVOKABLE void start();
    /// Cancels the subscriptions (the panel is going away).
    Q_INVOKABLE void stop();

    QCoro::Task<void> refreshUI();
    void didGetTrafficInfo(const TrafficInfo &info);

    Q_INVOKABLE void showModeSelector();
    Q_INVOKABLE void closeModeSelector();
    /// A row of the sheet: switchMode, refreshUI, close the sheet.
    QCoro::Task<void> selectMode(QString key);
    Q_INVOKABLE void chooseMode(const QString &key);
    /// The switch was flipped either way: the engine decides from its own status.
    Q_INVOKABLE void toggleProxy();

signals:
    void changed();
    void modeSelectorOpenChanged();

private:
    ClashEngine *engine();
    /// Redraw: asks for the proxy status again, as every redraw does.
    void redraw();
    QCoro::Task<void> queryProxyStatus();

    QPointer<ClashEngine> m_engine;
    bool m_ownEngineLookup = true;
    QList<QMetaObject::Connection> m_subscriptions;
    QString m_nodeName;
    QString m_upSpeed = QStringLiteral("0");
    QString m_upUnit = QStringLiteral("b/s");
    QString m_downSpeed = QStringLiteral("0");
    QString m_downUnit = QStringLiteral("b/s");
    TrafficHistory m_history;
    bool m_proxyOn = false;
    QString m_mode;
    bool m_modeSelectorOpen = false;
    int m_redraws = 0;
    // Status answers are applied in order of asking: an old answer never overrides a newer one.
    quint64 m_statusAsked = 0;
    quint64 m_statusApplied = 0;
};
