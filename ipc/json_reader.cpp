// The pull reader. Its messages and the places it reports them at are what peers see, so the
// order of every look-ahead and every consumed byte below matters, not only the verdict.

#include "ipc/json.hpp"
#include "ipc/text.hpp"
#include "ipc/unicode.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <experimental/simd>

namespace ipc::json {

namespace {

// The quoted form of a text in "invalid type" messages.
std::string quoted_text(std::string_view s) {
    return ipc::text::quoted(s);
}

// Both letter cases count, and any other byte gives -1. Callers must test for a negative result
// before they use the value as a nibble, because escape_into shifts it straight into a code point.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Bytes that end the plain run of a string: the quote, the backslash and the controls.
struct StopTable {
    // Indexed by the byte as an unsigned value. A plain char must be cast first, because where
    // char is signed the bytes from 0x80 up would give a negative index.
    bool stop[256] = {};
    constexpr StopTable() {
        // The loop ends before 0x20, so a space is ordinary text. So are 0x7F and every byte from
        // 0x80 up: JSON bans only the controls below the space from appearing raw in a string.
        for (int c = 0; c < 0x20; ++c)
            stop[c] = true;
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr StopTable stops;

// Length of the leading run of bytes that need no attention in a string (no quote, backslash
// or control), eight at a time; `seen` collects the run's bytes or'ed together.
std::size_t plain_run(const char* p, std::size_t n, std::uint64_t& seen) {
    // Multiplying this constant by a byte copies the byte into all eight lanes, so ones * 0x20 is
    // 0x2020202020202020.
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        // memcpy rather than a pointer cast: `p + i` need not be aligned for a 64-bit load.
        std::memcpy(&w, p + i, 8);
        // The xor turns a lane that equals the quote into zero, and taking 1 from zero borrows and
        // sets the lane's high bit. For 0x22 that is 0x22 ^ 0x22 = 0 and then 0xFF, a hit. For 'A'
        // (0x41) it is 0x63 and then 0x62, and 0x41 - 0x20 = 0x21 has no high bit either, so the
        // letter passes.
        std::uint64_t quote = w ^ (ones * '"');
        std::uint64_t slash = w ^ (ones * '\\');
        // A byte below 0x20, or one equal to the quote or backslash, sets its high bit here
        // (bytes of 0x80 and above are masked out by ~w).
        std::uint64_t hit = ((w - ones * 0x20) | (quote - ones) | (slash - ones)) & ~w & highs;
        // A borrow out of a matching lane can also flag the lane above it, so the mask proves that
        // the word holds a stop but not where. The bytewise loop below finds it within these eight
        // bytes.
        if (hit) {
            // Bytes with the high bit set never stop a run; find the exact stop bytewise.
            break;
        }
        seen |= w;
    }
    // Serves two cases: a word known to hold a stop, and the last bytes when fewer than eight
    // remain.
    for (; i < n; ++i) {
        auto b = static_cast<unsigned char>(p[i]);
        if (stops.stop[b])
            break;
        seen |= b;
    }
    return i;
}

// Takes an int so that the -1 which peek() and skip_white_space() give at the end of the input can
// be passed in and simply is not a digit.
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// ---- Skipping well-formed input quickly ----
// skip_value's grammar with no positions or texts: the end of the value, or null when it is
// not plainly well formed (broken, or nested deeper than the fast walk keeps track of). The
// checked walk then runs from the same place and reports; on success both end at the same
// byte.

namespace stdx = std::experimental;
using Bytes = stdx::native_simd<unsigned char>;

// The same four bytes as Reader::skip_white_space. The two must stay equal, or the fast and the
// checked walk would accept different input.
bool json_space(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

const char* past_space(const char* p, const char* end) {
    while (p < end && json_space(*p))
        ++p;
    return p;
}

// The first quote, backslash or control byte at or after `p`; `end` when none.
const char* string_stop(const char* p, const char* end) {
    constexpr std::ptrdiff_t width = Bytes::size();
    const Bytes quote(static_cast<unsigned char>('"')), backslash(static_cast<unsigned char>('\\')),
        space(static_cast<unsigned char>(' '));
    // Whole vectors are loaded only while that many bytes remain, so nothing past `end` is read.
    // The rest goes through the table one byte at a time.
    while (end - p >= width) {
        const Bytes v(reinterpret_cast<const unsigned char*>(p), stdx::element_aligned);
        // The lanes are unsigned, so a byte from 0x80 up is not less than the space and the scan
        // passes over non-ASCII text without stopping.
        const auto stop = v == quote || v == backslash || v < space;
        if (stdx::any_of(stop))
            return p + stdx::find_first_set(stop);
        p += width;
    }
    while (p < end && !stops.stop[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

// The rest of a string whose opening quote is behind `p`.
const char* fast_string(const char* p, const char* end) {
    for (;;) {
        p = string_stop(p, end);
        if (p == end)
            return nullptr;
        if (*p == '"')
            return p + 1;
        // A control byte lands here as well as a backslash. Only for a backslash is `p` moved on,
        // and a backslash that is the last byte of the input gives null too.
        if (*p != '\\' || ++p == end)
            return nullptr;
        switch (*p++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            break;
        case 'u':
            if (end - p < 4)
                return nullptr;
            for (int k = 0; k < 4; ++k)
                if (hex_value(static_cast<unsigned char>(*p++)) < 0)
                    return nullptr;
            break;
        default:
            return nullptr;
        }
    }
}

const char* past_digits(const char* p, const char* end) {
    while (p < end && is_digit(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// A number at `p`, its minus sign already passed.
const char* fast_number(const char* p, const char* end) {
    if (p == end)
        return nullptr;
    // A leading zero must be the whole integer part: `0` and `0.5` pass, `01` does not.
    if (*p == '0') {
        ++p;
        if (p < end && is_digit(static_cast<unsigned char>(*p)))
            return nullptr;
    } else if (is_digit(static_cast<unsigned char>(*p))) {
        p = past_digits(p + 1, end);
    } else {
        return nullptr;
    }
    if (p < end && *p == '.') {
        // Remembers where the digits have to begin, so that `1.` is recognised by the pointer not
        // having moved. The exponent below uses the same test for `1e` and `1e+`.
        const char* digits = p + 1;
        p = past_digits(digits, end);
        if (p == digits)
            return nullptr;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        const char* digits = p;
        p = past_digits(digits, end);
        if (p == digits)
            return nullptr;
    }
    // Says nothing about the byte that follows. Within an array or object fast_skip then demands a
    // comma or a bracket. At the top level the value simply ends here and the next byte is left to
    // whoever reads on.
    return p;
}

const char* fast_word(const char* p, const char* end, std::string_view word) {
    // The length is compared first so that memcmp stays within the input. The byte after the word
    // is not looked at, as in Reader::ident.
    if (static_cast<std::size_t>(end - p) < word.size() ||
        std::memcmp(p, word.data(), word.size()) != 0)
        return nullptr;
    return p + word.size();
}

// `allowed`: levels of arrays and objects the reader still allows. Reaching it, or the 64
// levels kept here, leaves the value to the checked walk, which reports the limit.
const char* fast_skip(const char* p, const char* end, int allowed) {
    // Bit i set: level i is an object.
    std::uint64_t objects = 0;
    // The innermost level is the lowest bit of `objects`. After `{"a":[` the bits are 10: an array
    // inside an object. Closing the array shifts them back to 1, and the object is innermost
    // again.
    int depth = 0;
    // `objects` has room for 64 levels. Opening one more would shift out the kind of the
    // outermost, so the walk gives up before that, or earlier when the reader allows fewer levels.
    const int cap = std::min(allowed, 64);
    for (;;) {
        // A value.
        p = past_space(p, end);
        if (p == end)
            return nullptr;
        // Set when a non-empty array or object has just been entered. No value is complete then,
        // so the search for commas and closing brackets has to be left out for this turn.
        bool opened = false;
        switch (*p) {
        case '"':
            p = fast_string(p + 1, end);
            break;
        case '{':
        case '[': {
            const bool object = *p == '{';
            // Even an empty array or object is a level.
            if (depth == cap)
                return nullptr;
            p = past_space(p + 1, end);
            if (p == end)
                return nullptr;
            // An empty array or object is finished at once and counts as a complete value. Without
            // this the next turn would demand a value or key where the closing bracket stands.
            if (*p == (object ? '}' : ']')) {
                ++p;
                break;
            }
            objects = (objects << 1) | (object ? 1 : 0);
            ++depth;
            opened = true;
            break;
        }
        case 't':
            p = fast_word(p, end, "true");
            break;
        case 'f':
            p = fast_word(p, end, "false");
            break;
        case 'n':
            p = fast_word(p, end, "null");
            break;
        case '-':
            p = fast_number(p + 1, end);
            break;
        default:
            // Also takes every byte that starts no value, since fast_number refuses anything but a
            // digit. The `]` of `[1,]` ends up here and gives null.
            p = fast_number(p, end);
            break;
        }
        if (!p)
            return nullptr;
        if (!opened) {
            // After a value: commas and closing brackets, until a level wants another value.
            for (;;) {
                // The outermost value is complete. White space after it is not consumed, so the
                // position is the one the checked walk stops at.
                if (depth == 0)
                    return p;
                p = past_space(p, end);
                if (p == end)
                    return nullptr;
                const bool object = objects & 1;
                if (*p == ',') {
                    ++p;
                    break;
                }
                // The bracket must fit the innermost level, so `[1}` gives null. After a match the
                // loop goes round again, because the container just closed is itself a value of
                // the level outside it.
                if (*p != (object ? '}' : ']'))
                    return nullptr;
                ++p;
                objects >>= 1;
                --depth;
            }
        }
        // Reached after an opening brace and after a comma alike. Either way, if the innermost
        // level is an object, a key and colon must come before the next value. A `}` after a comma
        // fails the quote test.
        if (objects & 1) {
            // A key and its colon.
            p = past_space(p, end);
            if (p == end || *p != '"')
                return nullptr;
            p = fast_string(p + 1, end);
            if (!p)
                return nullptr;
            p = past_space(p, end);
            if (p == end || *p != ':')
                return nullptr;
            ++p;
        }
    }
}

std::string found_number(std::uint64_t u) {
    return "integer `" + std::to_string(u) + "`";
}
std::string found_number(std::int64_t i) {
    return "integer `" + std::to_string(i) + "`";
}
std::string found_double(double d) {
    return "floating point `" + format_double_positional(d) + "`";
}

Error plain(std::string message) {
    return Error{std::move(message), 0, 0};
}

Error invalid_type_error(std::string_view found, std::string_view wanted) {
    return plain("invalid type: " + std::string(found) + ", expected " + std::string(wanted));
}

} // namespace

std::string Error::text() const {
    if (line == 0)
        return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The pointer leads into the object itself, so it is good only while that member stays there. The
// key is copied to a std::string because the map's default comparison cannot look up a
// string_view.
const Value* Value::find(std::string_view key) const {
    const Object* o = as_object();
    if (!o)
        return nullptr;
    auto it = o->find(std::string(key));
    return it == o->end() ? nullptr : &it->second;
}

// Only a view is kept. The bytes must outlive the reader, and also the views read_text gives out
// for strings without escapes.
Reader::Reader(std::string_view input, bool positioned) : in_(input), positioned_(positioned) {}

// Gives the next byte without consuming it, or -1 at the end. The cast to unsigned char keeps a
// byte of 0xFF from being taken for the end.
int Reader::skip_white_space() {
    while (pos_ < in_.size()) {
        char c = in_[pos_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
            return static_cast<unsigned char>(c);
        ++pos_;
    }
    return -1;
}

Error Reader::error_at(std::string message, std::size_t index) const {
    if (!positioned_)
        return plain(std::move(message));
    std::string_view before = in_.substr(0, index);
    std::size_t last = before.rfind('\n');
    std::size_t start = last == std::string_view::npos ? 0 : last + 1;
    std::size_t line = 1;
    for (std::size_t k = 0; k < start; ++k)
        line += before[k] == '\n';
    return Error{std::move(message), line, index - start};
}

Error Reader::error(std::string message) const {
    return error_at(std::move(message), pos_);
}

Error Reader::peek_error(std::string message) const {
    // Counts the offending byte as read although it was only looked at. At the end of the input
    // there is no such byte, and the clamp makes this the same place as error().
    return error_at(std::move(message), std::min(in_.size(), pos_ + 1));
}

// An error made without knowing where it happened takes the place the reader has reached.
Error Reader::fix(Error e) const {
    // An error that already has a line is left alone. As each enclosing array or object passes the
    // error through leave(), the innermost one decides the place and the outer ones do not move
    // it.
    if (e.line == 0 && positioned_)
        return error(std::move(e.message));
    return e;
}

Result<void> Reader::enter() {
    // Called before the opening bracket is consumed, so the error is placed in front of that
    // bracket. With 128 levels at the start, 128 nested brackets are accepted and the next one is
    // refused. Each successful call must be matched by one leave(), which gives the level back.
    if (depth_ == 0)
        return std::unexpected(error("recursion limit exceeded"));
    --depth_;
    return {};
}

Result<void> Reader::end() {
    if (skip_white_space() >= 0)
        return std::unexpected(peek_error("trailing characters"));
    return {};
}

// The caller has consumed the first letter and passes the rest. A wrong byte is consumed before it
// is compared, so it counts in the column: `nux` fails at column 3. Whether the word ends there is
// not checked. In `truex` the `x` is left for the next step to refuse.
Result<void> Reader::ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= in_.size())
            return std::unexpected(error("EOF while parsing a value"));
        char c = in_[pos_++];
        if (c != expected)
            return std::unexpected(error("expected ident"));
    }
    return {};
}

// A number whose first byte (after a minus sign, which the caller ate) is at the reader.
Result<Reader::Number> Reader::number(bool positive) {
    // When `positive` is false the minus sign must be the byte just before the reader. It is taken
    // back into the span because from_chars below converts the text with its sign.
    std::size_t start = positive ? pos_ : pos_ - 1;
    if (pos_ >= in_.size())
        return std::unexpected(error("EOF while parsing a value"));
    int first = static_cast<unsigned char>(in_[pos_++]);
    std::uint64_t significand = 0;
    bool overflow = false;
    if (first == '0') {
        if (is_digit(peek()))
            return std::unexpected(peek_error("invalid number"));
    } else if (is_digit(first)) {
        significand = static_cast<std::uint64_t>(first - '0');
        while (is_digit(peek())) {
            auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Tests before multiplying whether one more digit still fits. With 1844674407370955161
            // so far, a 5 passes, since (UINT64_MAX - 5) / 10 is that same number, and gives
            // UINT64_MAX. A 6 lowers the bound by one and sets `overflow`.
            if (!overflow && significand > (UINT64_MAX - digit) / 10)
                overflow = true;
            if (!overflow)
                significand = significand * 10 + digit;
            ++pos_;
        }
    } else {
        return std::unexpected(error("invalid number"));
    }
    // An integer too long for 64 bits is not an error. It is converted from its text as a double,
    // like a number with a fraction or exponent.
    bool is_float = overflow;
    if (peek() == '.') {
        is_float = true;
        ++pos_;
        bool digits = false;
        while (is_digit(peek())) {
            ++pos_;
            digits = true;
        }
        // A missing digit has two texts, one for a wrong byte and one for the end of the input.
        // skip_number uses a single text for both, so the two must not be merged without changing
        // messages.
        if (!digits) {
            if (pos_ < in_.size())
                return std::unexpected(peek_error("invalid number"));
            return std::unexpected(peek_error("EOF while parsing a value"));
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        ++pos_;
        if (peek() == '+' || peek() == '-')
            ++pos_;
        if (pos_ >= in_.size())
            return std::unexpected(error("EOF while parsing a value"));
        // The byte is consumed before it is judged, so error() and not peek_error() gives the
        // column that includes it.
        if (!is_digit(static_cast<unsigned char>(in_[pos_++])))
            return std::unexpected(error("invalid number"));
        while (is_digit(peek()))
            ++pos_;
    }
    Number n;
    if (!is_float) {
        if (positive) {
            n.kind = Number::Unsigned;
            n.u = significand;
            return n;
        }
        // A negative integer may go down to -2^63. That magnitude is one more than INT64_MAX and
        // cannot be negated as a signed value, hence the separate INT64_MIN. Anything lower, such
        // as -9223372036854775809, falls through and becomes a double.
        if (significand != 0 && significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            n.kind = Number::Signed;
            n.i = significand == static_cast<std::uint64_t>(INT64_MAX) + 1
                      ? INT64_MIN
                      : -static_cast<std::int64_t>(significand);
            return n;
        }
        // `-0` becomes a double because an integer zero would lose the sign.
        if (significand == 0) {
            n.kind = Number::Double;
            n.d = -0.0;
            return n;
        }
    }
    n.kind = Number::Double;
    const char* b = in_.data() + start;
    const char* e = in_.data() + pos_;
    // The grammar has been checked above, so the whole span should be taken; a shorter match is
    // refused below. When the result is out of range from_chars leaves `n.d` as it was, so the
    // branch that follows has to set it or fail.
    auto [ptr, ec] = std::from_chars(b, e, n.d);
    if (ec == std::errc::result_out_of_range) {
        // Too small reads as zero; too large cannot be held. Tell them apart by the decimal
        // exponent of the leading significant digit.
        const char* p = b + (positive ? 0 : 1);
        bool seen_digit = false;
        long long int_digits = 0, leading_frac_zeros = 0;
        for (; p < e && is_digit(*p); ++p) {
            if (*p != '0')
                seen_digit = true;
            // Counts integer digits from the first nonzero one, so zeros in front do not make the
            // number look larger. The next loop counts the zeros between the point and the first
            // nonzero digit, for numbers below 1.
            if (seen_digit)
                ++int_digits;
        }
        if (p < e && *p == '.') {
            for (++p; p < e && is_digit(*p); ++p) {
                if (*p != '0')
                    seen_digit = true;
                else if (!seen_digit)
                    ++leading_frac_zeros;
            }
        }
        long long exp10 = 0;
        if (p < e && (*p == 'e' || *p == 'E')) {
            ++p;
            bool neg = false;
            if (*p == '+' || *p == '-')
                neg = *p++ == '-';
            // The cap keeps a very long exponent from overflowing: 1'000'000'000 * 10 + 9 still
            // fits a long long, and the result is cut back to the cap at each digit.
            for (; p < e; ++p)
                exp10 = std::min<long long>(exp10 * 10 + (*p - '0'), 1'000'000'000LL);
            if (neg)
                exp10 = -exp10;
        }
        // `1e400` gives 1 + 400 = 401 and is refused as too large. `1e-400` gives 1 - 400 = -399
        // and reads as zero. `0.001e-400` has two zeros after the point and gives -2 - 400 = -402,
        // also zero.
        long long magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exp10;
        if (magnitude > 0)
            return std::unexpected(error("number out of range"));
        // An underflow keeps its sign, so `-1e-400` reads as -0.0.
        n.d = positive ? 0.0 : -0.0;
    } else if (ec != std::errc() || ptr != e || std::isinf(n.d)) {
        return std::unexpected(error("number out of range"));
    }
    return n;
}

// Skipping checks the grammar of a number but not its range.
Result<void> Reader::skip_number() {
    // The end of the input is turned into 0, which is no digit, and so reports "invalid number".
    // number() has a text of its own for that case. No value is built here, so `1e400` is skipped
    // although reading it fails.
    int first = pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_++]) : 0;
    if (first == '0') {
        if (is_digit(peek()))
            return std::unexpected(peek_error("invalid number"));
    } else if (is_digit(first)) {
        while (is_digit(peek()))
            ++pos_;
    } else {
        return std::unexpected(error("invalid number"));
    }
    if (peek() == '.') {
        ++pos_;
        bool digits = false;
        while (is_digit(peek())) {
            ++pos_;
            digits = true;
        }
        if (!digits)
            return std::unexpected(peek_error("invalid number"));
    }
    if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        if (peek() == '+' || peek() == '-')
            ++pos_;
        int c = pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_++]) : 0;
        if (!is_digit(c))
            return std::unexpected(error("invalid number"));
        while (is_digit(peek()))
            ++pos_;
    }
    return {};
}

// The backslash has been consumed. The decoded character is appended to `out`. On failure `out`
// keeps what was there, and the reader stands past the last byte it looked at.
Result<void> Reader::escape_into(std::string& out) {
    if (pos_ >= in_.size())
        return std::unexpected(error("EOF while parsing a string"));
    char c = in_[pos_++];
    switch (c) {
    case '"':
        out += '"';
        return {};
    case '\\':
        out += '\\';
        return {};
    case '/':
        out += '/';
        return {};
    case 'b':
        out += '\b';
        return {};
    case 'f':
        out += '\f';
        return {};
    case 'n':
        out += '\n';
        return {};
    case 'r':
        out += '\r';
        return {};
    case 't':
        out += '\t';
        return {};
    case 'u':
        break;
    default:
        return std::unexpected(error("invalid escape"));
    }
    auto hex4 = [&]() -> Result<char32_t> {
        // With fewer than four bytes left the reader jumps to the end, so the error is placed
        // there even if one of the remaining bytes is no hex digit.
        if (pos_ + 4 > in_.size()) {
            pos_ = in_.size();
            return std::unexpected(error("EOF while parsing a string"));
        }
        char32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            int v = hex_value(static_cast<unsigned char>(in_[pos_++]));
            if (v < 0)
                return std::unexpected(error("invalid escape"));
            n = (n << 4) | static_cast<char32_t>(v);
        }
        return n;
    };
    auto first = hex4();
    if (!first)
        return std::unexpected(first.error());
    char32_t n1 = *first;
    // A low surrogate may come only as the second half of a pair. Alone it stands for no character
    // and could not be written as valid UTF-8.
    if (n1 >= 0xdc00 && n1 <= 0xdfff)
        return std::unexpected(error("lone leading surrogate in hex escape"));
    if (n1 < 0xd800 || n1 > 0xdbff) {
        unicode::append_utf8(out, n1);
        return {};
    }
    for (char expected : {'\\', 'u'}) {
        if (pos_ >= in_.size())
            return std::unexpected(error("EOF while parsing a string"));
        if (in_[pos_++] != expected)
            return std::unexpected(error("unexpected end of hex escape"));
    }
    auto second = hex4();
    if (!second)
        return std::unexpected(second.error());
    char32_t n2 = *second;
    if (n2 < 0xdc00 || n2 > 0xdfff)
        return std::unexpected(error("lone leading surrogate in hex escape"));
    unicode::append_utf8(out, (((n1 - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000);
    return {};
}

// The end of the plain run from `from`: the first quote, backslash or control byte, or the end
// of the input. Non-ASCII text on the way is checked here, so a string is read in one pass;
// `valid` is cleared at the first broken sequence.
std::size_t Reader::plain_end(std::size_t from, bool& valid) const {
    const auto* base = reinterpret_cast<const unsigned char*>(in_.data());
    const auto* p = base + from;
    const auto* end = base + in_.size();
    constexpr std::ptrdiff_t width = Bytes::size();
    const Bytes quote(static_cast<unsigned char>('"')), backslash(static_cast<unsigned char>('\\')),
        space(static_cast<unsigned char>(' ')), high(static_cast<unsigned char>(0x80));
    for (;;) {
        if (end - p >= width) {
            const Bytes v(p, stdx::element_aligned);
            // Unlike string_stop, this also halts at bytes from 0x80 up, because here the text is
            // kept and its UTF-8 has to be checked.
            const auto stop = v == quote || v == backslash || v < space || v >= high;
            if (!stdx::any_of(stop)) {
                p += width;
                continue;
            }
            p += stdx::find_first_set(stop);
        } else {
            while (p < end && *p < 0x80 && !stops.stop[*p])
                ++p;
            if (p == end)
                return in_.size();
        }
        // An ASCII byte here is a real stop. Anything else starts a non-ASCII sequence, which is
        // decoded before the scan goes on.
        if (*p < 0x80)
            return static_cast<std::size_t>(p - base);
        const auto d = unicode::decode_utf8(in_, static_cast<std::size_t>(p - base));
        // The flag only ever goes from true to false, so it can be carried over several runs of
        // one string. The scan continues past a broken sequence to find the closing quote, after
        // which the error is reported. It needs a nonzero `d.size`, or it would stay on the same
        // byte.
        valid = valid && d.ok;
        p += d.size;
    }
}

// The rest of a string whose opening quote was eaten.
Result<std::string_view> Reader::text_view(std::string& scratch, bool& decoded) {
    bool valid = true;
    std::size_t start = pos_;
    std::size_t stop = plain_end(pos_, valid);
    decoded = false;
    // Without an escape the string is returned as a slice of the input and `scratch` is not
    // touched. The position moves past the quote before `valid` is tested, so a UTF-8 error is
    // placed after the whole string.
    if (stop < in_.size() && in_[stop] == '"') {
        pos_ = stop + 1;
        if (!valid)
            return std::unexpected(error("invalid unicode code point"));
        return in_.substr(start, stop - start);
    }
    // Reached at a backslash, a control byte or the end of the input. From here `start` is the
    // beginning of the raw run not yet copied and `stop` its end. Each run is appended when the
    // escape or quote behind it is met.
    decoded = true;
    scratch.clear();
    for (;;) {
        pos_ = stop;
        if (pos_ == in_.size())
            return std::unexpected(error("EOF while parsing a string"));
        char c = in_[pos_];
        if (c == '"') {
            scratch.append(in_.data() + start, pos_ - start);
            ++pos_;
            // Escapes give whole characters: checking the raw runs alone judges the text.
            if (!valid)
                return std::unexpected(error("invalid unicode code point"));
            // The view points into `scratch` and holds only until that buffer is changed. A caller
            // that needs the text for longer must copy it.
            return std::string_view(scratch);
        }
        if (c == '\\') {
            scratch.append(in_.data() + start, pos_ - start);
            ++pos_;
            if (auto r = escape_into(scratch); !r)
                return std::unexpected(std::move(r.error()));
            // The next raw run begins after the escape. Leaving `start` where it was would copy
            // the escape's own bytes into the text.
            start = pos_;
            stop = plain_end(pos_, valid);
            continue;
        }
        // The control byte is consumed so that the column counts it.
        ++pos_;
        return std::unexpected(
            error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
}

Result<void> Reader::string_into(std::string& out) {
    bool decoded = false;
    // `out` itself is the scratch buffer, so a string with escapes is already in place afterwards.
    // Only the slice of the input has to be copied. After a failure `out` may hold part of the
    // text.
    auto text = text_view(out, decoded);
    if (!text)
        return std::unexpected(std::move(text.error()));
    if (!decoded)
        out.assign(*text);
    return {};
}

Result<void> Reader::skip_string() {
    std::uint64_t seen = 0;
    for (;;) {
        // Moves to the next quote, backslash or control byte, or to the end. The bytes in between
        // are not checked as UTF-8, so broken text in a skipped value is no error.
        pos_ += plain_run(in_.data() + pos_, in_.size() - pos_, seen);
        if (pos_ == in_.size())
            return std::unexpected(error("EOF while parsing a string"));
        char c = in_[pos_];
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c != '\\')
            return std::unexpected(
                error("control character (\\u0000-\\u001F) found while parsing a string"));
        ++pos_;
        if (pos_ >= in_.size())
            return std::unexpected(error("EOF while parsing a string"));
        char e = in_[pos_++];
        switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            break;
        case 'u':
            if (pos_ + 4 > in_.size()) {
                pos_ = in_.size();
                return std::unexpected(error("EOF while parsing a string"));
            }
            for (int k = 0; k < 4; ++k)
                if (hex_value(static_cast<unsigned char>(in_[pos_++])) < 0)
                    return std::unexpected(error("invalid escape"));
            break;
        default:
            return std::unexpected(error("invalid escape"));
        }
    }
}

// Called before each element. For `[1,2]` the first call sees `1` and clears `first`. The second
// consumes the comma and sees `2`. The third sees `]`, gives false and leaves the bracket for
// leave(). In `[,1]` the comma is taken for the start of an element, and the element's reader
// refuses it.
Result<bool> Reader::next_element(bool& first) {
    int c = skip_white_space();
    if (c == ']')
        return false;
    if (c == ',' && !first) {
        ++pos_;
        c = skip_white_space();
    } else if (c >= 0) {
        if (!first)
            return std::unexpected(peek_error("expected `,` or `]`"));
        first = false;
    } else {
        return std::unexpected(peek_error("EOF while parsing a list"));
    }
    // The closing bracket without a comma has returned above, so this one follows a comma.
    if (c == ']')
        return std::unexpected(peek_error("trailing comma"));
    if (c < 0)
        return std::unexpected(peek_error("EOF while parsing a value"));
    return true;
}

// True when a key's opening quote is next (not eaten).
Result<bool> Reader::next_key(bool& first) {
    int c = skip_white_space();
    if (c == '}')
        return false;
    if (c == ',' && !first) {
        ++pos_;
        c = skip_white_space();
    } else if (c >= 0) {
        if (!first)
            return std::unexpected(peek_error("expected `,` or `}`"));
        first = false;
    } else {
        return std::unexpected(peek_error("EOF while parsing an object"));
    }
    if (c == '"')
        return true;
    if (c == '}')
        return std::unexpected(peek_error("trailing comma"));
    if (c < 0)
        return std::unexpected(peek_error("EOF while parsing a value"));
    // Any other byte, a comma straight after the opening brace included, is refused as a key.
    return std::unexpected(peek_error("key must be a string"));
}

Result<void> Reader::colon() {
    int c = skip_white_space();
    if (c == ':') {
        ++pos_;
        return {};
    }
    if (c >= 0)
        return std::unexpected(peek_error("expected `:`"));
    return std::unexpected(peek_error("EOF while parsing an object"));
}

Result<void> Reader::end_seq() {
    int c = skip_white_space();
    if (c == ']') {
        ++pos_;
        return {};
    }
    // A record read from an array stops after its last field, so surplus elements are found here.
    // With two fields, `[1,2,3]` gives "trailing characters" and `[1,2,]` gives "trailing comma".
    // The comma is consumed first, which places the error at what follows it.
    if (c == ',') {
        ++pos_;
        if (skip_white_space() == ']')
            return std::unexpected(peek_error("trailing comma"));
        return std::unexpected(peek_error("trailing characters"));
    }
    if (c >= 0)
        return std::unexpected(peek_error("trailing characters"));
    return std::unexpected(peek_error("EOF while parsing a list"));
}

Result<void> Reader::end_map() {
    int c = skip_white_space();
    if (c == '}') {
        ++pos_;
        return {};
    }
    // The comma is not consumed here, unlike in end_seq, so the error is placed at the comma
    // itself.
    if (c == ',')
        return std::unexpected(peek_error("trailing comma"));
    if (c >= 0)
        return std::unexpected(peek_error("trailing characters"));
    return std::unexpected(peek_error("EOF while parsing an object"));
}

Result<void> Reader::leave(Result<void> visit, char open) {
    // The level is given back whether the visit succeeded or not, which keeps the count right for
    // whatever is read next.
    ++depth_;
    // Must run before the visit's error is placed. For `{"a":1}` with a required field missing,
    // the closing brace is consumed here and fix() then reports column 7, past the brace. If the
    // closing fails as well, its own error is dropped.
    auto closed = open == '[' ? end_seq() : end_map();
    if (!visit)
        return std::unexpected(fix(std::move(visit.error())));
    return closed;
}

// Scalars are consumed so that fix() places the error behind them. Reading a boolean from `12`
// gives "invalid type: integer `12`, expected a boolean" at column 2. If the scalar is itself
// malformed, that syntax error is returned instead. Callers handle the end of the input first,
// since here it would come out as "expected value".
Error Reader::invalid_type(std::string_view wanted) {
    int c = skip_white_space();
    std::string found;
    switch (c) {
    case 'n':
        ++pos_;
        if (auto r = ident("ull"); !r)
            return r.error();
        found = "null";
        break;
    case 't':
        ++pos_;
        if (auto r = ident("rue"); !r)
            return r.error();
        found = "boolean `true`";
        break;
    case 'f':
        ++pos_;
        if (auto r = ident("alse"); !r)
            return r.error();
        found = "boolean `false`";
        break;
    case '"': {
        ++pos_;
        std::string s;
        if (auto r = string_into(s); !r)
            return r.error();
        found = "string " + quoted_text(s);
        break;
    }
    case '[':
        found = "sequence";
        break;
    case '{':
        found = "map";
        break;
    default:
        if (c == '-' || is_digit(c)) {
            if (c == '-')
                ++pos_;
            auto n = number(c != '-');
            if (!n)
                return n.error();
            found = n->kind == Number::Unsigned ? found_number(n->u)
                    : n->kind == Number::Signed ? found_number(n->i)
                                                : found_double(n->d);
            break;
        }
        return peek_error("expected value");
    }
    return fix(invalid_type_error(found, wanted));
}

Result<bool> Reader::read_bool() {
    int c = skip_white_space();
    if (c < 0)
        return std::unexpected(peek_error("EOF while parsing a value"));
    if (c == 't') {
        ++pos_;
        if (auto i = ident("rue"); !i)
            return std::unexpected(i.error());
        return true;
    }
    if (c == 'f') {
        ++pos_;
        if (auto i = ident("alse"); !i)
            return std::unexpected(i.error());
        return false;
    }
    return std::unexpected(invalid_type("a boolean"));
}

// Past the opening quote of a string value, or the error for another value.
Result<void> Reader::open_string() {
    int c = skip_white_space();
    if (c < 0)
        return std::unexpected(peek_error("EOF while parsing a value"));
    if (c != '"')
        return std::unexpected(invalid_type("a string"));
    ++pos_;
    return {};
}

Result<std::string> Reader::read_string() {
    std::string s;
    if (auto r = read_string_into(s); !r)
        return std::unexpected(std::move(r.error()));
    return s;
}

Result<void> Reader::read_string_into(std::string& out) {
    if (auto r = open_string(); !r)
        return r;
    return string_into(out);
}

Result<std::string_view> Reader::read_text(TextStore& store) {
    if (auto r = open_string(); !r)
        return std::unexpected(std::move(r.error()));
    bool decoded = false;
    auto text = text_view(text_, decoded);
    if (!text)
        return text;
    // `text_` is overwritten by the next text with escapes, so a decoded text is copied into the
    // store. One without escapes is a slice of the input and needs no copy.
    return decoded ? store.keep(*text) : *text;
}

std::string_view TextStore::keep(std::string_view text) {
    constexpr std::size_t block = 64 * 1024;
    // When the text does not fit, the rest of the current block is given up and a new one begun. A
    // text over 64 KiB gets a block of exactly its size, which leaves no room behind it. Old
    // blocks are never resized, and growth of `blocks_` moves only the pointers, so earlier views
    // stay good.
    if (text.size() > left_) {
        const std::size_t size = std::max(block, text.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        next_ = blocks_.back().get();
        left_ = size;
    }
    // Storing an empty text first requests no block and leaves `next_` null. memcpy must not be
    // given a null pointer, not even for zero bytes.
    if (!text.empty())
        std::memcpy(next_, text.data(), text.size());
    std::string_view kept(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return kept;
}

Result<std::uint64_t> Reader::read_unsigned(std::string_view type_name, std::uint64_t max) {
    int c = skip_white_space();
    if (c < 0)
        return std::unexpected(peek_error("EOF while parsing a value"));
    if (c != '-' && !is_digit(c))
        return std::unexpected(invalid_type(type_name));
    // Plain integers of up to 19 digits (they fit) in range are the common case: read here.
    // Everything else, every refusal included, goes the general way.
    if (c != '-') {
        std::size_t end = pos_;
        std::uint64_t value = 0;
        // Nineteen digits give at most 9999999999999999999, which is below UINT64_MAX, so this sum
        // needs no overflow test. `pos_` stays put until the number is accepted, so the general
        // way starts again from the same byte.
        while (end < in_.size() && end - pos_ < 19 && is_digit(in_[end]))
            value = value * 10 + static_cast<std::uint64_t>(in_[end++] - '0');
        const int next = end < in_.size() ? static_cast<unsigned char>(in_[end]) : -1;
        // Leaves to number() whatever this loop cannot settle: a zero with digits after it, a
        // twentieth digit, a fraction or exponent, and a value above `max`.
        if ((c != '0' || end == pos_ + 1) && !is_digit(next) && next != '.' && next != 'e' &&
            next != 'E' && value <= max) {
            pos_ = end;
            return value;
        }
    }
    if (c == '-')
        ++pos_;
    auto n = number(c != '-');
    if (!n)
        return std::unexpected(n.error());
    std::string wanted(type_name);
    switch (n->kind) {
    case Number::Unsigned:
        if (n->u <= max)
            return n->u;
        return std::unexpected(
            fix(plain("invalid value: " + found_number(n->u) + ", expected " + wanted)));
    // Signed numbers are always below zero here, so they are an "invalid value" of the right type.
    case Number::Signed:
        return std::unexpected(
            fix(plain("invalid value: " + found_number(n->i) + ", expected " + wanted)));
    case Number::Double:
        break;
    }
    // Whole numbers written as `1.0`, integers beyond 64 bits and `-0` arrive here as doubles and
    // are refused as floating point, even if their value would be in range.
    return std::unexpected(fix(invalid_type_error(found_double(n->d), wanted)));
}

Result<double> Reader::read_double() {
    int c = skip_white_space();
    if (c < 0)
        return std::unexpected(peek_error("EOF while parsing a value"));
    if (c != '-' && !is_digit(c))
        return std::unexpected(invalid_type("f64"));
    if (c == '-')
        ++pos_;
    auto n = number(c != '-');
    if (!n)
        return std::unexpected(n.error());
    switch (n->kind) {
    case Number::Unsigned:
        // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(n->u);
    case Number::Signed:
        return static_cast<double>(n->i);
    case Number::Double:
        break;
    }
    return n->d;
}

Result<bool> Reader::read_null() {
    // False means that only white space was consumed, and the next reader can take the value or
    // report the end of the input. Once an `n` is seen the choice is made, and anything but `null`
    // is an error.
    if (skip_white_space() != 'n')
        return false;
    ++pos_;
    if (auto r = ident("ull"); !r)
        return std::unexpected(r.error());
    return true;
}

// Iterative, with the open brackets kept in a reused buffer: deep or long values cost neither
// stack nor allocations. Levels count as when the value is read, so a skipped value meets the
// same limit at the same place.
Result<void> Reader::skip_value() {
    // The fast walk changes nothing in the reader. When it gives null, the checked walk below
    // begins at the same byte and finds the message and place.
    if (const char* end = fast_skip(in_.data() + pos_, in_.data() + in_.size(), depth_)) {
        pos_ = static_cast<std::size_t>(end - in_.data());
        return {};
    }
    scratch_.clear();
    // The innermost open bracket is held here and those outside it in `scratch_`, so a flat array
    // or object puts nothing in the buffer.
    char enclosing = 0;
    int levels = 0;
    for (;;) {
        int c = skip_white_space();
        if (c < 0)
            return std::unexpected(peek_error("EOF while parsing a value"));
        char frame = 0;
        switch (c) {
        case 'n':
            ++pos_;
            if (auto r = ident("ull"); !r)
                return r;
            break;
        case 't':
            ++pos_;
            if (auto r = ident("rue"); !r)
                return r;
            break;
        case 'f':
            ++pos_;
            if (auto r = ident("alse"); !r)
                return r;
            break;
        case '"':
            ++pos_;
            if (auto r = skip_string(); !r)
                return r;
            break;
        case '[':
        case '{':
            // Compares with the levels left without lowering `depth_`, so there is nothing to
            // restore on any return. As in enter(), the bracket is not yet consumed when the error
            // is placed.
            if (levels == depth_)
                return std::unexpected(error("recursion limit exceeded"));
            ++levels;
            if (enclosing)
                scratch_ += enclosing;
            enclosing = 0;
            ++pos_;
            frame = static_cast<char>(c);
            break;
        default:
            if (c == '-' || is_digit(c)) {
                if (c == '-')
                    ++pos_;
                if (auto r = skip_number(); !r)
                    return r;
                break;
            }
            return std::unexpected(peek_error("expected value"));
        }

        bool accept_comma;
        if (frame) {
            // Right after an opening bracket a comma is not accepted as a separator. It goes on to
            // the value or key step, which refuses it.
            accept_comma = false;
        } else if (enclosing) {
            frame = enclosing;
            enclosing = 0;
            accept_comma = true;
        } else if (!scratch_.empty()) {
            frame = scratch_.back();
            scratch_.pop_back();
            accept_comma = true;
        } else {
            // A scalar with no bracket around it: the whole value has been skipped.
            return {};
        }

        for (;;) {
            int d = skip_white_space();
            if (d == ',' && accept_comma) {
                // The comma leads straight to the next value or key. `[1,]` is therefore reported
                // as "expected value" and `{"a":1,}` as "key must be a string", where next_element
                // and next_key would say "trailing comma".
                ++pos_;
                break;
            }
            bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
            if (!closes) {
                if (d >= 0) {
                    if (accept_comma)
                        return std::unexpected(peek_error(frame == '[' ? "expected `,` or `]`"
                                                                       : "expected `,` or `}`"));
                    break;
                }
                return std::unexpected(peek_error(frame == '[' ? "EOF while parsing a list"
                                                               : "EOF while parsing an object"));
            }
            ++pos_;
            --levels;
            // An empty buffer means the bracket just closed was the outermost. In `[[1],2]` the
            // inner `]` takes the outer `[` back from the buffer and the loop goes on to the
            // comma. The last `]` finds the buffer empty and the value is done.
            if (scratch_.empty())
                return {};
            frame = scratch_.back();
            scratch_.pop_back();
            accept_comma = true;
        }

        // In an object the key and colon are consumed here, so that each turn of the outer loop
        // starts at a value.
        if (frame == '{') {
            int d = skip_white_space();
            if (d != '"')
                return std::unexpected(
                    peek_error(d >= 0 ? "key must be a string" : "EOF while parsing an object"));
            ++pos_;
            if (auto r = skip_string(); !r)
                return r;
            d = skip_white_space();
            if (d != ':')
                return std::unexpected(
                    peek_error(d >= 0 ? "expected `:`" : "EOF while parsing an object"));
            ++pos_;
        }
        enclosing = frame;
    }
}

// Builds the value in place: a tree of values is never moved level by level.
Result<void> Reader::value_into(Value& out) {
    int c = skip_white_space();
    if (c < 0)
        return std::unexpected(peek_error("EOF while parsing a value"));
    switch (c) {
    case 'n':
        ++pos_;
        // The target is set before the rest of the word is checked. After a failure it may hold a
        // value that was never fully read, and read_value drops it.
        out.data = nullptr;
        return ident("ull");
    case 't':
        ++pos_;
        out.data = true;
        return ident("rue");
    case 'f':
        ++pos_;
        out.data = false;
        return ident("alse");
    case '"':
        ++pos_;
        return string_into(out.data.emplace<std::string>());
    case '[': {
        if (auto r = enter(); !r)
            return r;
        ++pos_;
        Array& items = out.data.emplace<Array>();
        Result<void> visit;
        bool first = true;
        for (;;) {
            auto more = next_element(first);
            if (!more) {
                visit = std::unexpected(more.error());
                break;
            }
            if (!*more)
                break;
            // Recursion goes one call deeper per level, and enter() bounds it by the levels still
            // allowed.
            if (visit = value_into(items.emplace_back()); !visit)
                break;
        }
        return leave(std::move(visit), '[');
    }
    case '{': {
        if (auto r = enter(); !r)
            return r;
        ++pos_;
        Object& members = out.data.emplace<Object>();
        Result<void> visit;
        bool first = true;
        // One buffer for all keys. It may have been moved from by try_emplace, which is harmless
        // because string_into replaces its contents.
        std::string key;
        for (;;) {
            auto more = next_key(first);
            if (!more) {
                visit = std::unexpected(more.error());
                break;
            }
            if (!*more)
                break;
            ++pos_;
            if (visit = string_into(key); !visit)
                break;
            if (visit = colon(); !visit)
                break;
            // A key given again replaces the earlier value, as in any map.
            auto [it, added] = members.try_emplace(std::move(key));
            if (!added)
                it->second = Value{};
            if (visit = value_into(it->second); !visit)
                break;
        }
        return leave(std::move(visit), '{');
    }
    default:
        if (c == '-' || is_digit(c)) {
            if (c == '-')
                ++pos_;
            auto n = number(c != '-');
            if (!n)
                return std::unexpected(n.error());
            switch (n->kind) {
            case Number::Unsigned:
                out.data = n->u;
                break;
            case Number::Signed:
                out.data = n->i;
                break;
            case Number::Double:
                out.data = n->d;
                break;
            }
            return {};
        }
        return std::unexpected(peek_error("expected value"));
    }
}

Result<Value> Reader::read_value() {
    Value v;
    if (auto r = value_into(v); !r)
        return std::unexpected(r.error());
    return v;
}

Result<void> Reader::read_sequence(const std::function<Result<void>(Reader&)>& element) {
    return read_items([&] { return element(*this); });
}

Result<void> Reader::read_map(std::string_view wanted,
                              const std::function<Result<void>(std::string, Reader&)>& member) {
    int c = skip_white_space();
    if (c < 0)
        return std::unexpected(peek_error("EOF while parsing a value"));
    if (c != '{')
        return std::unexpected(invalid_type(wanted));
    if (auto r = enter(); !r)
        return r;
    ++pos_;
    // From here on a failure must leave the loop and not return, because only leave() gives the
    // level back and places an error that has no position.
    Result<void> visit;
    bool first = true;
    for (;;) {
        auto more = next_key(first);
        if (!more) {
            visit = std::unexpected(more.error());
            break;
        }
        if (!*more)
            break;
        ++pos_;
        std::string key;
        if (auto k = string_into(key); !k) {
            visit = k;
            break;
        }
        if (auto r = colon(); !r) {
            visit = r;
            break;
        }
        // `member` has to consume exactly one value. If it leaves the value unread, the next call
        // of next_key meets it where a comma or brace belongs. A repeated key is passed on each
        // time; refusing it is up to `member`.
        if (auto r = member(std::move(key), *this); !r) {
            visit = r;
            break;
        }
    }
    return leave(std::move(visit), '{');
}

// Made without a position, like the two below, so that leave() places it behind the closing
// bracket. An array of 2 values for a record of 3 required fields says "invalid length 2" and
// "with 3 elements".
Error Reader::invalid_length(std::size_t found, const Shape& shape) {
    return plain("invalid length " + std::to_string(found) + ", expected struct " +
                 std::string(shape.name) + " with " + std::to_string(shape.fields.size()) +
                 " elements");
}

Error Reader::duplicate_field(std::string_view key) {
    return plain("duplicate field `" + std::string(key) + "`");
}

// field_members goes through the fields in declaration order and returns at the first one missing,
// so only that one is named.
Error Reader::missing_field(std::string_view key) {
    return plain("missing field `" + std::string(key) + "`");
}

Result<void> Reader::read_record(const Record& record) {
    // A Record has one mask for both forms, so a field that is required in an object is also
    // required in an array.
    const Shape shape{record.name, record.fields, record.required, record.required};
    return read_fields(
        shape,
        [&record](std::string_view key) {
            // An empty `index_of` means the field names themselves are the keys. A nullopt from it
            // becomes unknown_field, and field_members then skips that key's value.
            return record.index_of ? record.index_of(key).value_or(unknown_field)
                                   : field_named(record.fields, key);
        },
        [&record, this](std::size_t i) { return record.read(i, *this); });
}

Result<Value> parse(std::string_view input) {
    Reader reader(input);
    auto value = reader.read_value();
    if (!value)
        return value;
    if (auto r = reader.end(); !r)
        return std::unexpected(r.error());
    return value;
}

Result<void> read_record_from(const Value& value, const Record& record) {
    // The value is written out and read again, so a record gets the same checks and texts as from
    // raw input. Positions would refer to this temporary text and are turned off. Views read from
    // it end with this function, so the record's `read` must not keep them.
    std::string text = to_string(value);
    Reader reader(text, false);
    if (auto r = reader.read_record(record); !r)
        return r;
    return reader.end();
}

std::string describe(const Value& value) {
    // One overload for each alternative of Value::data, with the same words invalid_type uses for
    // a value still in the input. An alternative added to the variant needs its overload here.
    struct Visit {
        std::string operator()(std::nullptr_t) const { return "null"; }
        std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
        std::string operator()(std::uint64_t u) const { return found_number(u); }
        std::string operator()(std::int64_t i) const { return found_number(i); }
        std::string operator()(double d) const { return found_double(d); }
        std::string operator()(const std::string& s) const { return "string " + quoted_text(s); }
        std::string operator()(const Array&) const { return "sequence"; }
        std::string operator()(const Object&) const { return "map"; }
    };
    return std::visit(Visit{}, value.data);
}

} // namespace ipc::json
