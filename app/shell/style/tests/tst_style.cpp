/*
 * Tests the style layer from several sides: the pure helpers for number text and opacity, the
 * press state machine, the cached style values against the width factor, that each asset exists
 * and draws something, and QML components loaded into real windows. show() loads those QML files
 * from the data folder under ORVANTA_TEST_DATA. It turns any QML warning into a test failure, so a
 * component that loads but warns still fails.
 */
#include "shell/frame/units.h"
#include "shell/style/app_style.h"
#include "shell/style/asset_gen_image.h"
#include "shell/style/click_feedback.h"
#include "shell/style/svg_icon.h"
#include "shell/style/view_shortcuts.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QtTest>

#include <limits>

class TestStyle : public QObject {
    Q_OBJECT

private:
    /// Loads inline QML into a shown view; fails the test on any QML warning.
    /// Loads a QML file of data/ into a shown view; fails the test on any QML warning.
    std::unique_ptr<QQuickView> show(const QString &file, const QVariantMap &properties = {}) {
        auto view = std::make_unique<QQuickView>();
        // qrc:/ is added as an import path so QML modules stored in the resources can be imported.
        view->engine()->addImportPath("qrc:/");
        connect(view->engine(), &QQmlEngine::warnings, this, [](const QList<QQmlError> &list) {
            for (const auto &e : list)
                qWarning("QML: %s", qPrintable(e.toString()));
            QFAIL("QML warnings");
        });
        // Initial properties must be set before setSource, so the root object is created with
        // them; the conditional test passes cond and withFalseBuilder this way.
        view->setInitialProperties(properties);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(
            QUrl::fromLocalFile(qEnvironmentVariable("ORVANTA_TEST_DATA") + "/data/" + file));
        // A load error gives null, which each caller checks with QVERIFY(view).
        if (view->status() != QQuickView::Ready)
            return nullptr;
        // With SizeRootObjectToView the root item takes this 400×300 size; the pointer test's
        // points fall inside it.
        view->resize(400, 300);
        view->show();
        return view;
    }

private slots:
    // awesome formats with two decimals, then strips trailing zeros while a point remains, then a
    // bare point. So 100.0 gives 100.00, then 100., then 100; and 0.456 rounds to 0.46.
    void awesome_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addRow("one decimal") << 12.5 << "12.5";
        QTest::addRow("whole") << 3.0 << "3";
        QTest::addRow("zeros before the point survive") << 100.0 << "100";
        QTest::addRow("ten") << 10.0 << "10";
        QTest::addRow("zero") << 0.0 << "0";
        QTest::addRow("rounded to two") << 0.456 << "0.46";
        QTest::addRow("short") << 7.1 << "7.1";
        QTest::addRow("negative") << -2.50 << "-2.5";
    }
    void awesome() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(ViewShortcuts::awesome(value), text);
    }

    // The alpha is trunc(clamped × 255): 0.25 gives 63.75, so 63; 0.06 gives 15.3, so 15; NaN
    // counts as 0.
    void applyOpacity_data() {
        QTest::addColumn<qreal>("opacity");
        QTest::addColumn<int>("alpha");
        QTest::addRow("quarter truncates") << 0.25 << 63;
        QTest::addRow("6 %%") << 0.06 << 15;
        QTest::addRow("8 %%") << 0.08 << 20;
        QTest::addRow("5 %%") << 0.05 << 12;
        QTest::addRow("above one clamps") << 1.5 << 255;
        QTest::addRow("below zero clamps") << -1.0 << 0;
        QTest::addRow("not a number") << std::numeric_limits<qreal>::quiet_NaN() << 0;
    }
    void applyOpacity() {
        QFETCH(qreal, opacity);
        QFETCH(int, alpha);
        // The starting alpha of 200 is replaced, not multiplied, and the RGB part must come back
        // unchanged.
        const QColor result = ViewShortcuts::applyOpacity(QColor(0x34, 0x39, 0x55, 200), opacity);
        QCOMPARE(result.alpha(), alpha);
        QCOMPARE(result.rgb() & 0xFFFFFF, QRgb(0x343955));
    }

    // Press dims; release undims and clicks once; a cancelled press never clicks.
    void clickFeedbackStates() {
        ClickFeedback feedback;
        QSignalSpy clicks(&feedback, &ClickFeedback::clicked);
        QCOMPARE(feedback.opacity(), 1.0);
        feedback.press();
        // 0.7 is ShortcutTheme's press opacity.
        QCOMPARE(feedback.opacity(), 0.7);
        QCOMPARE(clicks.count(), 0); // not on press
        feedback.release();
        QCOMPARE(feedback.opacity(), 1.0);
        QCOMPARE(clicks.count(), 1);

        feedback.press();
        feedback.cancel();
        QCOMPARE(feedback.opacity(), 1.0);
        feedback.release(); // a stray release after a cancel is no click
        QCOMPARE(clicks.count(), 1);
    }

    // Real pointer events on the QML view: dims while held, acts on release, and a drag out
    // of the view restores it without acting.
    void clickableViewWithPointer() {
        auto view = show("clickable.qml");
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QObject *root = view->rootObject();
        auto *target = root->findChild<QQuickItem *>("target");
        QVERIFY(target);
        // The dimming is checked on the target's first child item, not on the target itself.
        auto *layer = target->childItems().at(0);
        // The content draws only a small corner: the press lands where it draws nothing.
        const QPoint inside(80, 80);
        QTest::mousePress(view.get(), Qt::LeftButton, {}, inside);
        // QTRY_COMPARE polls until the QML side has processed the event or the timeout passes.
        QTRY_COMPARE(layer->opacity(), 0.7);
        QCOMPARE(root->property("clicks").toInt(), 0);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, inside);
        QTRY_COMPARE(layer->opacity(), 1.0);
        QCOMPARE(root->property("clicks").toInt(), 1);

        QTest::mousePress(view.get(), Qt::LeftButton, {}, inside);
        // Dragging to (300, 250) before the release must end the press without a click: the
        // opacity goes back to 1 and the click count stays at 1.
        QTest::mouseMove(view.get(), QPoint(300, 250));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(300, 250));
        QTRY_COMPARE(layer->opacity(), 1.0);
        QCOMPARE(root->property("clicks").toInt(), 1);
    }

    void conditionalView_data() {
        QTest::addColumn<bool>("condition");
        QTest::addColumn<QString>("falseBuilder");
        QTest::addColumn<QString>("shown");
        // Three cases: true shows "yes", false with a false-builder shows "no", and false without
        // one shows nothing.
        QTest::addRow("true") << true << "builder"
                              << "yes";
        QTest::addRow("false with false-builder") << false << "builder"
                                                  << "no";
        QTest::addRow("false without false-builder") << false << "none"
                                                     << "";
    }
    void conditionalView() {
        QFETCH(bool, condition);
        QFETCH(QString, falseBuilder);
        QFETCH(QString, shown);
        auto view = show("conditional.qml",
                         {{"cond", condition}, {"withFalseBuilder", falseBuilder == "builder"}});
        QVERIFY(view);
        auto *cond = view->rootObject()->findChild<QQuickItem *>("cond");
        // shown holds the built item, or null when nothing was built.
        auto *item = cond->property("shown").value<QQuickItem *>();
        QCOMPARE(item ? item->objectName() : QString(), shown);
        if (shown.isEmpty()) {
            // With nothing shown, the conditional view must take up no space.
            QCOMPARE(cond->implicitWidth(), 0.0);
            QCOMPARE(cond->implicitHeight(), 0.0);
        }
    }

    // Each notification builds the content afresh (new item), a new notifier too.
    void changeNotifierViewRebuilds() {
        auto view = show("notifier.qml");
        QVERIFY(view);
        auto *bound = view->rootObject()->findChild<QQuickItem *>("bound");
        auto *first = bound->property("shown").value<QQuickItem *>();
        QVERIFY(first);
        // The count is read before notifying, so the check needs exactly one new build per
        // notification, whatever happened at load.
        const int builds = bound->property("builds").toInt();
        // The call goes by name because the notifier is reached only as a QObject through a QML
        // property.
        QMetaObject::invokeMethod(view->rootObject()->property("notifier").value<QObject *>(),
                                  "notifyListeners");
        QCOMPARE(bound->property("builds").toInt(), builds + 1);
        QVERIFY(bound->property("shown").value<QQuickItem *>() != first);
    }

    // Computed at first use with that width; a resize later changes nothing.
    void appStyleKeepsFirstWidth() {
        // The singleton can hold values from earlier tests, so it is reset first. At width 375,
        // dp(32) = 16, dp(2) = 1 and dp(18) = 9, while the shadow's y offset stays 6.
        AppStyle::instance()->resetForTest();
        Units::instance()->setWindowWidth(375);
        const BoxDecoration tint = AppStyle::instance()->indexTintBg();
        QCOMPARE(tint.radiusTopLeft, 16.0);
        QCOMPARE(tint.borderWidth, 1.0);
        QCOMPARE(tint.shadowBlur, 9.0);
        QCOMPARE(tint.shadowOffsetY, 6.0);
        // The shadow alpha 63 comes from 0.25 and the border alpha 15 from 0.06, both truncated.
        QCOMPARE(tint.shadowColor.alpha(), 63);
        QCOMPARE(tint.borderColor.alpha(), 15);
        QCOMPARE(tint.gradientTop, QColor("#343955"));
        QCOMPARE(tint.gradientBottom, QColor("#1D243A"));
        QCOMPARE(AppStyle::instance()->appTitleTextStyle().fontSize, 16.0);

        Units::instance()->setWindowWidth(750);
        // The decoration compares equal field by field to the one made at width 375.
        QCOMPARE(AppStyle::instance()->indexTintBg(), tint);
        QCOMPARE(AppStyle::instance()->appTitleTextStyle().fontSize, 16.0);
        QCOMPARE(Units::instance()->dp(32), 32.0); // direct conversions follow the width
        // A value first used after the resize takes the new width.
        const BoxDecoration drawer = AppStyle::instance()->indexDrawerBg();
        QCOMPARE(drawer.radiusTopLeft, 0.0);
        QCOMPARE(drawer.radiusTopRight, 32.0);
        QCOMPARE(drawer.radiusBottomRight, 32.0);
        const BoxDecoration list = AppStyle::instance()->indexListBg();
        QCOMPARE(list.radiusBottomLeft, 0.0);
        QCOMPARE(list.radiusTopLeft, 32.0);
        QCOMPARE(list.borderWidth, 0.0);
        // Reset again so later tests do not see values cached at width 750.
        AppStyle::instance()->resetForTest();
    }

    void assetsPresent_data() {
        QTest::addColumn<QString>("path");
        // Each name is a path relative to the images folder; the two PNGs are the typed raster
        // assets.
        for (const char *name : {"add_node.svg",
                                 "arrow.svg",
                                 "checked.svg",
                                 "close.svg",
                                 "del.svg",
                                 "edit.svg",
                                 "exchange.svg",
                                 "log.svg",
                                 "menu.svg",
                                 "mode.svg",
                                 "orvanta.svg",
                                 "refresh.svg",
                                 "right_arrow.svg",
                                 "scan.svg",
                                 "uncheck.svg",
                                 "up_arrow.svg",
                                 "play.svg",
                                 "pause.svg",
                                 "icon/icon_nav_back.png",
                                 "icon/icon_empty.png"}) {
            QTest::addRow("%s", name) << QStringLiteral("assets/images/") + name;
        }
    }
    void assetsPresent() {
        QFETCH(QString, path);
        // One AssetGenImage gives both the ":/" path for QFile, QSvgRenderer and QImage and the
        // qrc URL for render().
        const AssetGenImage asset(path);
        QVERIFY2(QFile::exists(asset.resourcePath()), qPrintable(path));
        if (path.endsWith(".svg")) {
            QVERIFY(QSvgRenderer(asset.resourcePath()).isValid());
        } else {
            QVERIFY(!QImage(asset.resourcePath()).isNull());
        }
        // Every icon draws something when rendered, tinted or not.
        const QImage drawn = SvgIcon::render(asset.url(), QSize(32, 32), QColor("#FE9D08"));
        QVERIFY(!drawn.isNull());
        bool any = false;
        // The scan stops at the first pixel with any alpha.
        for (int y = 0; y < drawn.height() && !any; ++y)
            for (int x = 0; x < drawn.width() && !any; ++x)
                any = qAlpha(drawn.pixel(x, y)) > 0;
        QVERIFY(any);
    }

    void panelBackgroundRenders() {
        auto view = show("panel.qml");
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // The short wait gives the scene time to render a frame before the grab.
        QTest::qWait(100);
        const QImage shot = view->grabWindow();
        // The grab is saved next to the test binary so it can be looked at.
        shot.save(QCoreApplication::applicationDirPath() + "/style-panel.png");
        // The panel's middle shows the gradient, not the page colour.
        QVERIFY(shot.pixelColor(190, 60) != QColor("#1A2039"));
    }
};

QTEST_MAIN(TestStyle)
#include "tst_style.moc"
