#pragma once

#include <stdexcept>
#include <string>

/// A document whose shape the reader cannot accept; the message says what and where.
class ConfigReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
