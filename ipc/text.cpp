#include "ipc/text.hpp"

#include "ipc/unicode.hpp"

namespace ipc::text {

namespace {

using unicode::decode_utf8;

constexpr bool is_ascii_white_space(unsigned char b) {
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
}

constexpr char ascii_lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

constexpr char ascii_upper_char(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// A white-space character starting at s[at], or 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x80)
        return is_ascii_white_space(b) ? 1 : 0;
    const auto d = decode_utf8(s, at);
    return d.ok && is_white_space(d.code) ? d.size : 0;
}

// A white-space character ending at s[end - 1], or 0 when there is none.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80)
        return is_ascii_white_space(b) ? 1 : 0;
    for (std::size_t k = 2; k <= 4 && k <= end; ++k) {
        if ((static_cast<unsigned char>(s[end - k]) & 0xC0) == 0x80)
            continue;
        const auto d = decode_utf8(s, end - k);
        return d.ok && d.size == k && is_white_space(d.code) ? k : 0;
    }
    return 0;
}

void append_hex_escape(std::string& out, char32_t c) {
    static constexpr char digits[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = digits[c & 0xF];
        c >>= 4;
    } while (c != 0);
    out += "\\u{";
    while (n > 0)
        out += buf[--n];
    out += '}';
}

// ASCII characters of the Cased and Case_Ignorable properties, for the sigma context.
constexpr bool ascii_cased(unsigned char b) {
    return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}
constexpr bool ascii_case_ignorable(unsigned char b) {
    return b == '\'' || b == '.' || b == ':' || b == '^' || b == '`';
}

// Whether the first character from s[at] on that is not case-ignorable is cased. Characters
// that are both (U+0345, modifier letters) are skipped, as common lower-casing does.
bool cased_follows(std::string_view s, std::size_t at) {
    while (at < s.size()) {
        const auto b = static_cast<unsigned char>(s[at]);
        if (b < 0x80) {
            if (!ascii_case_ignorable(b))
                return ascii_cased(b);
            ++at;
            continue;
        }
        const auto d = decode_utf8(s, at);
        if (!d.ok)
            return false;
        if (!unicode::is_case_ignorable(d.code))
            return unicode::is_cased(d.code);
        at += d.size;
    }
    return false;
}

} // namespace

bool is_white_space(char32_t c) {
    if (c < 0x80)
        return is_ascii_white_space(static_cast<unsigned char>(c));
    switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto n = white_space_at(s, i);
        if (n == 0)
            break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const auto n = white_space_before(s, end);
        if (n == 0)
            break;
        end -= n;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

std::vector<std::string_view> split_white_space(std::string_view s) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0, start = 0;
    while (i < s.size()) {
        if (const auto n = white_space_at(s, i); n != 0) {
            if (i > start)
                pieces.push_back(s.substr(start, i - start));
            i += n;
            start = i;
        } else if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        } else {
            i += decode_utf8(s, i).size;
        }
    }
    if (i > start)
        pieces.push_back(s.substr(start, i - start));
    return pieces;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = ascii_lower_char(c);
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = ascii_upper_char(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i]))
            return false;
    return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (b < 0x20 || b == 0x7F)
                    append_hex_escape(out, b);
                else
                    out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        const auto d = decode_utf8(s, i);
        if (!d.ok)
            unicode::append_utf8(out, 0xFFFD); // keeps the message valid UTF-8
        else if (unicode::is_escaped_category(d.code) || unicode::is_grapheme_extend(d.code))
            append_hex_escape(out, d.code);
        else
            out.append(s.substr(i, d.size));
        i += d.size;
    }
    out += '"';
    return out;
}

std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Whether the last character before that is not case-ignorable is cased.
    bool after_cased = false;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += ascii_lower_char(static_cast<char>(b));
            if (!ascii_case_ignorable(b))
                after_cased = ascii_cased(b);
            ++i;
            continue;
        }
        const auto d = decode_utf8(s, i);
        if (!d.ok) {
            out.append(s.substr(i, d.size));
            after_cased = false;
        } else if (d.code == 0x03A3) {
            const bool final = after_cased && !cased_follows(s, i + d.size);
            unicode::append_utf8(out, final ? 0x03C2 : 0x03C3);
            after_cased = true;
        } else {
            const auto low = unicode::lower(d.code);
            if (low.size == 1 && low.code[0] == d.code)
                out.append(s.substr(i, d.size));
            else
                for (std::uint8_t k = 0; k < low.size; ++k)
                    unicode::append_utf8(out, low.code[k]);
            if (!unicode::is_case_ignorable(d.code))
                after_cased = unicode::is_cased(d.code);
        }
        i += d.size;
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto d = decode_utf8(s, i);
        if (!d.ok)
            return false;
        i += d.size;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    if (is_valid_utf8(s))
        return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out += s[i++];
            continue;
        }
        const auto d = decode_utf8(s, i);
        if (d.ok)
            out.append(s.substr(i, d.size));
        else
            unicode::append_utf8(out, 0xFFFD);
        i += d.size;
    }
    return out;
}

} // namespace ipc::text
