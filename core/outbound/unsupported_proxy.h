#pragma once
#include <string>

#include "outbound/proxy.h"

namespace core {

/// A node of a type this core cannot dial yet: listed with its type, fails every dial.
class UnsupportedProxy final : public Proxy {
public:
    UnsupportedProxy(std::string name, std::string clash_type, std::string reason)
        : Proxy(std::move(name)), type_(std::move(clash_type)), reason_(std::move(reason)) {
        set_alive(false);
    }
    std::string_view type() const override { return type_; }
    bool dialable() const override { return false; }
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
