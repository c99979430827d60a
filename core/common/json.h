#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace core::json {

class Value;
using Array = std::vector<Value>;
/// Objects keep insertion order; they are small enough for linear lookup.
using Object = std::vector<std::pair<std::string, Value>>;

/// A JSON value: enough for the controller's request bodies and answers.
class Value {
public:
    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<double>(i)) {}
    Value(std::int64_t i) : v_(static_cast<double>(i)) {}
    Value(std::uint64_t i) : v_(static_cast<double>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char *s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
    Value(Object o) : v_(std::make_shared<Object>(std::move(o))) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_number() const { return std::holds_alternative<double>(v_); }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_array() const { return std::holds_alternative<std::shared_ptr<Array>>(v_); }
    bool is_object() const { return std::holds_alternative<std::shared_ptr<Object>>(v_); }

    bool as_bool() const { return std::get<bool>(v_); }
    double as_number() const { return std::get<double>(v_); }
    const std::string &as_string() const { return std::get<std::string>(v_); }
    const Array &as_array() const { return *std::get<std::shared_ptr<Array>>(v_); }
    const Object &as_object() const { return *std::get<std::shared_ptr<Object>>(v_); }

    /// Member of an object, or nullptr when absent or not an object.
    const Value *find(std::string_view key) const;

    std::string dump() const;

private:
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
                 std::shared_ptr<Object>>
        v_;
};

/// Parses a complete document; nullopt on any syntax error. Nesting is bounded.
std::optional<Value> parse(std::string_view text);

/// Appends `s` as a quoted JSON string.
void append_quoted(std::string &out, std::string_view s);

} // namespace core::json
