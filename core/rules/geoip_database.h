#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/asio.h"

struct MMDB_s;

namespace core {

/// Country lookups in a MaxMind database (Country.mmdb).
class GeoIpDatabase {
public:
    /// nullptr when the file is missing or unreadable.
    static std::unique_ptr<GeoIpDatabase> open(const std::filesystem::path &file);
    ~GeoIpDatabase();
    /// Upper-case ISO country code, or empty when unknown.
    std::string country(const asio::ip::address &ip) const;

private:
    GeoIpDatabase() = default;
    std::unique_ptr<MMDB_s> db_;
};

} // namespace core
