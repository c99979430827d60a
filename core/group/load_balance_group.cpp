#include "group/load_balance_group.h"

#include <functional>

namespace core {

std::string LoadBalanceGroup::hash_key(const Metadata &md) {
    if (md.host.empty())
        return md.destination_ip ? md.destination_ip->to_string() : std::string();
    auto last = md.host.rfind('.');
    if (last == std::string::npos || last == 0)
        return md.host;
    auto prev = md.host.rfind('.', last - 1);
    return prev == std::string::npos ? md.host : md.host.substr(prev + 1);
}

namespace {
// Jump consistent hash (Lamping & Veach): stable buckets when members come and go.
int jump_hash(std::uint64_t key, int buckets) {
    std::int64_t b = -1, j = 0;
    while (j < buckets) {
        b = j;
        key = key * 2862933555777941757ULL + 1;
        j = static_cast<std::int64_t>((b + 1) * (double(1LL << 31) / double((key >> 33) + 1)));
    }
    return static_cast<int>(b);
}
} // namespace

ProxyPtr LoadBalanceGroup::pick(const Metadata &md) {
    auto list = members();
    const auto &members_ = *list;
    if (members_.empty())
        return nullptr;
    int n = static_cast<int>(members_.size());
    if (round_robin_) {
        for (int i = 0; i < n; ++i) {
            auto &m = members_[next_++ % members_.size()];
            if (m->dialable() && m->alive())
                return m;
        }
        return members_.front();
    }
    std::uint64_t key = std::hash<std::string>{}(hash_key(md));
    for (int attempt = 0; attempt < 6; ++attempt) {
        auto &m = members_[jump_hash(key, n)];
        if (m->dialable() && m->alive())
            return m;
        key = key * 31 + 7; // rehash to skip a dead member
    }
    for (const auto &m : members_)
        if (m->dialable() && m->alive())
            return m;
    return members_.front();
}

awaitable<StreamPtr> RelayGroup::dial(const Metadata &md, const DialContext &ctx,
                                      std::vector<std::string> &chain) {
    // Groups inside a relay stand for the node they would use now.
    auto list = members();
    const auto &members_ = *list;
    std::vector<ProxyPtr> hops;
    for (const auto &m : members_) {
        ProxyPtr p = m;
        for (int depth = 0; p && p->is_group() && depth < 16; ++depth)
            p = std::static_pointer_cast<Group>(p)->pick(md);
        if (!p)
            throw DialError("relay " + name() + ": group " + m->name() + " has no members");
        if (p->type() == "Direct")
            continue;
        hops.push_back(p);
    }
    if (hops.empty()) {
        auto s = co_await members_.front()->dial(md, ctx, chain);
        chain.push_back(name());
        co_return s;
    }
    auto next_target = [&](std::size_t i) {
        if (i + 1 >= hops.size())
            return md;
        auto server = hops[i + 1]->server();
        if (!server)
            throw DialError("relay " + name() + ": " + hops[i + 1]->name() + " cannot be chained");
        Metadata hop = md;
        hop.host = server->first;
        hop.destination_ip.reset();
        error_code ec;
        auto ip = asio::ip::make_address(server->first, ec);
        if (!ec) {
            hop.host.clear();
            hop.destination_ip = ip;
        }
        hop.destination_port = server->second;
        return hop;
    };
    std::vector<std::string> inner_chain;
    StreamPtr stream = co_await hops[0]->dial(next_target(0), ctx, inner_chain);
    for (std::size_t i = 1; i < hops.size(); ++i) {
        try {
            stream = co_await hops[i]->handshake(std::move(stream), next_target(i));
        } catch (const DialError &) {
            throw;
        } catch (const std::exception &e) {
            throw DialError(hops[i]->name() + ": " + e.what());
        }
    }
    for (auto it = hops.rbegin(); it != hops.rend(); ++it)
        chain.push_back((*it)->name());
    chain.push_back(name());
    co_return stream;
}

} // namespace core
