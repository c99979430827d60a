// QR-code import: codes drawn at test time with qrencode and zint, plain and inverted, a
// one-dimensional code, a picture without a code, short buffers, and the picker's outcomes.

#include "utils/scan_util.h"
#include "utils/tests/test_support.h"

#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

class TestScanUtil : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString run(const QString &program, const QStringList &arguments, const QString &out) {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(20000) || process.exitCode() != 0)
            return {};
        return QFile::exists(out) ? out : QString();
    }
    QString qrImage(const QString &text) {
        const QString out = m_dir.filePath("qr.png");
        return run("qrencode", {"-o", out, "-s", "6", "-m", "4", text}, out);
    }
    QString code128Image(const QString &text) {
        const QString out = m_dir.filePath("code128.png");
        return run("zint", {"-b", "20", "--scale", "3", "-o", out, "-d", text}, out);
    }
    QImage noCodePicture() {
        // A soft gradient with a few shapes and noise: something like a photo, no code.
        QImage image(400, 300, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 400, 300);
        gradient.setColorAt(0, QColor("#3A6EA5"));
        gradient.setColorAt(1, QColor("#F2C14E"));
        painter.fillRect(image.rect(), gradient);
        painter.setBrush(QColor("#2E8B57"));
        painter.drawEllipse(QPoint(120, 180), 80, 50);
        painter.end();
        QRandomGenerator random(7);
        for (int i = 0; i < 4000; ++i)
            image.setPixelColor(random.bounded(400), random.bounded(300),
                                QColor(random.bounded(256), 90, 90));
        return image;
    }

private slots:
    void decodesImages_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        const QString url =
            "https://sub.example.com/api/v1/client/subscribe?token=abc123&flag=clash";
        QTest::addRow("QR code") << "qr" << url;
        QTest::addRow("inverted QR code") << "inverted" << url;
        QTest::addRow("Code 128") << "code128"
                                  << "ORV-2026-0042";
        QTest::addRow("no code") << "none"
                                 << "";
        QTest::addRow("null image") << "null"
                                    << "";
    }
    void decodesImages() {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QImage image;
        if (kind == "qr" || kind == "inverted") {
            const QString path = qrImage(expected);
            QVERIFY2(!path.isEmpty(), "qrencode failed");
            image.load(path);
            if (kind == "inverted")
                image.invertPixels();
        } else if (kind == "code128") {
            const QString path = code128Image(expected);
            QVERIFY2(!path.isEmpty(), "zint failed");
            image.load(path);
        } else if (kind == "none") {
            image = noCodePicture();
        }
        QCOMPARE(runTask(ScanUtil::decode(image), 60000), expected);
    }

    // Luminance (R + 2G + B) / 4 with alpha ignored; pixels past a short buffer are white.
    void luminance() {
        const QByteArray rgba("\x10\x20\x30\x00"
                              "\xff\x00\x00\xff"
                              "\x01\x02",
                              10);
        const QByteArray lum = ScanUtil::luminance(rgba, 2, 2);
        QCOMPARE(lum.size(), 4);
        QCOMPARE(uchar(lum[0]), uchar((0x10 + 2 * 0x20 + 0x30) / 4));
        QCOMPARE(uchar(lum[1]), uchar(0xff / 4));
        QCOMPARE(uchar(lum[2]), uchar(255)); // only 2 of its 4 bytes present
        QCOMPARE(uchar(lum[3]), uchar(255));
    }

    void shortBufferStillDecodesWhatIsThere() {
        const QString path = qrImage("short-buffer");
        QVERIFY(!path.isEmpty());
        QImage image(path);
        image = image.convertToFormat(QImage::Format_RGBA8888);
        QByteArray buffer(reinterpret_cast<const char *>(image.constBits()),
                          qsizetype(image.width()) * image.height() * 4);
        // Extra white rows below the code that the buffer does not cover.
        const auto answer = runTask(
            ScanUtil::decodeImageInWorker(buffer, image.width(), image.height() + 40), 60000);
        QVERIFY(answer && !answer->isEmpty());
        QCOMPARE(answer->first().text, QString("short-buffer"));
    }

    void scanQrCodeOutcomes_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::addRow("cancelled") << ""
                                   << "";
        QTest::addRow("a QR image") << "qr"
                                    << "vless://node@example.com:443";
        QTest::addRow("not an image") << "text"
                                      << "";
        QTest::addRow("missing file") << "missing"
                                      << "";
        QTest::addRow("no picker installed") << "no picker"
                                             << "";
    }
    void scanQrCodeOutcomes() {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QString path;
        if (file == "qr") {
            path = qrImage(expected);
        } else if (file == "text") {
            path = m_dir.filePath("notes.png");
            QFile text(path);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("not a picture");
        } else if (file == "missing") {
            path = m_dir.filePath("gone.png");
        }
        if (file != "no picker")
            ScanUtil::setPicker([&](QString) -> QCoro::Task<QString> { co_return QString(path); });
        QCOMPARE(runTask(ScanUtil::scanQrCode(), 60000), expected);
        ScanUtil::setPicker({});
    }
};

QTEST_MAIN(TestScanUtil)
#include "tst_scan_util.moc"
