#pragma once

#include "engine/traffic_info.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <array>

/// The last kSamples traffic samples (one a second: the last minute) in a fixed ring, oldest
/// first, with the scale a graph of them uses. Adding a sample never allocates.
class TrafficHistory : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("kept by the home panel")

public:
    static constexpr int kSamples = 60;
    /// The scale never goes below this (bytes per second): an idle line stays near the bottom
    /// instead of filling the graph with noise.
    static constexpr qint64 kScaleFloor = 10'000;

    explicit TrafficHistory(QObject *parent = nullptr);

    void add(const TrafficInfo &sample);
    /// Samples received so far, at most kSamples.
    int count() const { return m_count; }
    /// Sample i of the ring, oldest first (0 ... kSamples - 1); slots not filled yet read 0.
    qint64 up(int i) const { return at(m_up, i); }
    qint64 down(int i) const { return at(m_down, i); }
    /// The larger of the biggest value shown (either direction) and kScaleFloor.
    qint64 scale() const;

signals:
    void changed();

private:
    qint64 at(const std::array<qint64, kSamples> &ring, int i) const;

    std::array<qint64, kSamples> m_up{};
    std::array<qint64, kSamples> m_down{};
    // Where the next sample goes; also the oldest slot once the ring is full.
    int m_next = 0;
    int m_count = 0;
};
