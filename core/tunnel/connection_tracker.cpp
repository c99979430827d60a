/*
 * Keeps a registry of live proxied connections keyed by a random UUID string and turns it into the
 * controller's JSON. add fills an entry and inserts it under the mutex, and remove drops it. close
 * and close_all copy the shared pointers under the mutex, then run each close callback after
 * releasing it. The per-connection counters and the totals are atomics, bumped without the mutex,
 * while snapshot walks the map under it.
 */
#include "tunnel/connection_tracker.h"

#include <cstdio>
#include <ctime>
#include <random>

namespace core {

std::string new_uuid() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t hi = rng(), lo = rng();
    // Forces the version nibble to 4 and the top two bits of the low half to binary 10, the
    // random-UUID layout; the other 122 bits stay random.
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    char buf[40];
    // Prints 8-4-4-4-12 lowercase hex digits, 36 characters plus the terminator, which fits the
    // 40-byte buffer.
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48),
                  static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
    return buf;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    std::time_t tt = system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    // gmtime_r gives UTC to match the Z suffix; the whole seconds come from time_t and the
    // milliseconds from the remainder, so a point 1234 ms after the epoch prints its seconds
    // followed by .234Z.
    auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
    return out;
}

json::Value TrackedConnection::to_json() const {
    const Metadata &m = metadata;
    json::Object md{
        {"network", m.network == Network::Udp ? "udp" : "tcp"},
        {"type", m.type},
        {"sourceIP", m.source_ip.to_string()},
        {"destinationIP", m.destination_ip ? m.destination_ip->to_string() : std::string()},
        {"sourcePort", std::to_string(m.source_port)},
        {"destinationPort", std::to_string(m.destination_port)},
        {"host", m.host},
        {"dnsMode", "normal"},
        {"processPath", m.process_path},
        {"specialProxy", m.special_proxy},
    };
    json::Array chain;
    for (const auto &c : chains)
        chain.emplace_back(c);
    return json::Object{
        {"id", id},
        {"metadata", std::move(md)},
        {"upload", upload.load()},
        {"download", download.load()},
        {"start", rfc3339(start)},
        {"chains", std::move(chain)},
        {"rule", rule},
        {"rulePayload", rule_payload},
    };
}

std::shared_ptr<TrackedConnection>
ConnectionTracker::add(Metadata md, std::vector<std::string> chains, std::string rule,
                       std::string rule_payload, std::function<void()> close) {
    auto c = std::make_shared<TrackedConnection>();
    c->id = new_uuid();
    c->metadata = std::move(md);
    c->chains = std::move(chains);
    c->rule = std::move(rule);
    c->rule_payload = std::move(rule_payload);
    // Everything is filled before the mutex is taken, so the lock covers only the map insertion.
    c->start = std::chrono::system_clock::now();
    c->close = std::move(close);
    std::lock_guard lock(mutex_);
    connections_[c->id] = c;
    return c;
}

void ConnectionTracker::remove(const std::string &id) {
    std::lock_guard lock(mutex_);
    connections_.erase(id);
}

bool ConnectionTracker::close(const std::string &id) {
    std::shared_ptr<TrackedConnection> c;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(id);
        if (it == connections_.end())
            return false;
        // The copied shared_ptr keeps the entry alive even if it is removed meanwhile. The
        // callback runs with the mutex released, so it may call back into the tracker. An entry
        // with an empty close still counts as found.
        c = it->second;
    }
    if (c->close)
        c->close();
    return true;
}

void ConnectionTracker::close_all() {
    std::vector<std::shared_ptr<TrackedConnection>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto &[id, c] : connections_)
            all.push_back(c);
    }
    for (auto &c : all)
        if (c->close)
            c->close();
}

std::size_t ConnectionTracker::size() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

json::Value ConnectionTracker::snapshot() const {
    json::Array list;
    {
        std::lock_guard lock(mutex_);
        // Entries come out in the map's id order. The totals are read after the lock is released,
        // so they may include bytes counted after the list was built.
        for (const auto &[id, c] : connections_)
            list.push_back(c->to_json());
    }
    return json::Object{{"downloadTotal", download_total_.load()},
                        {"uploadTotal", upload_total_.load()},
                        {"connections", std::move(list)}};
}

} // namespace core
