#pragma once
#include <string>

#include "outbound/proxy.h"

namespace core {

/// A node this core cannot dial (its type, transport or options): listed with its type and
/// the reason, fails every dial with that reason.
class UnsupportedProxy final : public Proxy {
public:
    UnsupportedProxy(std::string name, std::string clash_type, std::string reason)
        : Proxy(std::move(name)), type_(std::move(clash_type)), reason_(std::move(reason)) {
        set_alive(false);
    }
    std::string_view type() const override { return type_; }
    bool dialable() const override { return false; }
    /// Why the node cannot be dialled, for the controller and the log.
    const std::string &reason() const { return reason_; }
    awaitable<StreamPtr> dial(const Metadata &, const DialContext &,
                              std::vector<std::string> &) override {
        throw DialError("proxy " + name() + ": " + reason_);
        co_return nullptr;
    }

private:
    std::string type_;
    std::string reason_;
};

} // namespace core
