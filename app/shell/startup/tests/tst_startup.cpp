// What start-up fills in: the frame's home view by name, and the QR-code picker, which asks
// with the catalogue's title.

#include "shell/frame/app_frame.h"
#include "shell/frame/navigator.h"
#include "shell/localisation/s.h"
#include "shell/startup/startup.h"
#include "utils/tests/test_support.h"

#include <QtTest>

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    // All tests run against the English catalogue, loaded once before the first test.
    void initTestCase() { S::load(QLocale(QLocale::English)); }

    void installSetsTheHomeByName() {
        // install registers the home page; it must equal Navigator's page for that name, and its
        // URL must end in HomePage.qml.
        Startup::install();
        QCOMPARE(AppFrame::instance()->home(), Navigator::page("HomePage"));
        QVERIFY(AppFrame::instance()->home().toString().endsWith("/HomePage.qml"));
    }

    void qrCodePickerAsksWithTheCatalogueTitle() {
        QString title;
        QString filter;
        // The fake dialog records the title and filter it is called with and returns an empty
        // string; scanQrCode must then also give an empty string.
        ScanUtil::setPicker(Startup::qrCodePicker(
            [&](QString dialogTitle, QString dialogFilter) -> QCoro::Task<QString> {
                title = dialogTitle;
                filter = dialogFilter;
                co_return QString(); // cancelled
            }));
        QCOMPARE(runTask(ScanUtil::scanQrCode()), QString());
        QCOMPARE(title, QString::fromUtf8("请选择二维码图片"));
        QVERIFY(filter.contains("*.png"));
        // The fake captures local strings by reference, so it is cleared before they go out of
        // scope.
        ScanUtil::setPicker({});
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
