// The host's main window in-process and offscreen: plug-in order, the frame it keeps, the
// app's first view and overlay, and closing it ending the application.

#include "host/src/app_delegate.h"
#include "host/src/main_window.h"
#include "plugin/src/vandlet_plugin.h"
#include "plugin/src/vandlet_resources.h"
#include "shell/frame/navigator.h"
#include "shell/frame/toast.h"
#include "shell/frame/toast_overlay_settings.h"
#include "shell/frame/units.h"

#include "fake_resources.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

class TstMainWindow : public QObject {
    Q_OBJECT

private slots:
    // The resource override must be set before the window is built, so the plug-ins read from the
    // fake folder. The window must load and be exposed here, because the later slots share it.
    void initTestCase() {
        qputenv(VandletResources::overrideVariable, m_resources.path().toUtf8());
        m_delegate = new AppDelegate(*qobject_cast<QGuiApplication *>(qApp));
        m_window = std::make_unique<MainWindow>(m_frame);
        QVERIFY(m_window->awakeFromNib());
        QVERIFY(QTest::qWaitForWindowExposed(m_window->window()));
    }

    void pluginsRegisteredInOrder() {
        QCOMPARE(m_window->registry().pluginNames(),
                 QStringList({"ConnectivityPlugin", "WindowControlPlugin", "DeviceInfoPlugin",
                              "PathProviderPlugin", "VandletPlugin", "PreferencesPlugin"}));
        QVERIFY(VandletPlugin::channel() != nullptr);
    }

    void windowKeepsItsFrame() {
        QCOMPARE(m_window->window()->geometry().size(), m_frame.size());
        QCOMPARE(m_window->window()->title(), QString("Orvanta"));
    }

    void homeViewAndOverlay() {
        QQuickWindow *window = m_window->window();
        QTRY_VERIFY(window->findChild<QQuickItem *>("home") != nullptr);
        // Overlay sizes scale against a 750 design width: for the 420-wide frame, the font is 32 ×
        // 420 / 750 = 17.92.
        QCOMPARE(Units::instance()->windowWidth(), qreal(m_frame.width()));
        QCOMPARE(ToastOverlaySettings::instance()->fontSize, 32.0 * m_frame.width() / 750);

        Toast::instance()->showProgress("Loading");
        // Gives the overlay time to appear before the grab; both screenshots are saved next to the
        // test binary.
        QTest::qWait(300);
        const QImage shot = window->grabWindow();
        QVERIFY(!shot.isNull());
        shot.save(QCoreApplication::applicationDirPath() + "/host-window-progress.png");
        auto *overlay = window->findChild<QQuickItem *>("toastOverlay");
        QVERIFY(overlay && overlay->isVisible());
        Toast::instance()->dismiss();
        QTRY_VERIFY(!overlay->isVisible());
        window->grabWindow().save(QCoreApplication::applicationDirPath() + "/host-window.png");
    }

    void pagesOpenAboveHomeAndClose() {
        auto *pages = m_window->window()->findChild<QQuickItem *>("pages");
        QVERIFY(pages);
        // The home view counts as depth 1, so a single push gives 2.
        Navigator::instance()->push(Navigator::page("HomePlaceholder"));
        QCOMPARE(pages->property("depth").toInt(), 2);
        // A page that cannot be loaded is taken off the navigator's stack again.
        Navigator::instance()->push(Navigator::page("NoSuchPage"));
        QCOMPARE(Navigator::instance()->depth(), 1);
        QCOMPARE(pages->property("depth").toInt(), 2);
        Navigator::instance()->pop();
        QCOMPARE(pages->property("depth").toInt(), 1);
        QVERIFY(m_window->window()->findChild<QQuickItem *>("home"));
    }

    // Resizing rebuilds the adaptation root: the overlay's sizes follow the new width.
    void resizeRescalesOverlay() {
        QQuickWindow *window = m_window->window();
        window->resize(600, m_frame.height());
        // At width 600 the expected values are 50 × 600 / 750 = 40 and 32 × 600 / 750 = 25.6. QTRY
        // polls until the rebuilt root has applied the new width.
        QTRY_COMPARE(ToastOverlaySettings::instance()->indicatorSize, 50.0 * 600 / 750);
        QCOMPARE(ToastOverlaySettings::instance()->fontSize, 32.0 * 600 / 750);
        // Restores the original frame so the remaining slot sees the 420 width again.
        window->resize(m_frame.size());
        QTRY_COMPARE(Units::instance()->windowWidth(), qreal(m_frame.width()));
    }

    // Must stay the last slot, since QtTest runs slots in declaration order and this one ends the
    // application's event loop.
    void closingTheWindowQuits() {
        QVERIFY(m_delegate->applicationShouldTerminateAfterLastWindowClosed());
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
        // The close fires only once exec() is running. The 10 s timer exits with 99, so a missing
        // quit fails the comparison instead of hanging.
        QTimer::singleShot(100, m_window->window(), [this] { m_window->window()->close(); });
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); }); // safety net
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(aboutToQuit.count(), 1);
        // Quitting turned the system proxy off.
        QCOMPARE(m_resources.calls().value(0),
                 QString("[-mode][off][-http-port][7890][-sock-port][7890]"));
    }

private:
    FakeHelperFolder m_resources;
    // x 30, y 40, width 420, height 800; only the size is compared against the window.
    const QRect m_frame{30, 40, 420, 800};
    AppDelegate *m_delegate = nullptr;
    std::unique_ptr<MainWindow> m_window;
};

QTEST_MAIN(TstMainWindow)
#include "tst_main_window.moc"
