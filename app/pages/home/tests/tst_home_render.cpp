// The home page rendered offscreen as the frame's home: the empty layout, the layout with a
// configuration, and the drawer. An engine over the test's own plug-in end stands in for the
// real one, so no core starts. Screenshots are saved next to the binary.

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "engine/ffi_clash_helper.h"
#include "pages/home/home_page.h"
#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "shell/frame/app_frame.h"
#include "shell/frame/navigator.h"
#include "shell/frame/units.h"
#include "shell/localisation/s.h"
#include "utils/tests/test_support.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

namespace {
void collectTexts(QQuickItem *item, QStringList &texts) {
    if (!item || !item->isVisible())
        return;
    const QVariant text = item->property("text");
    if (text.isValid() && !text.toString().isEmpty())
        texts << text.toString();
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}
} // namespace

class TestHomeRender : public QObject {
    Q_OBJECT

private:
    BinaryMessenger m_messenger;
    std::unique_ptr<MethodChannel> m_plugin;
    std::unique_ptr<ClashEngine> m_engine;
    QTemporaryDir m_dir;
    std::unique_ptr<QQuickView> m_view;
    QStringList m_warnings;

    QStringList texts() {
        QStringList all;
        // The content item holds the page and the overlay where popups and drawers live.
        collectTexts(m_view->contentItem(), all);
        return all;
    }
    void shoot(const QString &name) {
        QTest::qWait(150);
        m_view->grabWindow().save(QCoreApplication::applicationDirPath() + "/" + name);
    }
    HomePage *controller() {
        return m_view->rootObject()->property("controller").value<HomePage *>();
    }

private slots:
    void initTestCase() {
        // The store lives in the test's own XDG tree: start each run from an empty one.
        const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        if (dataHome.contains(u"test-home"))
            QDir(dataHome).removeRecursively();
        S::load(QLocale(QLocale::English));
        m_plugin = std::make_unique<MethodChannel>("vandlet", &m_messenger, ChannelSide::Plugin);
        m_plugin->setMethodCallHandler([](const MethodCall &call, MethodResult result) {
            if (call.method == "proxyStatus")
                result.success(1);
            else
                result.success();
        });
        m_engine = std::make_unique<ClashEngine>(ProxyStorage::getInstance(), &m_messenger,
                                                 FFIClashHelper::getInstance());
        ClashEngine::setInstance(m_engine.get());

        AppFrame::instance()->setHome(Navigator::page("HomePage"));
        QCOMPARE(AppFrame::instance()->home(), QUrl("qrc:/Orvanta/HomePage.qml"));

        m_view = std::make_unique<QQuickView>();
        connect(m_view->engine(), &QQmlEngine::warnings, this, [this](const QList<QQmlError> &list) {
            for (const auto &e : list)
                m_warnings << e.toString();
        });
        Units::instance()->setWindowWidth(390);
        m_view->setColor(QColor("#1A2039"));
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->resize(390, 844);
        m_view->setSource(AppFrame::instance()->home());
        QVERIFY2(m_view->status() == QQuickView::Ready, qPrintable(m_warnings.join("\n")));
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }
    void cleanupTestCase() {
        m_view.reset();
        ClashEngine::setInstance(nullptr);
    }

    void emptyStoreShowsAddPanelAndNotice() {
        QVERIFY(controller());
        QTRY_VERIFY(!controller()->loading());
        const QStringList shown = texts();
        for (const char *text : {"添加节点", "扫码添加", "暂无节点，添加后即可使用"})
            QVERIFY2(shown.contains(QString::fromUtf8(text)), text);
        shoot("home-empty.png");
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join("\n")));
    }

    void drawerShowsItsEntries() {
        controller()->openDrawer();
        QTest::qWait(400);
        const QStringList shown = texts();
        QCOMPARE(shown.count(QString::fromUtf8("添加节点")), 2); // panel and drawer
        // The switch for devices on the local network, off until the user turns it on.
        QVERIFY(shown.contains(QString::fromUtf8("允许局域网设备使用代理")));
        QObject *lanSwitch = m_view->contentItem()->findChild<QObject *>("drawerAllowLan");
        if (!lanSwitch)
            lanSwitch = m_view->rootObject()->findChild<QObject *>("drawerAllowLan");
        QVERIFY(lanSwitch);
        QCOMPARE(lanSwitch->property("checked").toBool(), false);
        shoot("home-drawer.png");
        controller()->onDrawerAction(HomeDrawerAction::close);
        QTest::qWait(400);
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join("\n")));
    }

    // With a configuration (one the core never checked: no core runs here) the page shows
    // the control panel and the detail.
    void configurationShowsTheControlPanel() {
        const QString path = m_dir.filePath("home.yaml");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mixed-port: 7890\nproxies:\n  - {name: HK, type: socks5, server: 127.0.0.1, "
                   "port: 1}\nproxy-groups:\n  - {name: Proxy, type: select, proxies: [HK]}\n"
                   "rules:\n  - MATCH,Proxy\n");
        file.close();
        runTask(ProxyStorage::getInstance()->addOrUpdateClashConfig(
            ClashConfig::fromFile(path, QStringLiteral("Home"))));
        runTask(controller()->loadConfigs(), 60000);
        QVERIFY(controller()->hasConfig());
        QTRY_VERIFY(texts().contains(QString::fromUtf8("规则模式")));
        QVERIFY(texts().contains(QString::fromUtf8("配置>")));
        shoot("home-config.png");
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join("\n")));
    }
};

QTEST_MAIN(TestHomeRender)
#include "tst_home_render.moc"
