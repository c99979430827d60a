#pragma once
#include <stdexcept>
#include <string>

namespace core {

/// A document the core cannot run; the message names the key and line where it can.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace core
