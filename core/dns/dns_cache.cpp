/*
 * Caches DNS answers under a key of query type and lowercased name, each entry packing its rcode
 * and records into one byte buffer. Entries sit in a list ordered by use, with a hash map from key
 * to list node; the map's string_view keys point into the keys owned by the list entries, so an
 * entry always leaves the map before or together with its node. store packs the reply and clamps
 * its TTL outside the lock, then inserts or replaces under it; find and find_addresses go through
 * lookup, which drops expired entries and moves live ones to the front.
 */
#include "dns/dns_cache.h"

#include <algorithm>

namespace core {

// An entry's buffer: rcode (1), answer count (2), authority count (2), then each record as
// name length (1; 0xff: the queried name itself) and name, type (2), class (2), data length
// (2) and data. TTLs are not stored: every record is handed out with what is left of the
// entry's own lifetime.

namespace {

constexpr std::uint8_t dns_cache_same_name = 0xff;

// Type first, big-endian, then the name with ASCII letters lowercased: ("Example.COM", 1) and
// ("example.com", 1) both give bytes 0x00 0x01 then example.com, and callers slice off the first 2
// bytes to get the lowercased name.
std::string dns_cache_key(std::string_view name, std::uint16_t type) {
    std::string key;
    key.reserve(name.size() + 2);
    key.push_back(static_cast<char>(type >> 8));
    key.push_back(static_cast<char>(type & 0xff));
    for (char c : name)
        key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return key;
}

void dns_cache_put16(std::vector<std::uint8_t> &out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

// Fails when a field does not fit the layout: data over 65535 bytes for its 2-byte length, or a
// name of 255 bytes or more, since a one-byte length of 0xff is the same-name marker.
bool dns_cache_pack_record(std::vector<std::uint8_t> &out, const DnsRecord &r,
                           std::string_view name) {
    if (r.data.size() > 0xffff)
        return false;
    // An exact comparison with the lowercased queried name, so a record name that differs only in
    // case is stored in full.
    if (r.name == name) {
        out.push_back(dns_cache_same_name);
    } else {
        if (r.name.size() >= dns_cache_same_name)
            return false;
        out.push_back(static_cast<std::uint8_t>(r.name.size()));
        out.insert(out.end(), r.name.begin(), r.name.end());
    }
    dns_cache_put16(out, r.type);
    dns_cache_put16(out, r.rclass);
    dns_cache_put16(out, r.data.size());
    out.insert(out.end(), r.data.begin(), r.data.end());
    return true;
}

/// Walks the packed records, calling `visit(record, in_answers)`.
template <class F>
std::uint8_t dns_cache_unpack(const std::vector<std::uint8_t> &packed, std::string_view name,
                              std::uint32_t ttl, F &&visit) {
    // Relies on packed having been written by store: the counts say how many records follow, and
    // each field is read at its fixed size.
    const std::uint8_t *p = packed.data();
    auto get16 = [&p] {
        std::uint16_t v = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
        p += 2;
        return v;
    };
    std::uint8_t rcode = *p++;
    std::size_t answers = get16();
    std::size_t authority = get16();
    for (std::size_t i = 0; i < answers + authority; ++i) {
        DnsRecord r;
        std::uint8_t len = *p++;
        if (len == dns_cache_same_name) {
            r.name = name;
        } else {
            r.name.assign(reinterpret_cast<const char *>(p), len);
            p += len;
        }
        r.type = get16();
        r.rclass = get16();
        std::size_t size = get16();
        r.data.assign(p, p + size);
        p += size;
        // Every record gets the entry's remaining lifetime as its TTL; the first `answers` records
        // belong to the answer section, the rest are the SOA records kept for a negative answer.
        r.ttl = ttl;
        visit(std::move(r), i < answers);
    }
    return rcode;
}

} // namespace

DnsCache::DnsCache(Options options) : options_(std::move(options)) {}

DnsCache::Entry *DnsCache::lookup(const std::string &key, Clock::time_point now) {
    auto it = index_.find(key);
    if (it == index_.end())
        return nullptr;
    auto entry = it->second;
    if (entry->until <= now) {
        index_.erase(it);
        lru_.erase(entry);
        return nullptr;
    }
    // splice relinks the node without invalidating iterators, so index_ needs no update; an
    // expired entry is removed from both containers above, by the read that finds it.
    if (entry != lru_.begin())
        lru_.splice(lru_.begin(), lru_, entry);
    return &*entry;
}

std::optional<DnsMessage> DnsCache::find(std::string_view name, std::uint16_t type) {
    std::string key = dns_cache_key(name, type);
    std::string_view lower(key.data() + 2, key.size() - 2);
    std::vector<std::uint8_t> packed;
    std::uint32_t ttl = 0;
    {
        auto now = options_.now();
        std::lock_guard lock(mutex_);
        Entry *entry = lookup(key, now);
        if (!entry)
            return std::nullopt;
        // TTL left, rounded down to whole seconds but never 0: 400 ms left gives 1, 90.7 s gives
        // 90.
        ttl = static_cast<std::uint32_t>(std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::seconds>(entry->until - now).count()));
        // The buffer is copied under the lock and unpacked after it is released, so a store
        // replacing the entry meanwhile does not change this reply.
        packed = entry->packed;
    }
    DnsMessage reply;
    reply.flags = 0x8180; // a response, recursion desired and available
    reply.questions.push_back({std::string(lower), type, 1});
    std::uint8_t rcode = dns_cache_unpack(packed, lower, ttl, [&](DnsRecord r, bool answer) {
        (answer ? reply.answers : reply.authority).push_back(std::move(r));
    });
    // The stored rcode fills the flags' low bits, so a kept NXDomain is replayed as NXDomain.
    reply.flags |= rcode;
    return reply;
}

std::optional<std::vector<asio::ip::address>> DnsCache::find_addresses(std::string_view name,
                                                                       std::uint16_t type) {
    std::string key = dns_cache_key(name, type);
    std::vector<asio::ip::address> out;
    auto now = options_.now();
    std::lock_guard lock(mutex_);
    Entry *entry = lookup(key, now);
    if (!entry)
        return std::nullopt;
    // Read in place: no record is built for a lookup that only wants the addresses.
    const std::uint8_t *p = entry->packed.data();
    // Walks the same layout as dns_cache_unpack but only the answer section: the authority count
    // and each record's class are skipped, and names are skipped whatever they are, so address
    // records of any name in the answers are returned.
    auto get16 = [&p] {
        std::uint16_t v = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
        p += 2;
        return v;
    };
    ++p; // rcode
    std::size_t answers = get16();
    p += 2;
    for (std::size_t i = 0; i < answers; ++i) {
        std::uint8_t len = *p++;
        if (len != dns_cache_same_name)
            p += len;
        std::uint16_t rtype = get16();
        p += 2;
        std::size_t size = get16();
        // An A record whose data is not 4 bytes, or an AAAA whose data is not 16, is passed over.
        if (rtype == dns_type::A && size == 4) {
            asio::ip::address_v4::bytes_type b;
            std::copy_n(p, 4, b.begin());
            out.emplace_back(asio::ip::address_v4(b));
        } else if (rtype == dns_type::AAAA && size == 16) {
            asio::ip::address_v6::bytes_type b;
            std::copy_n(p, 16, b.begin());
            out.emplace_back(asio::ip::address_v6(b));
        }
        p += size;
    }
    return out;
}

void DnsCache::store(std::string_view name, std::uint16_t type, const DnsMessage &answer) {
    std::uint8_t rcode = answer.rcode();
    // Only complete NoError and NXDomain replies are kept; capacity 0 turns caching off, which
    // also keeps the eviction loop below from running on an empty list.
    if ((rcode != dns_rcode::NoError && rcode != dns_rcode::NXDomain) || answer.truncated() ||
        options_.capacity == 0)
        return;
    std::string key = dns_cache_key(name, type);
    std::string_view lower(key.data() + 2, key.size() - 2);
    // No answers means negative, whatever the rcode; of its authority records only the SOAs are
    // kept, and a positive answer keeps no authority records at all.
    bool negative = answer.answers.empty();

    std::vector<std::uint8_t> packed;
    packed.push_back(rcode);
    std::vector<const DnsRecord *> soa;
    if (negative)
        for (const auto &r : answer.authority)
            if (r.type == dns_type::SOA)
                soa.push_back(&r);
    if (answer.answers.size() > 0xffff)
        return;
    dns_cache_put16(packed, answer.answers.size());
    dns_cache_put16(packed, soa.size());
    // A record that does not fit the layout drops the whole answer instead of caching part of it.
    for (const auto &r : answer.answers)
        if (!dns_cache_pack_record(packed, r, lower))
            return;
    for (const auto *r : soa)
        if (!dns_cache_pack_record(packed, *r, lower))
            return;
    packed.shrink_to_fit();

    // Capped by the ceiling for its kind, then raised to the floor: with the defaults a lowest TTL
    // of 86400 gives 3600, one of 2 gives 5, and a negative answer's 900 gives 300; min_ttl is
    // applied last, so it wins over a lower ceiling.
    auto ttl = std::chrono::seconds(dns_min_ttl(answer));
    ttl = std::min(ttl, negative ? options_.max_negative_ttl : options_.max_ttl);
    ttl = std::max(ttl, options_.min_ttl);
    auto until = options_.now() + ttl;

    // All packing and time reading happen before this, so the lock only covers the container
    // updates.
    std::lock_guard lock(mutex_);
    // A refreshed entry keeps its node and key string, so the map's view into it stays valid.
    if (auto it = index_.find(key); it != index_.end()) {
        it->second->until = until;
        it->second->packed = std::move(packed);
        lru_.splice(lru_.begin(), lru_, it->second);
        return;
    }
    // The map entry is erased first, while the key string its view points into still exists, then
    // the node goes.
    while (lru_.size() >= options_.capacity) {
        index_.erase(lru_.back().key);
        lru_.pop_back();
    }
    lru_.push_front(Entry{std::move(key), until, std::move(packed)});
    // The map's key views the string now owned by the list node, not the moved-from local key.
    index_.emplace(lru_.front().key, lru_.begin());
}

void DnsCache::forget(std::string_view name) {
    std::lock_guard lock(mutex_);
    // Only the A and AAAA entries go; answers of other types for the name stay until they expire
    // or are evicted.
    for (std::uint16_t type : {dns_type::A, dns_type::AAAA}) {
        auto it = index_.find(dns_cache_key(name, type));
        if (it == index_.end())
            continue;
        auto entry = it->second;
        index_.erase(it);
        lru_.erase(entry);
    }
}

std::size_t DnsCache::size() const {
    std::lock_guard lock(mutex_);
    return lru_.size();
}

} // namespace core
