#include "common/json.h"

#include "common/parse_int.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace core::json {

const Value *Value::find(std::string_view key) const {
    if (!is_object())
        return nullptr;
    for (const auto &[k, v] : as_object())
        if (k == key)
            return &v;
    return nullptr;
}

void append_quoted(std::string &out, std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

namespace {
void dump_to(const Value &v, std::string &out) {
    if (v.is_null()) {
        out += "null";
    } else if (v.is_bool()) {
        out += v.as_bool() ? "true" : "false";
    } else if (v.is_number()) {
        double d = v.as_number();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) {
            out += std::to_string(static_cast<long long>(d));
        } else if (std::isfinite(d)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", d);
            out += buf;
        } else {
            out += "null";
        }
    } else if (v.is_string()) {
        append_quoted(out, v.as_string());
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const auto &e : v.as_array()) {
            if (!first)
                out += ',';
            first = false;
            dump_to(e, out);
        }
        out += ']';
    } else {
        out += '{';
        bool first = true;
        for (const auto &[k, e] : v.as_object()) {
            if (!first)
                out += ',';
            first = false;
            append_quoted(out, k);
            out += ':';
            dump_to(e, out);
        }
        out += '}';
    }
}

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    std::optional<Value> document() {
        auto v = value(0);
        skip_ws();
        if (!v || pos_ != s_.size())
            return std::nullopt;
        return v;
    }

private:
    static constexpr int kMaxDepth = 64;

    void skip_ws() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool eat(char c) {
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    std::optional<Value> value(int depth) {
        if (depth > kMaxDepth)
            return std::nullopt;
        skip_ws();
        if (pos_ >= s_.size())
            return std::nullopt;
        char c = s_[pos_];
        if (c == '{')
            return object(depth);
        if (c == '[')
            return array(depth);
        if (c == '"') {
            auto s = string();
            if (!s)
                return std::nullopt;
            return Value(std::move(*s));
        }
        if (literal("true"))
            return Value(true);
        if (literal("false"))
            return Value(false);
        if (literal("null"))
            return Value(nullptr);
        return number();
    }

    std::optional<Value> number() {
        std::size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-')
            ++pos_;
        while (pos_ < s_.size() &&
               (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' ||
                s_[pos_] == 'e' || s_[pos_] == 'E' || s_[pos_] == '+' || s_[pos_] == '-'))
            ++pos_;
        if (pos_ == start)
            return std::nullopt;
        std::string text(s_.substr(start, pos_ - start));
        char *end = nullptr;
        double d = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size())
            return std::nullopt;
        return Value(d);
    }

    static void append_utf8(std::string &out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::optional<unsigned> hex4() {
        if (pos_ + 4 > s_.size())
            return std::nullopt;
        auto v = parse_hex<unsigned>(std::string_view(s_).substr(pos_, 4));
        pos_ += 4;
        return v;
    }

    std::optional<std::string> string() {
        if (!eat('"'))
            return std::nullopt;
        std::string out;
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"')
                return out;
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size())
                return std::nullopt;
            char e = s_[pos_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto cp = hex4();
                if (!cp)
                    return std::nullopt;
                unsigned code = *cp;
                if (code >= 0xD800 && code < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
                    pos_ += 2;
                    auto lo = hex4();
                    if (!lo || *lo < 0xDC00 || *lo > 0xDFFF)
                        return std::nullopt;
                    code = 0x10000 + ((code - 0xD800) << 10) + (*lo - 0xDC00);
                }
                append_utf8(out, code);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<Value> array(int depth) {
        eat('[');
        Array a;
        if (eat(']'))
            return Value(std::move(a));
        while (true) {
            auto v = value(depth + 1);
            if (!v)
                return std::nullopt;
            a.push_back(std::move(*v));
            if (eat(']'))
                return Value(std::move(a));
            if (!eat(','))
                return std::nullopt;
        }
    }

    std::optional<Value> object(int depth) {
        eat('{');
        Object o;
        if (eat('}'))
            return Value(std::move(o));
        while (true) {
            skip_ws();
            auto k = string();
            if (!k || !eat(':'))
                return std::nullopt;
            auto v = value(depth + 1);
            if (!v)
                return std::nullopt;
            o.emplace_back(std::move(*k), std::move(*v));
            if (eat('}'))
                return Value(std::move(o));
            if (!eat(','))
                return std::nullopt;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};
} // namespace

std::string Value::dump() const {
    std::string out;
    dump_to(*this, out);
    return out;
}

std::optional<Value> parse(std::string_view text) {
    return Parser(text).document();
}

} // namespace core::json
