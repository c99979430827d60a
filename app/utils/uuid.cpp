#include "utils/uuid.h"

#include <QRandomGenerator>

#include <atomic>
#include <chrono>

namespace {

struct ProcessFields {
    std::uint16_t clockSequence;
    std::uint64_t node;
};

const ProcessFields &processFields() {
    static const ProcessFields fields = [] {
        QRandomGenerator *random = QRandomGenerator::system();
        const std::uint64_t node = random->generate64() & 0xFFFFFFFFFFFFULL;
        // The multicast bit is the lowest bit of the node's first octet.
        return ProcessFields{std::uint16_t(random->generate() & 0x3FFF),
                             node | (std::uint64_t(1) << 40)};
    }();
    return fields;
}

// 100 ns steps since 1582-10-15, strictly increasing across calls: when the clock has not moved
// on (or went back), the last timestamp plus one step is used instead.
std::uint64_t nextTimestamp() {
    static std::atomic<std::uint64_t> last{0};
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const std::uint64_t now = std::uint64_t(sinceEpoch.count() / 100) + Uuid::gregorianOffset;
    std::uint64_t previous = last.load(std::memory_order_relaxed);
    std::uint64_t next;
    do {
        next = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
    return next;
}

} // namespace

QString Uuid::v1() {
    const ProcessFields &fields = processFields();
    return format(nextTimestamp(), fields.clockSequence, fields.node);
}

QString Uuid::format(std::uint64_t timestamp, std::uint16_t clockSequence, std::uint64_t node) {
    const std::uint32_t timeLow = std::uint32_t(timestamp & 0xFFFFFFFFULL);
    const std::uint16_t timeMid = std::uint16_t((timestamp >> 32) & 0xFFFF);
    const std::uint16_t timeHighAndVersion = std::uint16_t(((timestamp >> 48) & 0x0FFF) | 0x1000);
    const std::uint16_t clockSequenceAndVariant = std::uint16_t((clockSequence & 0x3FFF) | 0x8000);
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(timeLow, 8, 16, QLatin1Char('0'))
        .arg(timeMid, 4, 16, QLatin1Char('0'))
        .arg(timeHighAndVersion, 4, 16, QLatin1Char('0'))
        .arg(clockSequenceAndVariant, 4, 16, QLatin1Char('0'))
        .arg(node & 0xFFFFFFFFFFFFULL, 12, 16, QLatin1Char('0'));
}
