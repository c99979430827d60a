#include "pages/home/traffic_history.h"

#include <algorithm>

TrafficHistory::TrafficHistory(QObject *parent) : QObject(parent) {}

void TrafficHistory::add(const TrafficInfo &sample) {
    // Negative samples draw as nothing, as the speed texts show them as 0.
    m_up[m_next] = std::max<qint64>(sample.up, 0);
    m_down[m_next] = std::max<qint64>(sample.down, 0);
    m_next = (m_next + 1) % kSamples;
    m_count = std::min(m_count + 1, kSamples);
    emit changed();
}

qint64 TrafficHistory::at(const std::array<qint64, kSamples> &ring, int i) const {
    if (i < 0 || i >= kSamples)
        return 0;
    // Oldest first: the slot after the newest, wrapping; empty slots hold 0.
    return ring[(m_next + i) % kSamples];
}

qint64 TrafficHistory::scale() const {
    const qint64 top = std::max(*std::max_element(m_up.begin(), m_up.end()),
                                *std::max_element(m_down.begin(), m_down.end()));
    return std::max(top, kScaleFloor);
}
