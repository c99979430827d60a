/*
 * Runs the home page. A load imports the old .yaml files from the documents clash folder into
 * storage, then loads the stored current config and switches the engine to it, with a progress
 * toast and the loading flag up for the whole run. Outside work goes through a Services bundle,
 * which defaultServices fills from the app's singletons or a caller supplies. Some calls skip a
 * function that is not set. Drawer actions and the callbacks of the config pages end in startLoad
 * or reloadIfConcerned. Every coroutine and callback checks a QPointer to the page before using
 * it.
 */
#include "pages/home/home_page.h"

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "engine/lan_access.h"
#include "pages/clash_config/clash_config_ex.h"
#include "pages/connections/connections_controller.h"
#include "platform/background_task.h"
#include "platform/custom_debug_print.h"
#include "platform/paths.h"
#include "shell/frame/navigator.h"
#include "shell/frame/page_callback.h"
#include "shell/frame/toast.h"
#include "shell/localisation/s.h"
#include "utils/scan_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QPointer>

// The engine lambdas call ClashEngine::getInstance() each time they run. Storage is the one value
// fetched when the bundle is built.
HomePage::Services HomePage::defaultServices() {
    Services services;
    services.obtainEngine = [] { ClashEngine::getInstance(); };
    services.switchConfig = [](ClashConfigPtr config) {
        return ClashEngine::getInstance()->switchConfig(std::move(config));
    };
    services.loadConfig = [](ClashConfigPtr config) {
        return ClashConfigEx::loadConfigEx(std::move(config), false);
    };
    services.storage = ProxyStorage::getInstance();
    services.scan = [] { return ScanUtil::scanQrCode(); };
    services.documentsDirectory = [] { return Paths::documentsDirectory(); };
    services.lanAllowed = [] { return LanAccess::allowed(); };
    services.setLanAllowed = [](bool allowed) {
        return ClashEngine::getInstance()->setLanAllowed(allowed);
    };
    return services;
}

HomePage::HomePage(QObject *parent) : HomePage(defaultServices(), parent) {}

HomePage::HomePage(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {}

QString HomePage::loadedSourcePath() const {
    return m_loadedConfig ? m_loadedConfig->sourcePath : QString();
}

void HomePage::setDrawerOpen(bool open) {
    if (open == m_drawerOpen) {
        return;
    }
    m_drawerOpen = open;
    emit drawerOpenChanged();
}

bool HomePage::lanAllowed() const {
    // With no lanAllowed function set, the answer is false.
    return m_services.lanAllowed && m_services.lanAllowed();
}

void HomePage::setLanAllowed(bool allowed) {
    // An unchanged value starts no task. lanAllowedChanged is emitted when the task starts, not
    // when it finishes.
    if (allowed == lanAllowed() || !m_services.setLanAllowed)
        return;
    BackgroundTask::start(m_services.setLanAllowed(allowed), QStringLiteral("setLanAllowed"));
    emit lanAllowedChanged();
}

void HomePage::start() {
    startLoad();
}

void HomePage::startLoad() {
    BackgroundTask::start(loadConfigs(), QStringLiteral("loadConfigs"));
}

// A std::exception thrown while loading becomes its message as the error. Otherwise loadConfig's
// result is passed on, and the callers treat an empty result as success.
QCoro::Task<std::optional<QString>> HomePage::loadReportingErrors(ClashConfigPtr config) {
    try {
        co_return co_await m_services.loadConfig(std::move(config));
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> HomePage::loadConfigs() {
    QPointer<HomePage> self(this);
    if (m_services.obtainEngine) {
        // The engine is obtained first, when a function for it is set.
        m_services.obtainEngine();
    }
    m_loading = true;
    emit changed();
    Toast::instance()->showProgress();
    // Whatever happens below, the spinner goes and the page shows what it read last.
    struct Finish {
        QPointer<HomePage> page;
        ~Finish() {
            Toast::instance()->dismiss();
            if (page) {
                page->m_loading = false;
                emit page->changed();
                emit page->loaded();
            }
        }
    } finish{self};

    const QStringList oldPaths = co_await _loadAllOldConfigPaths();
    if (!self) {
        co_return;
    }
    // A path listed but gone by now is skipped.
    for (const QString &path : oldPaths) {
        if (!QFile::exists(path)) {
            continue;
        }
        ClashConfigPtr config = ClashConfig::fromFile(path, QStringLiteral("Orvanta"));
        const std::optional<QString> error = co_await loadReportingErrors(config);
        if (!self) {
            co_return;
        }
        if (!error) {
            // Only a config that loaded without error is stored.
            const QString localPath = co_await config->getLocalPath();
            customDebugPrint(QStringLiteral("CONFIG:") + localPath);
            co_await m_services.storage->addOrUpdateClashConfig(config);
            if (!self) {
                co_return;
            }
        }
        // An old file is handled once: the next start does not see it again. One that could
        // not be imported may be the user's only copy, so it stays, under another name.
        if (error) {
            keepAside(path, *error);
        } else {
            QFile::remove(path);
        }
    }

    ClashConfigPtr current = co_await m_services.storage->getCurrentClashConfig();
    if (!self) {
        co_return;
    }
    // m_loadedConfig is set before loading, even when it is null or its load fails, so
    // loadedSourcePath and reloadIfConcerned follow the stored current config.
    m_loadedConfig = current;
    if (current) {
        const std::optional<QString> error = co_await loadReportingErrors(current);
        if (!self) {
            co_return;
        }
        if (!error) {
            QStringList extensions;
            for (const auto &extension : current->subscriptionExtensions) {
                extensions << extension.toString();
            }
            customDebugPrint(QStringLiteral("subscription-extension:") + extensions.join(u", "));
            // The engine switches only after the current config loaded without error.
            co_await m_services.switchConfig(current);
        }
    }
}

void HomePage::keepAside(const QString &path, const QString &why) {
    // a.yaml becomes a.yaml.not-imported, or a.yaml.not-imported-2, -3 and so on, whichever is
    // first free. If the rename fails, the .yaml stays in place and is listed again at the next
    // load.
    QString kept = path + QStringLiteral(".not-imported");
    for (int n = 2; QFileInfo::exists(kept); ++n) {
        kept = path + QStringLiteral(".not-imported-") + QString::number(n);
    }
    if (QFile::rename(path, kept)) {
        customDebugPrint(QStringLiteral("old config not imported, kept as ") + kept +
                         QStringLiteral(": ") + why);
    } else {
        customDebugPrint(QStringLiteral("old config not imported, left in place: ") + path +
                         QStringLiteral(": ") + why);
    }
}

QCoro::Task<std::optional<QString>> HomePage::_getClashDir() {
    const QString dir = m_services.documentsDirectory() + QStringLiteral("/clash");
    customDebugPrint(QStringLiteral("old clash dir:") + dir);
    // When <documents>/clash is not a directory, nothing is imported.
    if (!QFileInfo(dir).isDir()) {
        co_return std::nullopt;
    }
    co_return dir;
}

QCoro::Task<QStringList> HomePage::_loadAllOldConfigPaths() {
    const std::optional<QString> dir = co_await _getClashDir();
    if (!dir) {
        co_return QStringList();
    }
    QStringList paths;
    // Hidden files are included and the list is unsorted, so import order follows directory order.
    const QFileInfoList entries =
        QDir(*dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        // Case-sensitive on purpose: .yml and .YAML files are left alone.
        if (entry.isFile() && entry.filePath().endsWith(QStringLiteral(".yaml"))) {
            paths << entry.filePath();
        }
    }
    co_return paths;
}

void HomePage::reloadIfConcerned(const QString &url) {
    // With nothing loaded, any url reloads. Otherwise only a url equal to the loaded config's
    // sourcePath does.
    if (!m_loadedConfig || url == m_loadedConfig->sourcePath) {
        startLoad();
    }
}

void HomePage::addConfig(const QString &url) {
    QPointer<HomePage> self(this);
    // The editor's onPosted callback holds only a QPointer, so posting after the page is gone does
    // nothing.
    Navigator::instance()->push(Navigator::page("ConfigEditPage"),
                                {{"initialUrl", url},
                                 {"initialName", QString()},
                                 {"initialClashCompatible", false},
                                 {"onPosted", PageCallback::wrap([self](const QVariant &value) {
                                      if (self) {
                                          self->reloadIfConcerned(value.toString());
                                      }
                                  })}});
}

QCoro::Task<void> HomePage::scanThenAdd() {
    QPointer<HomePage> self(this);
    if (!m_services.scan) {
        co_return;
    }
    const QString text = co_await m_services.scan();
    // An empty scan result opens no editor.
    if (self && !text.isEmpty()) {
        addConfig(text);
    }
}

void HomePage::scanToAdd() {
    BackgroundTask::start(scanThenAdd(), QStringLiteral("scanQrCode"));
}

void HomePage::onDrawerAction(HomeDrawerAction action) {
    customDebugPrint(HomeDrawerActionNs::toString(action));
    // The drawer closes for every action, close included.
    setDrawerOpen(false);
    switch (action) {
    case HomeDrawerAction::close:
        break;
    case HomeDrawerAction::nodeAdd:
        addConfig(QString());
        break;
    case HomeDrawerAction::scanToAdd:
        scanToAdd();
        break;
    case HomeDrawerAction::connections:
        openConnections();
        break;
    }
}

void HomePage::drawerAction(const QString &name) {
    const QMetaEnum actions = QMetaEnum::fromType<HomeDrawerAction>();
    bool known = false;
    // A name that is not an enumerator key leaves known false, and nothing happens.
    const int value = actions.keyToValue(name.toLatin1().constData(), &known);
    if (known) {
        onDrawerAction(HomeDrawerAction(value));
    }
}

void HomePage::openConfigList() {
    QPointer<HomePage> self(this);
    Navigator::instance()->push(
        Navigator::page("ClashConfigListPage"),
        {{"onConfigDeleted", PageCallback::wrap([self](const QVariant &) {
              if (self) {
                  self->startLoad();
              }
          })},
         {"onConfigSaved", PageCallback::wrap([self](const QVariant &value) {
              if (self) {
                  self->reloadIfConcerned(value.toString());
              }
          })}});
}

void HomePage::openLogViewer() {
    Navigator::instance()->push(Navigator::page("LogViewer"));
}

void HomePage::openConnections() {
    // Without a parent the controller becomes the page's and goes with it.
    Navigator::instance()->push(
        Navigator::page("ConnectionsPage"),
        {{"controller", QVariant::fromValue(static_cast<QObject *>(new ConnectionsController))}});
}

QObject *HomePage::texts() const {
    return &S::current();
}
