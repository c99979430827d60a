#pragma once

#include <QColor>
#include <QString>

#include <optional>

/// How a node row shows its latency: the text and its colour by the value's range.
namespace LatencyText {

inline constexpr QRgb kGreen = 0xFF23D99A;
inline constexpr QRgb kOrange = 0xFFFE9D08;
inline constexpr QRgb kRed = 0xFFFF4343;
/// A node the core cannot dial: not a failed test, so neither red nor "failed".
inline constexpr QRgb kGrey = 0xFF9E9E9E;
/// At and above this a test counts as failed (the failed answer is 65535).
inline constexpr double kFailedFrom = 1660;

/// Empty for 0 or no value; "failed" below 0 or from 1660; else the number (short decimal form) + "
/// ms".
QString text(std::optional<double> latencyInMs);
/// Green up to 300, orange up to 1000, red above (and for "failed"); transparent when empty.
QColor color(std::optional<double> latencyInMs);

/// The same for a node's last answer: "unsupported" in grey when the core said it cannot dial
/// the node (delay service status "unsupported"), else as above.
QString text(std::optional<double> latencyInMs, const std::optional<QString> &status);
QColor color(std::optional<double> latencyInMs, const std::optional<QString> &status);

} // namespace LatencyText
