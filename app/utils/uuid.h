#pragma once

#include <QString>

#include <cstdint>

/// Time-based (version 1) UUIDs after RFC 4122: a 60-bit timestamp in 100 ns steps since
/// 1582-10-15, a 14-bit clock sequence and a 48-bit node id. The node id is random with the
/// multicast bit set (so it can never clash with a network card's address); it and the clock
/// sequence are chosen once per process. Successive calls always get distinct, increasing
/// timestamps, also within one tick of the system clock. Safe from any thread, without locks.
class Uuid {
public:
    /// A new UUID as lower-case text, 8-4-4-4-12 hexadecimal digits.
    static QString v1();

    /// The 100 ns steps between 1582-10-15 00:00 UTC and the Unix epoch.
    static constexpr std::uint64_t gregorianOffset = 0x01B21DD213814000ULL;

    /// The text form of the given fields (timestamp of 60 bits, clock sequence of 14 bits,
    /// node id of 48 bits); version and variant bits are added.
    static QString format(std::uint64_t timestamp, std::uint16_t clockSequence, std::uint64_t node);
};
