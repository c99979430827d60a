/*
 * Backs the configuration editor page. initialize seeds the fields and the stored auto-update
 * interval. The setters emit change signals only on real changes. import, scan and importFile fill
 * the URL. post runs doPost in the background: it checks the fields, then builds the configuration
 * and either reloads the stored copy or fetches the source. Only after that check succeeds does it
 * store the result, notify the opener's callback and close the page if it is still on top.
 */
#include "pages/clash_config/config_edit_controller.h"

#include "clash/clash_config.h"
#include "clash/proxy_storage.h"
#include "pages/clash_config/clash_config_ex.h"
#include "pages/clash_config/page_closer.h"
#include "platform/background_task.h"
#include "platform/custom_debug_print.h"
#include "shell/frame/page_callback.h"
#include "shell/frame/toast.h"
#include "shell/localisation/s.h"
#include "utils/scan_util.h"

#include <QTextStream>

#include <algorithm>

ConfigEditController::ConfigEditController(QObject *parent)
    : ConfigEditController(nullptr, parent) {}

// ScreenServices receives the storage; a null one stands for the process-wide store.
ConfigEditController::ConfigEditController(ProxyStorage *storage, QObject *parent)
    : QObject(parent), m_services(nullptr, storage) {}

// The initial values are stored before the setters run, so title and loadAutoUpdate already see
// them.
void ConfigEditController::initialize(const QString &initialUrl, const QString &initialName,
                                      bool initialClashCompatible) {
    m_initialUrl = initialUrl;
    m_initialName = initialName;
    m_initialClashCompatible = initialClashCompatible;
    emit initialChanged();
    setName(initialName);
    setUrl(initialUrl);
    setClashCompatible(initialClashCompatible);
    // Resets the interval to follow-the-server first; for a known URL, the stored choice arrives
    // later from the background read.
    setAutoUpdateHours(kFollowServer);
    if (!initialUrl.isEmpty())
        BackgroundTask::start(loadAutoUpdate(), QStringLiteral("read the update interval"));
}

// The URL is captured before the await; a result is applied only if the initial URL is still the
// same by then, so a later initialize is not overwritten by a stale read.
QCoro::Task<void> ConfigEditController::loadAutoUpdate() {
    const QString url = m_initialUrl;
    const QList<ClashConfigPtr> configs = co_await m_services.storage()->getClashConfigs();
    for (const ClashConfigPtr &config : configs) {
        if (config->sourcePath == url && url == m_initialUrl)
            setAutoUpdateHours(ClashConfigEx::autoUpdateHours(*config).value_or(kFollowServer));
    }
}

void ConfigEditController::setAutoUpdateHours(int hours) {
    // Any value below kFollowServer is raised to it, so -5 becomes -1 (follow the server).
    hours = std::max(hours, kFollowServer);
    if (hours == m_autoUpdateHours)
        return;
    m_autoUpdateHours = hours;
    emit autoUpdateHoursChanged();
}

// Returns the follow text for -1 and the off text for 0; otherwise it joins the number and the
// hours word, so 12 gives "12" + space + the hours text.
QString ConfigEditController::autoUpdateText() const {
    if (m_autoUpdateHours == kFollowServer)
        return S::current().autoUpdateFollow();
    if (m_autoUpdateHours == 0)
        return S::current().autoUpdateOff();
    return QString::number(m_autoUpdateHours) + u' ' +
           S::current().autoUpdateHours();
}

void ConfigEditController::cycleAutoUpdate() {
    static const QList<int> choices{kFollowServer, 0, 6, 12, 24, 48};
    const qsizetype at = choices.indexOf(m_autoUpdateHours);
    // Steps through follow, 0, 6, 12, 24, 48 and wraps from 48 back to follow. A value not in the
    // list, such as 3 set through the property, jumps to follow.
    setAutoUpdateHours(choices.at(at < 0 ? 0 : (at + 1) % choices.size()));
}

QObject *ConfigEditController::texts() const {
    return &S::current();
}

QString ConfigEditController::title() const {
    // Returns the edit title when the page opened with either a name or a URL.
    return !m_initialName.isEmpty() || !m_initialUrl.isEmpty() ? S::current().edit()
                                                               : S::current().nodeAdd();
}

void ConfigEditController::setName(const QString &name) {
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
}

void ConfigEditController::setUrl(const QString &url) {
    if (url == m_url)
        return;
    m_url = url;
    emit urlChanged();
}

void ConfigEditController::setClashCompatible(bool on) {
    if (on == m_clashCompatible)
        return;
    m_clashCompatible = on;
    emit clashCompatibleChanged();
}

void ConfigEditController::import() {
    // Writes a fixed debug line to standard output before the picker is requested.
    QTextStream(stdout) << "object::::onPressedonPressedonPressed" << Qt::endl;
    emit filePickerRequested();
}

void ConfigEditController::importFile(const QUrl &file) {
    if (file.isEmpty())
        return;
    setUrl(QStringLiteral("file://") + (file.isLocalFile() ? file.toLocalFile() : file.path()));
}

void ConfigEditController::scan() {
    BackgroundTask::start(scanTask(), QStringLiteral("scan a QR code"));
}

QCoro::Task<void> ConfigEditController::scanTask() {
    // Guards against the controller being destroyed while the scan is awaited.
    QPointer<ConfigEditController> self(this);
    QString text;
    // A scanner given through setScanner takes the place of the platform QR scan.
    if (m_scanner) {
        text = co_await m_scanner();
    } else {
        text = co_await ScanUtil::scanQrCode();
    }
    if (self && !text.isEmpty())
        self->setUrl(text);
}

void ConfigEditController::toggleClashCompatible() {
    setClashCompatible(!m_clashCompatible);
}

void ConfigEditController::post() {
    BackgroundTask::start(doPost(), QStringLiteral("post a configuration"));
}

// The name and URL are copied before any await, so later edits to the fields do not change what is
// posted.
QCoro::Task<bool> ConfigEditController::doPost() {
    const QString name = m_name;
    if (name.isEmpty()) {
        Toast::instance()->show(S::current().configNameRequired());
        co_return false;
    }
    const QString url = m_url;
    if (url.isEmpty()) {
        Toast::instance()->show(S::current().configUrlRequired());
        co_return false;
    }
    emit dismissKeyboardRequested();
    Toast::instance()->showProgress();

    // The compatibility flag and the store are also taken now; self is checked again only where
    // the callback is reached.
    QPointer<ConfigEditController> self(this);
    ProxyStorage *store = m_services.storage();
    const bool clashCompatible = m_clashCompatible;
    bool failed = false;
    try {
        ClashConfigPtr config = ClashConfig::create(url, {}, name);
        ClashConfigEx::setClashCompatible(*config, clashCompatible);
        // kFollowServer is saved as no value, which leaves the decision to the server's interval.
        ClashConfigEx::setAutoUpdateHours(*config, m_autoUpdateHours == kFollowServer
                                                       ? std::nullopt
                                                       : std::optional<int>(m_autoUpdateHours));
        customDebugPrint(QStringLiteral("extension:") + config->extension);
        // Only a rename of a stored source may trust the copy it has; a new or changed source
        // (or a deleted one added again, whose old copy may still lie there) is fetched now, and
        // a source that cannot be fetched or read is refused before anything is stored.
        bool sameSource = false;
        // A matching stored record counts only when both the URL and the compatibility switch are
        // unchanged since the page opened.
        if (url == m_initialUrl && clashCompatible == m_initialClashCompatible) {
            const QList<ClashConfigPtr> stored = co_await store->getClashConfigs();
            sameSource = std::any_of(stored.begin(), stored.end(), [&](const ClashConfigPtr &c) {
                return c->sourcePath == url;
            });
        }
        std::optional<QString> error;
        // The stored copy is reloaded only for a pure rename of a stored source; every other case
        // fetches the source again.
        if (sameSource)
            error = co_await ClashConfigEx::loadConfigEx(config, true);
        else
            error = co_await ClashConfigEx::fetchConfigEx(config);
        // An error given as an empty string counts as success.
        if (error && !error->isEmpty()) {
            Toast::instance()->show(S::current().configIncorrect() + QStringLiteral(": ") + *error);
            co_return false;
        }
        // Nothing is written to the store until the load or fetch above has succeeded.
        co_await store->addOrUpdateClashConfig(config);
    } catch (const std::exception &e) {
        customDebugPrint(QStringLiteral("post failed: ") + QString::fromUtf8(e.what()));
        failed = true;
    }
    // The failure is handled after the try block, so the toast and the return sit outside the
    // handler.
    if (failed) {
        Toast::instance()->showError(S::current().configIncorrect());
        co_return false;
    }
    Toast::instance()->dismiss();
    // The opener's callback is called only if the controller still exists and m_posted holds a
    // PageCallback.
    if (self) {
        if (auto *callback = qobject_cast<PageCallback *>(self->m_posted))
            callback->call(url);
    }
    // Closes the editor only if it is still the top page.
    PageCloser::closeIfTop(QStringLiteral("ConfigEditPage"));
    co_return true;
}
