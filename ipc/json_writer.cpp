/*
 * Builds JSON text by appending to one output string, compact or indented. Every value and every
 * key first passes through before_value, which picks the separator from two pieces of state: the
 * stack of open levels and after_key_. Calls must therefore nest, with a key before each object
 * member's value and an end for each begin. Doubles are first split into digits and a point
 * position, then laid out with or without an exponent. value() walks a whole tree through the same
 * public calls, and to_string runs it on a fresh string.
 */
#include "ipc/json.hpp"

#include <charconv>
#include <cmath>

namespace ipc::json {

namespace {

// The shortest digits that read back as d, and the place of the decimal point: d is
// 0.<digits> x 10^point (with the sign).
struct Shortest {
    bool negative = false;
    std::string digits;
    int point = 0;
};

Shortest shortest(double d) {
    char buf[64];
    // Scientific form is the one whose layout is the same on every standard library.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    (void)ec;
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    Shortest s;
    // Negative zero prints a minus sign too, so it comes out as -0.0.
    if (!text.empty() && text.front() == '-') {
        s.negative = true;
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.')
            s.digits += c;
    int exponent = 0;
    // from_chars accepts a minus sign but rejects a plus sign, so a plus is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    s.point = exponent + 1;
    return s;
}

} // namespace

std::string format_double(double d) {
    Shortest s = shortest(d);
    const int n = static_cast<int>(s.digits.size());
    const int kk = s.point;
    std::string out = s.negative ? "-" : "";
    // Whole numbers below 1e16: 1e15 has one digit and point 16, so 15 zeros follow it, while 1e16
    // has point 17 and takes the exponent form.
    if (kk >= n && kk <= 16) {
        out += s.digits;
        out.append(static_cast<std::size_t>(kk - n), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += s.digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += s.digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.00001 has point -4 and gets four zeros after "0."; 0.000001 has point -5 and becomes
        // 1e-6.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += s.digits;
    } else {
        out += s.digits[0];
        if (n > 1) {
            out += '.';
            out += s.digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

// Never uses an exponent, however long the result: 1e20 becomes a 1, twenty zeros and ".0". d must
// be finite here too.
std::string format_double_positional(double d) {
    Shortest s = shortest(d);
    const int n = static_cast<int>(s.digits.size());
    const int kk = s.point;
    std::string out = s.negative ? "-" : "";
    if (kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += s.digits;
    } else if (kk >= n) {
        out += s.digits;
        out.append(static_cast<std::size_t>(kk - n), '0');
        out += ".0";
    } else {
        out += s.digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += s.digits.substr(static_cast<std::size_t>(kk));
    }
    return out;
}

void Writer::before_value() {
    // The comma and indentation were already written in front of the key, so its value follows
    // directly.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty())
        return;
    Level& level = stack_.back();
    if (!level.empty)
        out_ += ',';
    level.empty = false;
    if (pretty_) {
        out_ += '\n';
        out_.append(2 * stack_.size(), ' ');
    }
}

Writer& Writer::open(char bracket, bool object) {
    // Must run before the push, so that the comma and indentation are those of the enclosing
    // level.
    before_value();
    out_ += bracket;
    stack_.push_back({object, true});
    return *this;
}

Writer& Writer::close(char bracket) {
    // Read before the pop discards the level. An empty container stays [] or {} even in pretty
    // mode.
    bool had_values = !stack_.empty() && !stack_.back().empty;
    if (!stack_.empty())
        stack_.pop_back();
    if (pretty_ && had_values) {
        out_ += '\n';
        out_.append(2 * stack_.size(), ' ');
    }
    out_ += bracket;
    return *this;
}

Writer& Writer::begin_object() {
    return open('{', true);
}

Writer& Writer::end_object() {
    return close('}');
}

Writer& Writer::begin_array() {
    return open('[', false);
}

Writer& Writer::end_array() {
    return close(']');
}

Writer& Writer::key(std::string_view k) {
    before_value();
    write_string(out_, k);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view s) {
    before_value();
    write_string(out_, s);
    return *this;
}

Writer& Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

namespace {
// Plain decimal; 24 bytes hold every 64-bit integer with its sign.
template <class Integer> void append_decimal(std::string& out, Integer n) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    (void)ec;
    out.append(buf, end);
}
} // namespace

Writer& Writer::unsigned_int(std::uint64_t n) {
    before_value();
    append_decimal(out_, n);
    return *this;
}

Writer& Writer::signed_int(std::int64_t n) {
    before_value();
    append_decimal(out_, n);
    return *this;
}

Writer& Writer::number(double d) {
    // null() calls before_value itself, so this return has to come first or a second comma would
    // be written.
    if (!std::isfinite(d))
        return null();
    before_value();
    out_ += format_double(d);
    return *this;
}

Writer& Writer::value(const Value& v) {
    struct Visit {
        Writer& w;
        void operator()(std::nullptr_t) const { w.null(); }
        void operator()(bool b) const { w.boolean(b); }
        // Integers never pass through a double, so 18446744073709551615 keeps all its digits.
        void operator()(std::uint64_t u) const { w.unsigned_int(u); }
        void operator()(std::int64_t i) const { w.signed_int(i); }
        void operator()(double d) const { w.number(d); }
        void operator()(const std::string& s) const { w.string(s); }
        void operator()(const Array& a) const {
            w.begin_array();
            for (const Value& item : a)
                w.value(item);
            w.end_array();
        }
        void operator()(const Object& o) const {
            w.begin_object();
            for (const auto& [k, item] : o) {
                w.key(k);
                w.value(item);
            }
            w.end_object();
        }
    };
    std::visit(Visit{*this}, v.data);
    return *this;
}

std::string to_string(const Value& value, bool pretty) {
    std::string out;
    Writer(out, pretty).value(value);
    return out;
}

} // namespace ipc::json
