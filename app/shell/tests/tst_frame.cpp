// The application frame's logic without rendering: width factor, overlay settings, the toast
// service's timing and the locale every system ends up with.

#include "shell/frame/app_frame.h"
#include "shell/frame/my_app.h"
#include "shell/frame/navigator.h"
#include "shell/frame/page_callback.h"
#include "shell/frame/toast.h"
#include "shell/frame/toast_overlay_settings.h"
#include "shell/frame/units.h"
#include "shell/localisation/s.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

// The slots share the MyApp, Units, Toast, AppFrame and Navigator singletons and run in
// declaration order, so each one either sets the state it needs, as build does, or relies on what
// the previous slot left behind.
class TstFrame : public QObject {
    Q_OBJECT

private slots:
    // Each row ties a window width to the scale factor width / 750: at 375 the factor is 0.5, so
    // 50 design units become 25 pixels; at 1500 it is 2, so 32 become 64.
    void units_data() {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("designUnits");
        QTest::addColumn<qreal>("pixels");
        QTest::newRow("design width") << 750.0 << 32.0 << 32.0;
        QTest::newRow("half") << 375.0 << 50.0 << 25.0;
        QTest::newRow("wide") << 1500.0 << 32.0 << 64.0;
    }

    void units() {
        QFETCH(qreal, width);
        QFETCH(qreal, designUnits);
        QFETCH(qreal, pixels);
        // build replaces whatever width the previous row or slot left in the shared Units
        // instance.
        MyApp::instance()->build(width);
        QCOMPARE(Units::instance()->dp(designUnits), pixels);
        // sp must scale by the same factor as dp, with no separate font scaling.
        QCOMPARE(Units::instance()->sp(designUnits), pixels);
        QCOMPARE(Units::instance()->factor(), width / 750);
    }

    void nonPositiveWidthIgnored() {
        MyApp::instance()->build(600);
        // Zero and negative widths are ignored, so the last positive width of 600 stays in place
        // and the factor cannot become zero or negative.
        MyApp::instance()->build(0);
        MyApp::instance()->build(-5);
        QCOMPARE(Units::instance()->windowWidth(), 600.0);
    }

    void overlaySettingsFollowWidth() {
        // The spy is attached before build so that the single change notification from one build
        // is counted.
        QSignalSpy changed(ToastOverlaySettings::instance(), &ToastOverlaySettings::changed);
        MyApp::instance()->build(375);
        const ToastOverlaySettings *s = ToastOverlaySettings::instance();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(s->displayDurationMs, 1500);
        QCOMPARE(s->textColor, QColor(Qt::white));
        QCOMPARE(s->indicatorColor, QColor(Qt::white));
        QCOMPARE(s->backgroundColor, QColor(Qt::black));
        QCOMPARE(s->maskColor.alpha(), 128); // half opacity
        QCOMPARE(s->maskColor.rgb(), QColor(Qt::black).rgb());
        QCOMPARE(s->indicatorType, QString("fadingCircle"));
        // Indicator and font sizes follow the width: at 375 the factor 0.5 turns 50 and 32 design
        // units into 25 and 16, and the second build at 750 gives 50 and 32.
        QCOMPARE(s->indicatorSize, 25.0);
        QCOMPARE(s->fontSize, 16.0);
        QCOMPARE(s->fontWeight, 400);
        QVERIFY(s->userInteractions);
        QVERIFY(!s->dismissOnTap);
        QCOMPARE(s->position, QString("center"));
        MyApp::instance()->build(750);
        QCOMPARE(s->indicatorSize, 50.0);
        QCOMPARE(s->fontSize, 32.0);
    }

    void toastKinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("timed");
        QTest::newRow("toast") << "toast" << true;
        QTest::newRow("success") << "success" << true;
        QTest::newRow("error") << "error" << true;
        QTest::newRow("progress") << "progress" << false;
    }

    void toastKinds() {
        QFETCH(QString, kind);
        QFETCH(bool, timed);
        // A build at 750 gives every row the same overlay settings, whose display duration the
        // previous slot found to be 1500 ms.
        MyApp::instance()->build(750);
        Toast *toast = Toast::instance();
        if (kind == "toast") {
            toast->show("hello");
        } else if (kind == "success") {
            toast->showSuccess("hello");
        } else if (kind == "error") {
            toast->showError("hello");
        } else {
            toast->showProgress("hello");
        }
        QVERIFY(toast->isVisible());
        QCOMPARE(toast->kind(), kind);
        QCOMPARE(toast->text(), QString("hello"));
        // The two waits bracket the 1500 ms display duration: every kind is still visible after
        // 1200 ms, and after 1800 ms only the untimed progress kind may still show.
        QTest::qWait(1200);
        QVERIFY(toast->isVisible()); // not before the display time
        QTest::qWait(600);
        QCOMPARE(toast->isVisible(), !timed);
        // Progress never hides by itself, and dismiss is called for every kind so the next row
        // starts with nothing shown.
        toast->dismiss();
        QVERIFY(!toast->isVisible());
    }

    // A new message replaces the shown one and gets the full display time.
    void newToastRestartsTime() {
        Toast *toast = Toast::instance();
        toast->show("first");
        // "second" replaces "first" at 1000 ms; by 2000 ms the first message's time would have run
        // out, yet the second text is still the one held.
        QTest::qWait(1000);
        toast->showError("second");
        QTest::qWait(1000);
        QCOMPARE(toast->text(), QString("second"));
        // The replacement counts its own 1500 ms from when it was shown, so it hides about 500 ms
        // after this point, inside the 2 s limit.
        QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), 2000);
        // Progress after a timed toast is not cut short by the old timer.
        toast->show("x");
        toast->showProgress();
        // 1700 ms outlasts the 1500 ms that "x" would have had, so a leftover timer from "x" would
        // already have hidden or replaced the progress display.
        QTest::qWait(1700);
        QCOMPARE(toast->kind(), QString("progress"));
        toast->dismiss();
    }

    // The rows differ in language and region and include the C locale, yet each must resolve to
    // English, the only locale the frame lists.
    void locale_data() {
        QTest::addColumn<QString>("system");
        QTest::newRow("English") << "en_US";
        QTest::newRow("British") << "en_GB";
        QTest::newRow("Chinese") << "zh_CN";
        QTest::newRow("German") << "de_DE";
        QTest::newRow("C") << "C";
    }

    void locale() {
        QFETCH(QString, system);
        QCOMPARE(AppFrame::resolveLocale(QLocale(system)).language(), QLocale::English);
    }

    void frameStartsOnce() {
        AppFrame *frame = AppFrame::instance();
        QCOMPARE(frame->title(), QString("Orvanta"));
        QCOMPARE(frame->supportedLocales(), QStringList{"en"});
        int runs = 0;
        // The binding is set before start; start runs it, and the second start must not run it
        // again.
        frame->setInitialBinding([&runs] { ++runs; });
        frame->start();
        frame->start();
        QCOMPARE(runs, 1);
        QVERIFY(frame->isStarted());
        QVERIFY(S::hasCurrent()); // the catalogue was loaded when the frame started
    }

    void navigatorOwnsParentlessObjectsUntilPop() {
        Navigator *navigator = Navigator::instance();
        QSignalSpy pushed(navigator, &Navigator::pushed);
        QSignalSpy popped(navigator, &Navigator::popped);
        // handed has no parent, so the navigator takes it over; kept is owned by keeper and must
        // outlive every pop.
        QPointer<QObject> handed = new QObject;
        QObject keeper;
        QPointer<QObject> kept = new QObject(&keeper);

        // A page name maps to a QML file under the module's resource prefix, as the currentPage
        // checks show; the property map travels with the page and is read back through
        // currentProperties.
        navigator->push(Navigator::page("ConfigEditPage"),
                        {{"controller", QVariant::fromValue(handed.data())},
                         {"shared", QVariant::fromValue(kept.data())},
                         {"initialUrl", "https://example.com/sub"}});
        navigator->push(Navigator::page("LogViewer"));
        QCOMPARE(navigator->depth(), 2);
        QCOMPARE(pushed.count(), 2);
        QCOMPARE(navigator->currentPage(), QUrl("qrc:/Orvanta/LogViewer.qml"));

        navigator->pop();
        QCOMPARE(navigator->currentPage(), QUrl("qrc:/Orvanta/ConfigEditPage.qml"));
        QCOMPARE(navigator->currentProperties().value("initialUrl").toString(),
                 QString("https://example.com/sub"));

        // popToHome closes the one page left, and a pop at depth zero emits nothing, so popped
        // counts exactly two: the earlier pop and this call.
        navigator->popToHome();
        navigator->pop(); // at home: nothing to close
        QCOMPARE(navigator->depth(), 0);
        QCOMPARE(popped.count(), 2);
        QVERIFY(handed); // deleted later, after the view has gone
        // QTRY_VERIFY keeps the event loop running until the deferred deletion of the handed
        // object has happened.
        QTRY_VERIFY(!handed);
        QVERIFY(kept); // had an owner of its own
    }

    void pageCallbackGoesWithItsPage() {
        QString posted;
        Navigator::instance()->push(
            Navigator::page("ConfigEditPage"),
            {{"onPosted", PageCallback::wrap([&posted](const QVariant &url) {
                  posted = url.toString();
              })}});
        QPointer<PageCallback> callback =
            Navigator::instance()->currentProperties().value("onPosted").value<PageCallback *>();
        QVERIFY(callback);
        // call hands its QVariant argument to the wrapped lambda, which writes into the local
        // posted.
        callback->call(QString("https://example.com/a"));
        QCOMPARE(posted, QString("https://example.com/a"));
        Navigator::instance()->pop();
        // The QPointer becomes null once the popped page's callback has been deleted; that
        // deletion needs the event loop, hence the QTRY wait.
        QTRY_VERIFY(!callback);
    }
};

// QTEST_MAIN creates a GUI application object for these tests, unlike the GUI-less entry points of
// the other test files.
QTEST_MAIN(TstFrame)
#include "tst_frame.moc"
