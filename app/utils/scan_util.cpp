/*
 * Reads barcodes from a picked image file. scanQrCode asks the installed picker for a path and
 * loads the file on a worker. decode then converts the picture to tightly packed RGBA on another
 * worker before decodeImageInWorker runs decodeImage there. decodeImage turns the pixels into
 * luminance, asks ZXing for every format, and retries on the inverted picture; only the first
 * code's text reaches the caller. The picker lives in one function-local static shared by
 * scanQrCode and setPicker.
 */
#define ZX_USE_UTF8
#include "utils/scan_util.h"

#include "platform/custom_debug_print.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <QCoroFuture>
#include <QFile>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Constructed on first use; setPicker assigns into this same object, and until then it is empty.
ScanUtil::Picker &picker() {
    static ScanUtil::Picker instance;
    return instance;
}

// Nothing instead of an empty list, so the caller can tell when to retry on the inverted picture.
std::optional<QList<ScanResult>> readCodes(const QByteArray &lum, int width, int height) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Any);
    hints.setBinarizer(ZXing::Binarizer::LocalAverage); // the hybrid binariser
    hints.setTryHarder(true);
    // The view only points into lum's bytes, so lum must stay alive until ReadBarcodes returns.
    const ZXing::ImageView view(reinterpret_cast<const uint8_t *>(lum.constData()), width, height,
                                ZXing::ImageFormat::Lum);
    const ZXing::Results results = ZXing::ReadBarcodes(view, hints);
    QList<ScanResult> found;
    for (const ZXing::Result &result : results) {
        if (result.isValid()) {
            found << ScanResult{QString::fromStdString(result.text()),
                                QString::fromStdString(ZXing::ToString(result.format()))};
        }
    }
    if (found.isEmpty()) {
        return std::nullopt;
    }
    return found;
}

/// A picture read from a file, or why it could not be.
struct LoadedImage {
    QImage image;
    QString error;
};

LoadedImage loadImage(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {QImage(), QStringLiteral("cannot read ") + path + QStringLiteral(": ") +
                              file.errorString()};
    }
    QImage image = QImage::fromData(file.readAll());
    if (image.isNull()) {
        return {QImage(), QStringLiteral("not an image: ") + path};
    }
    return {std::move(image), QString()};
}

/// The picture's pixels as RGBA rows without padding.
IsoMessage rgbaPixels(const QImage &image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    // Width times height times four bytes. Rows are copied one by one because a scan line may be
    // padded beyond width times four; a 3-pixel row fills 12 bytes at offset y times 12.
    QByteArray buffer(qsizetype(rgba.width()) * rgba.height() * 4, Qt::Uninitialized);
    for (int y = 0; y < rgba.height(); ++y) {
        memcpy(buffer.data() + qsizetype(y) * rgba.width() * 4, rgba.constScanLine(y),
               size_t(rgba.width()) * 4);
    }
    return {std::move(buffer), rgba.width(), rgba.height()};
}

} // namespace

QByteArray ScanUtil::luminance(const QByteArray &rgba, int width, int height) {
    const qsizetype count = qsizetype(width) * height;
    QByteArray lum(count, char(255));
    const auto *in = reinterpret_cast<const uchar *>(rgba.constData());
    auto *out = reinterpret_cast<uchar *>(lum.data());
    const qsizetype size = rgba.size();
    // Stops at the last whole pixel the buffer holds; later luminance bytes keep the 255 they were
    // filled with.
    for (qsizetype i = 0; i < count && i * 4 + 3 < size; ++i) {
        const uchar *p = in + i * 4;
        // Green counts twice: pixel (10, 20, 30) gives (10 + 40 + 30) / 4 = 20.
        out[i] = uchar((p[0] + 2 * p[1] + p[2]) / 4);
    }
    return lum;
}

std::optional<QList<ScanResult>> ScanUtil::decodeImage(const IsoMessage &message) {
    // A zero or negative size is refused before any buffer is built.
    if (message.width <= 0 || message.height <= 0) {
        return std::nullopt;
    }
    QByteArray lum = luminance(message.buffer, message.width, message.height);
    // Only the size: the pixels themselves would flood the log.
    customDebugPrint(QStringLiteral("luminance: %1x%2").arg(message.width).arg(message.height));
    customDebugPrint(QStringLiteral("start decode..."));
    try {
        if (auto found = readCodes(lum, message.width, message.height)) {
            return found;
        }
        // Light code on dark ground: the decoder has no option for it, so invert and retry.
        for (char &byte : lum) {
            // Each byte v becomes 255 - v, so 20 turns into 235.
            byte = char(255 - uchar(byte));
        }
        if (auto found = readCodes(lum, message.width, message.height)) {
            return found;
        }
        customDebugPrint(QStringLiteral("no barcode found"));
    } catch (const std::exception &e) {
        customDebugPrint(QStringLiteral("iso error: ") + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QList<ScanResult>>> ScanUtil::decodeImageInWorker(QByteArray buffer,
                                                                            int width, int height) {
    IsoMessage message{std::move(buffer), width, height};
    // The lambda captures message by value, so the worker holds its own reference to the pixels
    // while this coroutine is suspended.
    QFuture<std::optional<QList<ScanResult>>> future = QtConcurrent::run([message] {
        QThread::currentThread()->setObjectName(QStringLiteral("decodeImage"));
        return decodeImage(message);
    });
    const std::optional<QList<ScanResult>> answer = co_await future;
    QStringList texts;
    if (answer) {
        for (const ScanResult &result : *answer) {
            texts << result.format + u':' + result.text;
        }
    }
    customDebugPrint(QStringLiteral("onData: ") +
                     (answer ? texts.join(u", ") : QStringLiteral("null")));
    customDebugPrint(QStringLiteral("iso close"));
    co_return answer;
}

QCoro::Task<QString> ScanUtil::decode(QImage image) {
    if (image.isNull()) {
        co_return QString();
    }
    // Converting a camera-sized picture takes tens of milliseconds: not on the window's thread.
    QFuture<IsoMessage> converting = QtConcurrent::run([image] { return rgbaPixels(image); });
    IsoMessage pixels = co_await converting;
    const auto answer =
        co_await decodeImageInWorker(std::move(pixels.buffer), pixels.width, pixels.height);
    if (!answer || answer->isEmpty()) {
        co_return QString();
    }
    co_return QString(answer->first().text);
}

QCoro::Task<QString> ScanUtil::scanQrCode() {
    const QString filter = QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)");
    // A copy: the picker may be replaced while its dialog is open.
    const Picker pick = picker();
    if (!pick) {
        customDebugPrint(QStringLiteral("no file picker"));
        co_return QString();
    }
    const QString path = co_await pick(filter);
    if (path.isEmpty()) {
        co_return QString();
    }
    // Decoding a large photo's file takes far longer than a frame: done on a worker too.
    QFuture<LoadedImage> loading = QtConcurrent::run([path] { return loadImage(path); });
    LoadedImage loaded = co_await loading;
    if (loaded.image.isNull()) {
        customDebugPrint(loaded.error);
        co_return QString();
    }
    co_return co_await decode(std::move(loaded.image));
}

void ScanUtil::setPicker(Picker replacement) {
    // An empty replacement makes the next scanQrCode log "no file picker" and return empty text.
    picker() = std::move(replacement);
}
