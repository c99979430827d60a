/*
 * Drives the home control panel from the engine. start() connects the traffic stream to the speed
 * texts and the history, and connects the proxy-status, config-switch and server-switch streams to
 * refreshUI, which reads the mode and then the node name. Every redraw emits changed and starts
 * queryProxyStatus, whose tickets discard an answer older than one already applied. The engine is
 * looked up lazily unless one was given, and each coroutine checks a QPointer to itself after
 * every await. stop() drops the subscriptions, and start() does nothing while any remain.
 */
#include "pages/home/home_control_widget.h"

#include "engine/clash_engine.h"
#include "platform/background_task.h"
#include "shell/localisation/s.h"

HomeControlWidget::HomeControlWidget(QObject *parent) : QObject(parent) {}

HomeControlWidget::HomeControlWidget(ClashEngine *engine, QObject *parent)
    : QObject(parent), m_engine(engine), m_ownEngineLookup(false) {}

// With the default constructor, the singleton is fetched on first use and cached. With an injected
// engine the lookup stays off, so once that engine is destroyed the QPointer is null and every
// caller returns early.
ClashEngine *HomeControlWidget::engine() {
    if (!m_engine && m_ownEngineLookup) {
        m_engine = ClashEngine::getInstance();
    }
    return m_engine;
}

// The first step at or below the value wins: 1,500,000 gives "1.50" "Mb/s", 1,500 gives "1.50"
// "Kb/s" and 999 gives "999.00" "b/s". Any positive value meets the threshold of 1, so the last
// return is reached only in theory.
std::pair<QString, QString> HomeControlWidget::formatSpeed(qint64 value) {
    if (value <= 0) {
        return {QStringLiteral("0"), QStringLiteral("b/s")};
    }
    static const std::pair<qint64, const char *> steps[] = {
        {1000000, "Mb/s"}, {1000, "Kb/s"}, {1, "b/s"}};
    for (const auto &[threshold, unit] : steps) {
        if (value >= threshold) {
            return {QString::number(double(value) / double(threshold), 'f', 2),
                    QString::fromLatin1(unit)};
        }
    }
    return {QStringLiteral("0"), QStringLiteral("b/s")};
}

QString HomeControlWidget::modeDisplayName(const QString &key) {
    if (key == u"Global") {
        return S::current().modeGlobal();
    }
    if (key == u"Rule") {
        return S::current().modeRule();
    }
    return {};
}

void HomeControlWidget::start() {
    ClashEngine *clash = engine();
    // A non-empty subscription list means start already ran, so a second call subscribes nothing
    // twice.
    if (!clash || !m_subscriptions.isEmpty()) {
        return;
    }
    m_subscriptions << connect(clash, &ClashEngine::trafficStream, this,
                               [this](TrafficInfo info) { didGetTrafficInfo(info); });
    const auto refresh = [this] {
        BackgroundTask::start(refreshUI(), QStringLiteral("refreshUI"));
    };
    m_subscriptions << connect(clash, &ClashEngine::proxyStatusStream, this, refresh);
    m_subscriptions << connect(clash, &ClashEngine::switchConfigStream, this, refresh);
    m_subscriptions << connect(clash, &ClashEngine::switchServerStream, this, refresh);
    // The first refresh runs now, so the mode and node show before any stream fires.
    refresh();
}

void HomeControlWidget::stop() {
    for (const auto &connection : std::as_const(m_subscriptions)) {
        disconnect(connection);
    }
    m_subscriptions.clear();
}

QCoro::Task<void> HomeControlWidget::refreshUI() {
    QPointer<HomeControlWidget> self(this);
    ClashEngine *clash = engine();
    if (!clash) {
        co_return;
    }
    QPointer<ClashEngine> guard(clash);
    const QString mode = co_await clash->getMode();
    // After the first await both the widget and the engine are checked. After the second, only the
    // widget is checked, because the engine is not touched again.
    if (!self || !guard) {
        co_return;
    }
    m_mode = mode;
    const QString node = co_await clash->currentNodeName();
    if (!self) {
        co_return;
    }
    m_nodeName = node;
    redraw();
}

void HomeControlWidget::didGetTrafficInfo(const TrafficInfo &info) {
    std::tie(m_upSpeed, m_upUnit) = formatSpeed(info.up);
    std::tie(m_downSpeed, m_downUnit) = formatSpeed(info.down);
    m_history.add(info);
    redraw();
}

void HomeControlWidget::redraw() {
    ++m_redraws;
    emit changed();
    BackgroundTask::start(queryProxyStatus(), QStringLiteral("proxyStatus"));
}

QCoro::Task<void> HomeControlWidget::queryProxyStatus() {
    QPointer<HomeControlWidget> self(this);
    ClashEngine *clash = engine();
    if (!clash) {
        co_return;
    }
    // Tickets rise with each query. If answers for tickets 1 and 2 come back as 2 then 1, ticket 2
    // is applied and ticket 1 fails ticket < 2 and is dropped.
    const quint64 ticket = ++m_statusAsked;
    bool on = false;
    try {
        on = (co_await clash->getProxyStatus()) == 1;
    } catch (...) {
        on = false; // a failed query leaves the switch off
    }
    if (!self || ticket < m_statusApplied) {
        co_return;
    }
    m_statusApplied = ticket;
    if (on != m_proxyOn) {
        m_proxyOn = on;
        emit changed(); // the status itself, not a redraw: no new query
    }
}

void HomeControlWidget::showModeSelector() {
    if (!m_modeSelectorOpen) {
        m_modeSelectorOpen = true;
        emit modeSelectorOpenChanged();
    }
}

void HomeControlWidget::closeModeSelector() {
    if (m_modeSelectorOpen) {
        m_modeSelectorOpen = false;
        emit modeSelectorOpenChanged();
    }
}

// The key is taken by value so it outlives the suspensions. With no engine the mode is left as is,
// but refreshUI still runs and the sheet still closes.
QCoro::Task<void> HomeControlWidget::selectMode(QString key) {
    QPointer<HomeControlWidget> self(this);
    ClashEngine *clash = engine();
    if (clash) {
        co_await clash->switchMode(key);
    }
    if (!self) {
        co_return;
    }
    co_await refreshUI();
    if (self) {
        closeModeSelector();
    }
}

void HomeControlWidget::chooseMode(const QString &key) {
    BackgroundTask::start(selectMode(key), QStringLiteral("switchMode"));
}

// The widget never sets m_proxyOn here. It changes only when a later redraw's queryProxyStatus
// applies a new answer.
void HomeControlWidget::toggleProxy() {
    if (ClashEngine *clash = engine()) {
        BackgroundTask::start(clash->toggleProxy(), QStringLiteral("toggleProxy"));
    }
}

QObject *HomeControlWidget::texts() const {
    return &S::current();
}
