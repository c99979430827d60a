/*
 * Builds the tray's menu actions and keeps their checks and texts in step with the engine and the
 * stored desktop settings. The proxy switch and mode choices go to the engine as background tasks.
 * The engine's status, config and server signals, and each opening of the menu, start refresh(),
 * which queries mode, node and proxy status and then calls showState() and emits changed. Settings
 * entries write to the preferences store or the autostart entry and then re-read what is stored.
 * Engine signals are followed only after start() has run with an engine available.
 */
#include "shell/frame/tray_menu.h"

#include "engine/clash_engine.h"
#include "platform/background_task.h"
#include "platform/custom_debug_print.h"
#include "platform/preferences_store.h"
#include "shell/frame/autostart_entry.h"
#include "shell/frame/desktop_settings.h"
#include "shell/frame/tray_settings.h"
#include "shell/localisation/s.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {
// A checkable action owned by parent; Qt toggles its check mark on each trigger.
QAction *checkable(const QString &text, QObject *parent) {
    auto *action = new QAction(text, parent);
    action->setCheckable(true);
    return action;
}

// A disabled action used as an information line whose text showState sets.
QAction *readOnlyLine(QObject *parent) {
    auto *action = new QAction(parent);
    action->setEnabled(false);
    return action;
}
} // namespace

// m_ownEngineLookup is true only when no engine was given, so engine() falls back to the
// process-wide engine; an injected engine that is later destroyed is not replaced.
TrayMenu::TrayMenu(ClashEngine *clashEngine, PreferencesStore *preferences, QObject *parent)
    : QObject(parent), m_engine(clashEngine), m_ownEngineLookup(clashEngine == nullptr),
      m_store(preferences) {
    m_proxy = checkable(S::current().trayProxy(), this);
    // Exclusive group: checking Rule unchecks Global and the reverse.
    m_modes = new QActionGroup(this);
    m_modes->setExclusive(true);
    m_rule = checkable(S::current().modeRule(), m_modes);
    m_global = checkable(S::current().modeGlobal(), m_modes);
    m_config = readOnlyLine(this);
    m_node = readOnlyLine(this);
    m_keepInTray = checkable(DesktopSettings::keepInTrayText(), this);
    m_startAtLogin = checkable(DesktopSettings::startAtLoginText(), this);
    m_proxyOnAtStart = checkable(DesktopSettings::proxyOnAtStartText(), this);
    m_showWindow = new QAction(S::current().trayShowWindow(), this);
    m_quit = new QAction(S::current().trayQuit(), this);

    // A click flips the check mark at once; the engine's answer puts it right (showState).
    connect(m_proxy, &QAction::triggered, this, [this] {
        m_proxy->setChecked(m_proxyOn);
        if (ClashEngine *clash = engine())
            BackgroundTask::start(clash->toggleProxy(), QStringLiteral("toggleProxy"));
    });
    connect(m_rule, &QAction::triggered, this, [this] { chooseMode(QStringLiteral("Rule")); });
    connect(m_global, &QAction::triggered, this, [this] { chooseMode(QStringLiteral("Global")); });
    connect(m_keepInTray, &QAction::triggered, this, [this](bool on) {
        // The menu is re-synced even when saving fails, so the check mark returns to the stored
        // value; only a saved change reaches the close behaviour through keepInTrayChanged.
        const auto result = TraySettings::setKeepInTray(on, store());
        if (!result.ok())
            customDebugPrint(QStringLiteral("keep in tray not saved: ") + result.error);
        settingsChanged();
        if (result.ok())
            emit keepInTrayChanged(on);
    });
    connect(m_startAtLogin, &QAction::triggered, this, [this](bool on) { setStartAtLogin(on); });
    connect(m_proxyOnAtStart, &QAction::triggered, this, [this](bool on) {
        const auto result = TraySettings::setProxyOnAtStart(on, store());
        if (!result.ok())
            customDebugPrint(QStringLiteral("proxy at start not saved: ") + result.error);
        settingsChanged();
    });
    connect(m_showWindow, &QAction::triggered, this, &TrayMenu::showWindowRequested);
    connect(m_quit, &QAction::triggered, this, &TrayMenu::quitRequested);
    showState();
}

QList<QAction *> TrayMenu::entries() const {
    // Ten actions in four groups, with nullptr between groups; TrayIcon turns each nullptr into a
    // separator.
    return {m_proxy, nullptr,      m_rule,         m_global,         nullptr, m_config,     m_node,
            nullptr, m_keepInTray, m_startAtLogin, m_proxyOnAtStart, nullptr, m_showWindow, m_quit};
}

ClashEngine *TrayMenu::engine() {
    // Looked up again on each call until found, so a menu built before the engine exists picks it
    // up later.
    if (!m_engine && m_ownEngineLookup)
        m_engine = ClashEngine::getInstance();
    return m_engine;
}

PreferencesStore &TrayMenu::store() {
    // A null store means the app's shared preferences.
    return m_store ? *m_store : PreferencesStore::instance();
}

void TrayMenu::start() {
    ClashEngine *clash = engine();
    // m_started makes start run its connections once; without an engine it does nothing and can be
    // called again later.
    if (!clash || m_started)
        return;
    m_started = true;
    connect(clash, &ClashEngine::proxyStatusStream, this, &TrayMenu::refreshLater);
    connect(clash, &ClashEngine::switchConfigStream, this, &TrayMenu::refreshLater);
    connect(clash, &ClashEngine::switchServerStream, this, &TrayMenu::refreshLater);
    refreshLater();
}

void TrayMenu::refreshLater() {
    BackgroundTask::start(refresh(), QStringLiteral("tray menu refresh"));
}

QCoro::Task<void> TrayMenu::refresh() {
    // QPointers detect the menu or engine being destroyed while a query is suspended; each
    // co_await is followed by a check before members are touched.
    QPointer<TrayMenu> self(this);
    QPointer<ClashEngine> clash(engine());
    if (!clash)
        co_return;
    // Tickets order the answers: if refresh 2 has been applied and refresh 1 finishes afterwards,
    // ticket 1 is below 2 and its results are dropped.
    const quint64 ticket = ++m_refreshAsked;
    const QString mode = co_await clash->getMode();
    if (!self || !clash)
        co_return;
    const QString node = co_await clash->currentNodeName();
    if (!self || !clash)
        co_return;
    bool on = false;
    try {
        // A status of 1 means on; any other value counts as off.
        on = (co_await clash->getProxyStatus()) == 1;
    } catch (...) {
        on = false; // a failed query shows the proxy off, as the home panel does
    }
    if (!self || !clash || ticket < m_refreshApplied)
        co_return;
    m_refreshApplied = ticket;
    m_mode = mode;
    m_nodeName = node;
    // Without a current config the name is empty, which showState shows as "-".
    m_configName = clash->currentConfig ? clash->currentConfig->name : QString();
    m_proxyOn = on;
    showState();
    emit changed();
}

void TrayMenu::settingsChanged() {
    showState();
    // The drawer's switches show the same settings.
    DesktopSettings::instance()->refresh();
}

void TrayMenu::showState() {
    m_proxy->setChecked(m_proxyOn);
    m_rule->setChecked(m_mode == u"Rule");
    m_global->setChecked(m_mode == u"Global");
    const QString none = QStringLiteral("-");
    const S &texts = S::current();
    // An empty name shows as the line's prefix followed by "-".
    m_config->setText(texts.trayConfigLine() + (m_configName.isEmpty() ? none : m_configName));
    m_node->setText(texts.trayNodeLine() + (m_nodeName.isEmpty() ? none : m_nodeName));
    // Settings checks are read from the store and the autostart entry each time, so changes made
    // elsewhere appear at the next showState.
    m_keepInTray->setChecked(TraySettings::keepInTray(store()));
    m_startAtLogin->setChecked(AutostartEntry::isEnabled());
    m_proxyOnAtStart->setChecked(TraySettings::proxyOnAtStart(store()));
}

void TrayMenu::chooseMode(const QString &key) {
    BackgroundTask::start(switchMode(key), QStringLiteral("switchMode"));
}

// Takes key by value so the coroutine keeps its own copy after chooseMode returns; the refresh
// afterwards shows the engine's resulting mode, which also resets the group's check if the switch
// did not take effect.
QCoro::Task<void> TrayMenu::switchMode(QString key) {
    QPointer<TrayMenu> self(this);
    if (ClashEngine *clash = engine())
        co_await clash->switchMode(key);
    if (self)
        co_await refresh();
}

void TrayMenu::setStartAtLogin(bool on) {
    // An empty error string means success; either way the check mark is re-read from
    // AutostartEntry::isEnabled.
    const QString error =
        on ? AutostartEntry::enable(AutostartEntry::appProgram()) : AutostartEntry::disable();
    if (!error.isEmpty())
        customDebugPrint(QStringLiteral("start at login not changed: ") + error);
    settingsChanged();
}

QIcon TrayMenu::iconFor(bool proxyOn) {
    constexpr int size = 64;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        QSvgRenderer(QStringLiteral(":/assets/images/orvanta.svg")).render(&painter);
    }
    if (!proxyOn) {
        // Grey and faded: the mark stays recognisable while saying "off".
        for (int y = 0; y < size; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < size; ++x) {
                // Premultiplied: halving the alpha halves the colour too.
                const int grey = qGray(line[x]) / 2;
                // For example an opaque pixel of grey 200 becomes grey 100 at alpha 127.
                line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) / 2);
            }
        }
    }
    return QIcon(QPixmap::fromImage(image));
}
