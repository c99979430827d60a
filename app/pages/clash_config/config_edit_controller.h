#pragma once

#include "pages/screen_services.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ProxyStorage;

/// The configuration editor's logic: name, URL and compatibility switch, file import and scan,
/// and the post that validates, loads, has the core check and only then stores.
class ConfigEditController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *texts READ texts CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY initialChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool clashCompatible READ clashCompatible WRITE setClashCompatible NOTIFY
                   clashCompatibleChanged)
    /// Hours between automatic updates of a subscription: kFollowServer, 0 (off) or hours.
    Q_PROPERTY(int autoUpdateHours READ autoUpdateHours WRITE setAutoUpdateHours NOTIFY
                   autoUpdateHoursChanged)
    /// The choice as the page shows it ("跟随订阅", "关闭", "12 小时").
    Q_PROPERTY(QString autoUpdateText READ autoUpdateText NOTIFY autoUpdateHoursChanged)
    /// PageCallback called with the URL text after a successful post.
    Q_PROPERTY(QObject *postedCallback MEMBER m_posted NOTIFY postedCallbackChanged)

public:
    /// Yields the scanned text, empty when nothing was read.
    using Scanner = std::function<QCoro::Task<QString>()>;

    /// Null store: the process-wide one.
    explicit ConfigEditController(QObject *parent = nullptr);
    ConfigEditController(ProxyStorage *storage, QObject *parent = nullptr);

    /// The page's parameters; the fields start from them.
    Q_INVOKABLE void initialize(const QString &initialUrl, const QString &initialName,
                                bool initialClashCompatible);

    QObject *texts() const;
    /// "编辑" when opened with a name or a URL, else "添加节点".
    QString title() const;
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString url() const { return m_url; }
    void setUrl(const QString &url);
    bool clashCompatible() const { return m_clashCompatible; }
    void setClashCompatible(bool on);

    /// The server's interval decides (the saved extension has no "autoUpdateHours").
    static constexpr int kFollowServer = -1;
    int autoUpdateHours() const { return m_autoUpdateHours; }
    void setAutoUpdateHours(int hours);
    QString autoUpdateText() const;
    /// The selector tapped: the next of follow, off, 6, 12, 24 and 48 hours.
    Q_INVOKABLE void cycleAutoUpdate();
    /// The stored record of the initial URL gives the interval chosen before.
    QCoro::Task<void> loadAutoUpdate();

    /// "导入" pressed: logs and asks the page for the file picker.
    Q_INVOKABLE void import();
    /// The file picker's choice; an empty URL (cancelled) changes nothing.
    Q_INVOKABLE void importFile(const QUrl &file);
    /// The scan icon: a non-empty scanned text replaces the URL.
    Q_INVOKABLE void scan();
    /// The switch was flipped, whatever position it reports.
    Q_INVOKABLE void toggleClashCompatible();
    Q_INVOKABLE void post();

    /// True when the configuration was stored and the opener told.
    QCoro::Task<bool> doPost();
    QCoro::Task<void> scanTask();

    void setScanner(Scanner scanner) { m_scanner = std::move(scanner); }

signals:
    void initialChanged();
    void nameChanged();
    void urlChanged();
    void clashCompatibleChanged();
    void autoUpdateHoursChanged();
    void postedCallbackChanged();
    /// The page should open the file picker.
    void filePickerRequested();
    /// The page should take the keyboard focus away from its fields.
    void dismissKeyboardRequested();

private:
    ScreenServices m_services;
    QString m_initialUrl;
    QString m_initialName;
    bool m_initialClashCompatible = false;
    QString m_name;
    QString m_url;
    bool m_clashCompatible = false;
    int m_autoUpdateHours = kFollowServer;
    QPointer<QObject> m_posted;
    Scanner m_scanner;
};
