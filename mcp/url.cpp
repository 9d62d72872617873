/*
 * Decides whether a URL text parses, and reports its scheme and whether it names a host, without
 * building a normalised URL. url_verdict cleans the text and splits off the scheme,
 * parse_authority separates userinfo and port, and parse_host judges what is left. A bracketed
 * host goes to the IPv6 check; for http, https and ftp other hosts are percent-decoded, turned to
 * ASCII by domain_to_ascii and, if they end in a number, checked as IPv4. domain_to_ascii maps the
 * code points, checks each label, converts to or from Punycode and applies the bidi rule last.
 * Output parameters may be partly filled when a function returns false.
 */
#include "mcp/url.hpp"

#include "ipc/text.hpp"
#include "ipc/unicode.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace mcp {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Needs a character that passed is_hex. Setting bit 0x20 folds upper case to lower, so 'F' (0x46)
// becomes 'f' (0x66) and gives 15.
int hex_value(char c) {
    if (is_digit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool forbidden_host(char32_t c) {
    switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Stricter than forbidden_host, which lets '%' through for hosts that are not percent-decoded.
// Here a '%' is one that survived decoding, as in "a%zz", and makes the domain invalid.
bool forbidden_domain(char32_t c) {
    return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- UTF-8 ----

// Code points of s, each ill-formed run standing as one U+FFFD.
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto d = ipc::unicode::decode_utf8(s, i);
        out.push_back(d.code);
        // The loop ends only because the decoder consumes at least one byte per step, even for
        // ill-formed input.
        i += d.size;
    }
    return out;
}

using ipc::unicode::append_utf8;

// ---- IPv4 and IPv6 ----

// The value of one IPv4 part (saturated above 2^32); none when it is no number.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    int radix = 10;
    // "0x" alone leaves no digits and counts as zero, while "09" is taken as octal and gives none
    // because of the 9.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : s) {
        int digit = -1;
        if (radix == 16 && is_hex(c))
            digit = hex_value(c);
        else if (radix == 10 && is_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        if (digit < 0)
            return std::nullopt;
        value = value * radix + digit;
        // The cap keeps value * radix far from overflow however long the part is, and 2^33 still
        // exceeds the largest limit in parse_ipv4, which is 2^32.
        if (value > (std::uint64_t{1} << 33))
            value = std::uint64_t{1} << 33;
    }
    return value;
}

// Gives at least one part, so callers may use back() without a check: "" gives one empty part and
// "a." gives "a" and "". The parts are views into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    // One trailing dot is ignored, so "1.2.3.4." still counts as ending in a number.
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto last = parts.back();
    // All-digit parts count even where ipv4_number refuses them. "a.09" is therefore sent to
    // parse_ipv4 and rejected there instead of passing as a domain name.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return ipv4_number(last).has_value();
}

bool parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    // Besides refusing extra parts, this keeps the shift count below at 8 or more.
    if (parts.size() > 4)
        return false;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n)
            return false;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return false;
    // The last part fills all the bytes that the earlier parts leave. With two parts the limit is
    // 2^24, so "1.16777215" passes and "1.16777216" does not.
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    return numbers.back() < limit;
}

// Counts 16-bit pieces without storing them. compress stays -1 until "::" is met, and "::" itself
// takes one piece, so the address is complete with exactly eight pieces or with a compression.
// "::1" ends with piece 2 and compress 1 and passes.
bool parse_ipv6(std::string_view s) {
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Reading past the end gives '\0', which matches none of the characters looked for, so
    // lookahead needs no bounds check.
    auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return false;
        p += 2;
        compress = ++piece;
    }
    while (p < s.size()) {
        if (piece == 8)
            return false;
        // The colon after a piece has already been consumed below, so a colon here is the second
        // one of "::". Only one compression is allowed.
        if (s[p] == ':') {
            if (compress != -1)
                return false;
            ++p;
            compress = ++piece;
            continue;
        }
        int length = 0;
        while (length < 4 && p < s.size() && is_hex(s[p])) {
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0)
                return false;
            // The digits were read as hex; step back to read them again as the first decimal part.
            // The dotted tail fills two pieces, so at most six may come before it.
            p -= length;
            if (piece > 6)
                return false;
            int seen = 0;
            while (p < s.size()) {
                int value = -1;
                if (seen > 0) {
                    if (s[p] == '.' && seen < 4)
                        ++p;
                    else
                        return false;
                }
                if (!is_digit(at(p)))
                    return false;
                while (is_digit(at(p))) {
                    int n = s[p] - '0';
                    // A value of -1 means no digit yet. A digit after a leading zero is refused,
                    // so "0" passes and "01" does not.
                    if (value == -1)
                        value = n;
                    else if (value == 0)
                        return false;
                    else
                        value = value * 10 + n;
                    if (value > 255)
                        return false;
                    ++p;
                }
                ++seen;
                // Two decimal parts make up one 16-bit piece.
                if (seen == 2 || seen == 4)
                    ++piece;
            }
            return seen == 4 && (compress != -1 || piece == 8);
        }
        if (at(p) == ':') {
            ++p;
            // A single colon must be followed by something, so "1:" fails here, while in "1::" the
            // second colon is handled at the top of the loop.
            if (p >= s.size())
                return false;
        } else if (p < s.size()) {
            return false;
        }
        ++piece;
    }
    return compress != -1 || piece == 8;
}

// ---- Domain to ASCII ----

bool in(char32_t c, char32_t lo, char32_t hi) {
    return c >= lo && c <= hi;
}

// Code points that the mapping removes.
bool ignored(char32_t c) {
    return c == 0xAD || c == 0x34F || in(c, 0x180B, 0x180F) || c == 0x200B || c == 0x2060 ||
           c == 0x2064 || in(c, 0xFE00, 0xFE0F) || c == 0xFEFF || in(c, 0x1BCA0, 0x1BCA3) ||
           in(c, 0xE0100, 0xE01EF);
}

// Code points that no label may hold (or that map to a forbidden one).
bool disallowed(char32_t c) {
    // The mask test matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
    // U+FFFD is listed too, so ill-formed bytes, which decode_utf8 turns into it, make a domain
    // fail.
    return in(c, 0x7F, 0x9F) || ipc::text::is_white_space(c) || in(c, 0x200E, 0x200F) ||
           in(c, 0x202A, 0x202E) || in(c, 0x2061, 0x2063) || in(c, 0x2066, 0x206F) ||
           in(c, 0xD800, 0xDFFF) || in(c, 0xE000, 0xF8FF) || in(c, 0xFDD0, 0xFDEF) ||
           (c & 0xFFFE) == 0xFFFE || c == 0xFFFC || c == 0xFFFD || in(c, 0xFFF9, 0xFFFB) ||
           in(c, 0xE0000, 0xE007F) || c >= 0xF0000;
}

bool combining(char32_t c) {
    return in(c, 0x300, 0x36F) || in(c, 0x483, 0x489) || in(c, 0x591, 0x5BD) ||
           in(c, 0x610, 0x61A) || in(c, 0x64B, 0x65F) || c == 0x670 || in(c, 0x6D6, 0x6DC) ||
           in(c, 0x6DF, 0x6E4) || in(c, 0x900, 0x903) || in(c, 0x93A, 0x94F) ||
           in(c, 0x1AB0, 0x1AFF) || in(c, 0x1DC0, 0x1DFF) || in(c, 0x20D0, 0x20FF) ||
           in(c, 0x302A, 0x302F) || in(c, 0x3099, 0x309A) || in(c, 0xFE20, 0xFE2F);
}

// Code points after which valid_label lets the joiners U+200C and U+200D stand.
bool virama(char32_t c) {
    switch (c) {
    case 0x94D:
    case 0x9CD:
    case 0xA4D:
    case 0xACD:
    case 0xB4D:
    case 0xBCD:
    case 0xC4D:
    case 0xCCD:
    case 0xD4D:
    case 0xDCA:
    case 0xE3A:
    case 0x1039:
    case 0x17D2:
        return true;
    default:
        return false;
    }
}

bool right_to_left(char32_t c) {
    // Must come before the ranges: 0x6F0 to 0x6F9 lies inside 0x6E5 to 0x6FF below and would
    // otherwise count as right-to-left letters.
    if (in(c, 0x660, 0x669) || in(c, 0x6F0, 0x6F9))
        return false; // Arabic digits
    return in(c, 0x5BE, 0x5FF) || in(c, 0x600, 0x64A) || in(c, 0x66D, 0x6D5) ||
           in(c, 0x6E5, 0x6FF) || in(c, 0x700, 0x8FF) || in(c, 0xFB1D, 0xFDFF) ||
           in(c, 0xFE70, 0xFEFF) || in(c, 0x10800, 0x10FFF) || in(c, 0x1E800, 0x1EFFF);
}

// Only ever sets ok to false, so the caller must start it as true. On failure the returned text
// stops at the refused code point.
std::u32string map_domain(const std::u32string& input, bool& ok) {
    std::u32string out;
    for (char32_t c : input) {
        if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
            out.push_back('.');
            continue;
        }
        // Full-width forms shift down to ASCII and then take the ASCII path: U+FF21 becomes 'A'
        // (0x41) and is lowered to 'a'.
        if (in(c, 0xFF01, 0xFF5E))
            c = c - 0xFF01 + 0x21;
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
            continue;
        }
        if (ignored(c))
            continue;
        if (disallowed(c)) {
            ok = false;
            return out;
        }
        // Lowering works on UTF-8 and may give more than one code point, hence the round trip and
        // the loop.
        std::string one;
        append_utf8(one, c);
        for (char32_t m : decode_utf8(ipc::text::to_lower(one)))
            out.push_back(m);
    }
    return out;
}

// Starts with one label, so empty input gives one empty label and a trailing dot gives an empty
// last label. Joining the labels with dots restores the same shape.
std::vector<std::u32string> split_labels(const std::u32string& s) {
    std::vector<std::u32string> labels(1);
    for (char32_t c : s) {
        if (c == '.')
            labels.emplace_back();
        else
            labels.back().push_back(c);
    }
    return labels;
}

bool starts_xn(const std::u32string& label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

// The validity criteria that decide a verdict, for one label in its Unicode form.
bool valid_label(const std::u32string& label, bool from_punycode) {
    // Empty labels pass, which keeps a trailing dot valid; domain_to_ascii refuses a wholly empty
    // result itself.
    if (label.empty())
        return true;
    // domain_to_ascii decodes labels with this prefix first, so this catches a decoded label that
    // starts with the prefix again.
    if (starts_xn(label))
        return false;
    if (combining(label[0]))
        return false;
    for (std::size_t i = 0; i < label.size(); ++i) {
        char32_t c = label[i];
        // A decoded Punycode label has not been through map_domain, so anything the mapping would
        // have changed, removed or refused must be refused here.
        if (c == '.' || (c >= 'A' && c <= 'Z') || ignored(c) || disallowed(c))
            return false;
        if ((c == 0x200C || c == 0x200D) && (i == 0 || !virama(label[i - 1])))
            return false;
        if (from_punycode && c >= 0x80) {
            std::string one;
            append_utf8(one, c);
            if (ipc::text::to_lower(one) != one)
                return false; // a mapped code point cannot stand in a label
        }
    }
    return true;
}

// The bidi rule, in its plain form: a right-to-left label holds no left-to-right letters and
// ends in a right-to-left character or a digit; in a domain with such a label, a
// left-to-right label starts with a letter and holds no right-to-left character.
bool bidi_ok(const std::vector<std::u32string>& labels) {
    bool any_rtl = false;
    for (const auto& l : labels)
        for (char32_t c : l)
            any_rtl = any_rtl || right_to_left(c);
    // Without a right-to-left character in any label, the whole domain is exempt from the rule.
    if (!any_rtl)
        return true;
    for (const auto& l : labels) {
        if (l.empty())
            continue;
        std::size_t end = l.size();
        // Trailing marks are skipped so that the ending is judged by the character they sit on.
        while (end > 0 && combining(l[end - 1]))
            --end;
        if (end == 0)
            return false;
        char32_t last = l[end - 1];
        bool digit =
            (last >= '0' && last <= '9') || in(last, 0x660, 0x669) || in(last, 0x6F0, 0x6F9);
        if (right_to_left(l[0])) {
            // is_alpha takes a char, so code points from 0x80 are replaced by 0 first. A plain
            // cast would cut U+0561 down to 0x61 and take it for the letter 'a'.
            for (char32_t c : l)
                if (is_alpha(static_cast<char>(c < 0x80 ? c : 0)) ||
                    (c >= 0x80 && !right_to_left(c) && !combining(c) && !in(c, 0x660, 0x669) &&
                     !in(c, 0x6F0, 0x6F9)))
                    return false;
            if (!right_to_left(last) && !digit)
                return false;
        } else {
            // A leading digit is refused here, so "1a" is valid alone but not beside a Hebrew
            // label.
            bool letter_first = (l[0] < 0x80 && is_alpha(static_cast<char>(l[0]))) ||
                                (l[0] >= 0x80 && !combining(l[0]));
            if (!letter_first)
                return false;
            for (char32_t c : l)
                if (right_to_left(c) || in(c, 0x660, 0x669))
                    return false;
            bool ends_ok = (last < 0x80 && (is_alpha(static_cast<char>(last)) ||
                                            is_digit(static_cast<char>(last)))) ||
                           (last >= 0x80 && !combining(last));
            if (!ends_ok)
                return false;
        }
    }
    return true;
}

} // namespace

// ---- Punycode (RFC 3492) ----

namespace {
constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
constexpr std::uint32_t initial_bias = 72, initial_n = 128;

// Gives the bias for the next number from the delta just coded. The first delta is damped much
// harder than later ones; each division by 35 while delta is above 455 adds 36 to the result.
// Encoder and decoder must call it with the same values or their digits part ways.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

char digit_char(std::uint32_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26);
}
} // namespace

// Appends to out the ASCII characters, a '-' if there were any, and then one variable-length
// number per other code point, in rising code point order. U+00FC alone has delta 252 - 128 = 124,
// which is written as digits 19, 3 and 0, giving "tda".
bool punycode_encode(const std::u32string& input, std::string& out) {
    std::uint32_t n = initial_n, delta = 0, bias = initial_bias;
    std::size_t basic = 0;
    for (char32_t c : input)
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++basic;
        }
    std::size_t h = basic;
    if (basic > 0)
        out += '-';
    while (h < input.size()) {
        std::uint32_t m = UINT32_MAX;
        // Finds the smallest code point not yet written. There is one, since h is still below the
        // input size.
        for (char32_t c : input)
            if (c >= n && c < m)
                m = c;
        // Tested by division before the multiplication below, so that delta cannot wrap around.
        if ((m - n) > (UINT32_MAX - delta) / (h + 1))
            return false;
        delta += (m - n) * static_cast<std::uint32_t>(h + 1);
        n = m;
        for (char32_t c : input) {
            // Each smaller code point is one more insertion position to step over; reaching zero
            // means the counter wrapped.
            if (c < n && ++delta == 0)
                return false;
            if (c == n) {
                std::uint32_t q = delta;
                // A digit below the threshold t ends the number, so no separator is needed. t
                // follows the bias and stays between 1 and 26.
                for (std::uint32_t k = base;; k += base) {
                    std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                    if (q < t)
                        break;
                    out += digit_char(t + (q - t) % (base - t));
                    q = (q - t) / (base - t);
                }
                out += digit_char(q);
                bias = adapt(delta, static_cast<std::uint32_t>(h + 1), h == basic);
                delta = 0;
                ++h;
            }
        }
        ++delta;
        ++n;
    }
    return true;
}

// Reverses punycode_encode. out must be empty on entry, because its size serves as the count of
// code points decoded so far.
bool punycode_decode(std::string_view input, std::u32string& out) {
    std::uint32_t n = initial_n, i = 0, bias = initial_bias;
    // The last '-' is the separator, so earlier ones belong to the ASCII part.
    auto dash = input.rfind('-');
    std::size_t p = 0;
    if (dash != std::string_view::npos) {
        for (std::size_t k = 0; k < dash; ++k) {
            if (static_cast<unsigned char>(input[k]) >= 0x80)
                return false;
            out.push_back(static_cast<unsigned char>(input[k]));
        }
        p = dash + 1;
    }
    while (p < input.size()) {
        std::uint32_t old = i, w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (p >= input.size())
                return false;
            char c = input[p++];
            std::uint32_t digit;
            if (c >= 'a' && c <= 'z')
                digit = c - 'a';
            else if (c >= 'A' && c <= 'Z')
                digit = c - 'A';
            else if (c >= '0' && c <= '9')
                digit = c - '0' + 26;
            else
                return false;
            if (digit > (UINT32_MAX - i) / w)
                return false;
            i += digit * w;
            std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
            if (digit < t)
                break;
            if (w > UINT32_MAX / (base - t))
                return false;
            w *= base - t;
        }
        auto count = static_cast<std::uint32_t>(out.size() + 1);
        // i is at least 1 after an insertion, so old is 0 only for the first number.
        bias = adapt(i - old, count, old == 0);
        if (i / count > 0x10FFFF - n)
            return false;
        // i carries both the step in code point and the position. For "tda" i is 124 and count is
        // 1, so n becomes 252 and the position 0.
        n += i / count;
        i %= count;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return false;
        out.insert(out.begin() + i, n);
        ++i;
    }
    return true;
}

// Writes the ASCII form to ascii, which holds a usable result only when true is returned. Plain
// ASCII domains without an "xn--" label skip the mapping and label checks and are only lowered.
bool domain_to_ascii(std::string_view domain, std::string& ascii) {
    auto points = decode_utf8(domain);
    bool all_ascii = true;
    for (char32_t c : points)
        all_ascii = all_ascii && c < 0x80;
    auto lowered = ipc::text::ascii_lower(domain);
    bool has_xn = false;
    for (auto label : split_dots(lowered))
        has_xn = has_xn || label.starts_with("xn--");
    if (all_ascii && !has_xn) {
        ascii = lowered;
    } else {
        bool ok = true;
        auto mapped = map_domain(points, ok);
        if (!ok)
            return false;
        auto labels = split_labels(mapped);
        std::vector<std::u32string> unicode_labels;
        ascii.clear();
        for (std::size_t li = 0; li < labels.size(); ++li) {
            const auto& label = labels[li];
            if (li > 0)
                ascii += '.';
            if (starts_xn(label)) {
                std::string rest;
                // Punycode is pure ASCII, so any other code point after the prefix makes the label
                // invalid.
                for (std::size_t k = 4; k < label.size(); ++k) {
                    if (label[k] >= 0x80)
                        return false;
                    rest += static_cast<char>(label[k]);
                }
                std::u32string decoded;
                if (!punycode_decode(rest, decoded) || decoded.empty())
                    return false;
                bool decoded_ascii = true;
                for (char32_t c : decoded)
                    decoded_ascii = decoded_ascii && c < 0x80;
                // A label that decodes to ASCII alone had no need of Punycode and is refused:
                // "xn--abc-" gives just "abc".
                if (decoded_ascii || !valid_label(decoded, true))
                    return false;
                // The decoded form is kept for bidi_ok, since the ASCII spelling hides
                // right-to-left characters. The output keeps the label's mapped spelling and is
                // not encoded again.
                unicode_labels.push_back(decoded);
                for (char32_t c : label)
                    ascii += static_cast<char>(c);
                continue;
            }
            if (!valid_label(label, false))
                return false;
            unicode_labels.push_back(label);
            bool label_ascii = true;
            for (char32_t c : label)
                label_ascii = label_ascii && c < 0x80;
            if (label_ascii) {
                for (char32_t c : label)
                    ascii += static_cast<char>(c);
            } else {
                std::string encoded;
                if (!punycode_encode(label, encoded))
                    return false;
                ascii += "xn--" + encoded;
            }
        }
        if (!bidi_ok(unicode_labels))
            return false;
    }
    // Reached for an empty domain and also when the mapping removed everything, as with a lone
    // soft hyphen.
    if (ascii.empty())
        return false;
    // Runs on the final text because mapping can create delimiters: U+FF0F turns into '/' and is
    // refused only here.
    for (char c : ascii)
        if (forbidden_domain(static_cast<unsigned char>(c)))
            return false;
    return true;
}

namespace {

bool parse_host(std::string_view host, bool special) {
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']')
            return false;
        return parse_ipv6(host.substr(1, host.size() - 2));
    }
    // Other schemes keep the host as it is: no percent-decoding, no domain mapping and no IPv4
    // check.
    if (!special) {
        for (char c : host)
            if (forbidden_host(static_cast<unsigned char>(c)))
                return false;
        return true;
    }
    std::string decoded;
    for (std::size_t i = 0; i < host.size(); ++i) {
        // Both hex digits must be present; an incomplete escape is copied as it stands, and its
        // '%' then fails in domain_to_ascii.
        if (host[i] == '%' && i + 2 < host.size() + 0 && is_hex(host[i + 1]) &&
            is_hex(host[i + 2])) {
            decoded += static_cast<char>(hex_value(host[i + 1]) * 16 + hex_value(host[i + 2]));
            i += 2;
        } else {
            decoded += host[i];
        }
    }
    std::string ascii;
    if (!domain_to_ascii(decoded, ascii))
        return false;
    // Checked after the mapping, so numbers written with escapes or full-width digits are
    // recognised too. "0x7f.1" passes as 127 and 1.
    if (ends_in_number(ascii))
        return parse_ipv4(ascii);
    return true;
}

bool valid_port(std::string_view port) {
    std::uint64_t value = 0;
    for (char c : port) {
        if (!is_digit(c))
            return false;
        value = value * 10 + (c - '0');
        if (value > 65535)
            return false;
    }
    return true;
}

// Authority: userinfo, host and port. Sets has_host; false when it does not parse.
bool parse_authority(std::string_view authority, bool special, bool& has_host) {
    // The last '@' ends the userinfo, so earlier ones belong to it. Userinfo with nothing after it
    // is refused.
    auto at = authority.rfind('@');
    std::string_view host_port = authority;
    if (at != std::string_view::npos) {
        host_port = authority.substr(at + 1);
        if (host_port.empty())
            return false;
    }
    // Colons inside brackets belong to an IPv6 address. The first one outside starts the port, so
    // "a:b:1" fails on the port "b:1".
    bool brackets = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < host_port.size(); ++i) {
        char c = host_port[i];
        if (c == '[')
            brackets = true;
        else if (c == ']')
            brackets = false;
        else if (c == ':' && !brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host = host_port.substr(0, colon);
    if (colon != std::string_view::npos) {
        if (host.empty())
            return false;
        if (!valid_port(host_port.substr(colon + 1)))
            return false;
    }
    if (host.empty()) {
        has_host = false;
        return !special;
    }
    if (!parse_host(host, special))
        return false;
    has_host = true;
    return true;
}

} // namespace

// Returns the verdict as constructed when there is no valid scheme, so a relative reference does
// not get any further.
UrlVerdict url_verdict(std::string_view raw) {
    UrlVerdict verdict;
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!raw.empty() && c0_or_space(raw.front()))
        raw.remove_prefix(1);
    while (!raw.empty() && c0_or_space(raw.back()))
        raw.remove_suffix(1);
    std::string s;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r')
            s += c;

    if (s.empty() || !is_alpha(s[0]))
        return verdict;
    std::size_t i = 1;
    while (i < s.size() &&
           (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
        ++i;
    if (i == s.size() || s[i] != ':')
        return verdict;
    verdict.scheme = ipc::text::ascii_lower(std::string_view(s).substr(0, i));
    std::string_view rest = std::string_view(s).substr(i + 1);
    const auto& scheme = verdict.scheme;
    bool special = scheme == "http" || scheme == "https" || scheme == "ftp";
    if (!special && scheme != "ftps") {
        verdict.parses = true; // not judged further: the server takes no other scheme
        return verdict;
    }
    if (special) {
        // Any number of slashes or backslashes may follow a special scheme, even none, so "http:h"
        // and "http:\\h" both name the host h.
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
            rest.remove_prefix(1);
        auto end = rest.find_first_of("/\\?#");
        verdict.parses = parse_authority(rest.substr(0, end), true, verdict.has_host);
        return verdict;
    }
    if (!rest.starts_with("//")) {
        verdict.parses = true; // a path only: no host
        return verdict;
    }
    rest.remove_prefix(2);
    // Unlike the special schemes, a backslash does not end the authority here; it stays in the
    // host, where forbidden_host refuses it.
    auto end = rest.find_first_of("/?#");
    verdict.parses = parse_authority(rest.substr(0, end), false, verdict.has_host);
    // With special false, parse_authority fails without writing has_host, so it is set here.
    if (!verdict.parses)
        verdict.has_host = false;
    return verdict;
}

} // namespace mcp
