/*
 * Turns a node's last latency result into the row's text and colour. The two-argument overloads
 * check for an "unsupported" status first and otherwise fall back to the value-only versions, so
 * both paths share the same ranges.
 */
#include "pages/proxy/latency_text.h"

#include "shell/style/view_shortcuts.h"

namespace LatencyText {

QString text(std::optional<double> latencyInMs) {
    const double v = latencyInMs.value_or(0);
    // value_or folds a missing value into 0, so a missing value and 0 both read as untested and
    // draw nothing.
    if (v == 0)
        return {};
    if (v < 0 || v >= kFailedFrom)
        return QStringLiteral("failed");
    return ViewShortcuts::awesome(v) + QStringLiteral(" ms");
}

QColor color(std::optional<double> latencyInMs) {
    const double v = latencyInMs.value_or(0);
    if (v == 0)
        return Qt::transparent;
    // Example: 300 is green, 300.5 and 1000 are orange, and 1001 or a failed 65535 is red.
    if (v > 0 && v <= 300)
        return QColor::fromRgba(kGreen);
    if (v > 300 && v <= 1000)
        return QColor::fromRgba(kOrange);
    return QColor::fromRgba(kRed);
}

namespace {
bool isUnsupported(const std::optional<QString> &status) {
    return status == QStringLiteral("unsupported");
}
} // namespace

QString text(std::optional<double> latencyInMs, const std::optional<QString> &status) {
    return isUnsupported(status) ? QStringLiteral("unsupported") : text(latencyInMs);
}

QColor color(std::optional<double> latencyInMs, const std::optional<QString> &status) {
    return isUnsupported(status) ? QColor::fromRgba(kGrey) : color(latencyInMs);
}

} // namespace LatencyText
