/*
 * Declares the multiplexing record of a Shadowsocks node. Every field is optional, so an absent
 * key can be told apart from a written default.
 */
#pragma once

#include "clash/node/node_enums.h"

#include <optional>

class YamlMapping;

/// Multiplexing options of a Shadowsocks node ("smux").
class Smux {
public:
    static Smux fromMap(const YamlMapping &map);

    std::optional<bool> enabled;
    std::optional<SmuxProtocol> protocol;
    std::optional<int> maxConnections;
    std::optional<int> minStreams;
    std::optional<int> maxStreams;
    std::optional<bool> padding;
    std::optional<bool> statistic;
    std::optional<bool> onlyTcp;
};
