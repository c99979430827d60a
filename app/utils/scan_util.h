#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

/// One code read from a picture.
struct ScanResult {
    QString text;
    QString format;
};

/// What the worker gets: its own copy of the pixels, RGBA row by row, and the size.
struct IsoMessage {
    QByteArray buffer;
    int width = 0;
    int height = 0;
};

/// QR-code (and other barcode) import from an image file. The file picker is installed from
/// above (the shell's dialog at start-up); the decoding runs on a worker thread with a copy of
/// the pixels, so the window stays responsive.
class ScanUtil {
public:
    /// Asks for an image file and returns the first code's text; empty when the user cancels,
    /// the file is not a readable image or no code is found.
    static QCoro::Task<QString> scanQrCode();

    /// The first code's text in the image, empty when none (decoded on a worker thread).
    static QCoro::Task<QString> decode(QImage image);
    /// Starts the worker with a copy of buffer; its answer: the results, or nothing.
    static QCoro::Task<std::optional<QList<ScanResult>>> decodeImageInWorker(QByteArray buffer,
                                                                             int width, int height);
    /// On the worker: luminance, hybrid binariser, every format, thorough search; the inverted
    /// picture when the plain one yields nothing. Nothing when no code is found.
    static std::optional<QList<ScanResult>> decodeImage(const IsoMessage &message);
    /// The luminance image: (R + 2G + B) / 4 per pixel, 255 where the buffer is too short.
    static QByteArray luminance(const QByteArray &rgba, int width, int height);

    /// The file picker: name filter → chosen path, empty when cancelled. It asks for a picture
    /// of a QR code in its own words.
    using Picker = std::function<QCoro::Task<QString>(QString)>;
    /// Installs the picker; without one scanQrCode finds nothing.
    static void setPicker(Picker picker);
};
