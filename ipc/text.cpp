/*
 * Scans UTF-8 text for trimming, word splitting, case conversion, quoting and repair. The loops
 * share one pattern: bytes below 0x80 are handled directly, and anything else goes through
 * decode_utf8, whose size tells how far to move on, even over broken bytes. They therefore depend
 * on that size never being zero. Trimming and splitting return views into the argument, while the
 * converting functions build new strings. Going backwards needs its own decoder, which trim_end
 * and the final-sigma test use.
 */
#include "ipc/text.hpp"

#include "ipc/unicode.hpp"

namespace ipc::text {

namespace {

using unicode::decode_utf8;

constexpr bool is_ascii_white_space(unsigned char b) {
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
}

constexpr char ascii_lower_char(char c) {
    // The subtraction wraps around in unsigned char, so one comparison tests both ends of the
    // range: A gives 0, Z gives 25, and @ gives 255 and is left alone.
    return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}

constexpr char ascii_upper_char(char c) {
    return static_cast<char>(c - (static_cast<unsigned char>(c - 'a') < 26 ? 32 : 0));
}

// In place over [p, p + n). The bounds are locals: a store through a char may alias a string's
// own members, which would otherwise be read again at every step.
void lower_bytes(char* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        p[k] = ascii_lower_char(p[k]);
}

void upper_bytes(char* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        p[k] = ascii_upper_char(p[k]);
}

// A white-space character starting at s[at], or 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t at) {
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x80)
        return is_ascii_white_space(b) ? 1 : 0;
    const auto d = decode_utf8(s, at);
    // A broken sequence counts as not being white space, which is what stops trimming at invalid
    // bytes.
    return d.ok && is_white_space(d.code) ? d.size : 0;
}

// The character that ends at s[end - 1] (end > 0); ok is false when the bytes there do not
// end a well-formed sequence.
unicode::Decoded decode_utf8_before(std::string_view s, std::size_t end) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80)
        return {b, 1, true};
    // Steps back over continuation bytes to a possible lead byte, at most four bytes in all and
    // never past the start of s.
    for (std::size_t k = 2; k <= 4 && k <= end; ++k) {
        if ((static_cast<unsigned char>(s[end - k]) & 0xC0) == 0x80)
            continue;
        const auto d = decode_utf8(s, end - k);
        // The sequence has to end exactly at end. For the bytes C3 A9 80, the lead is found at k =
        // 3 but decodes to size 2, so the stray 80 is reported as broken and not as part of the
        // character before it.
        if (d.ok && d.size == k)
            return d;
        break;
    }
    return {0xFFFD, 1, false};
}

// A white-space character ending at s[end - 1], or 0 when there is none.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80)
        return is_ascii_white_space(b) ? 1 : 0;
    const auto d = decode_utf8_before(s, end);
    return d.ok && is_white_space(d.code) ? d.size : 0;
}

void append_hex_escape(std::string& out, char32_t c) {
    static constexpr char digits[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    // Digits come out lowest first and are then written in reverse: 0x1b is stored as b, 1 and
    // shown as 1b. The body runs at least once, so zero still gives a digit, and eight places hold
    // any 32-bit value.
    do {
        buf[n++] = digits[c & 0xF];
        c >>= 4;
    } while (c != 0);
    out += "\\u{";
    while (n > 0)
        out += buf[--n];
    out += '}';
}

// ASCII characters of the Cased and Case_Ignorable properties.
constexpr bool ascii_cased(unsigned char b) {
    // Setting bit 0x20 folds upper case onto lower case, so one range test covers both.
    return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}
constexpr bool ascii_case_ignorable(unsigned char b) {
    return b == '\'' || b == '.' || b == ':' || b == '^' || b == '`';
}

// For the final-sigma context: whether a character is cased, is case-ignorable (which counts
// first: U+0345 and the modifier letters are both, and are skipped as common lower-casing
// does), or ends the search (neither, or a broken sequence).
enum class CaseKind { cased, ignorable, other };

CaseKind case_kind(const unicode::Decoded& d) {
    if (!d.ok)
        return CaseKind::other;
    if (d.code < 0x80) {
        const auto b = static_cast<unsigned char>(d.code);
        return ascii_case_ignorable(b) ? CaseKind::ignorable
               : ascii_cased(b)        ? CaseKind::cased
                                       : CaseKind::other;
    }
    return unicode::is_case_ignorable(d.code) ? CaseKind::ignorable
           : unicode::is_cased(d.code)        ? CaseKind::cased
                                              : CaseKind::other;
}

// A capital sigma at s[at, end) is final when a cased character comes before it and none
// after it, case-ignorable characters skipped on both sides.
bool is_final_sigma(std::string_view s, std::size_t at, std::size_t end) {
    // Stays as it is when the sigma opens the text, which makes that sigma not final.
    auto before = CaseKind::other;
    for (std::size_t i = at; i > 0;) {
        const auto d = decode_utf8_before(s, i);
        before = case_kind(d);
        if (before != CaseKind::ignorable)
            break;
        i -= d.size;
    }
    if (before != CaseKind::cased)
        return false;
    for (std::size_t i = end; i < s.size();) {
        const auto d = decode_utf8(s, i);
        const auto after = case_kind(d);
        // The first character that is not ignorable decides. In AΣ.B the full stop is skipped and
        // B is cased, so the sigma is not final; in AΣ. the search runs off the end and it is.
        if (after != CaseKind::ignorable)
            return after != CaseKind::cased;
        i += d.size;
    }
    return true;
}

std::size_t ascii_run(std::string_view s, std::size_t at) {
    while (at < s.size() && static_cast<unsigned char>(s[at]) < 0x80)
        ++at;
    return at;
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

// The result points into s, so the underlying text must outlive it. The same holds for the other
// functions here that return views.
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
        // Removes the whole character at once: U+3000 takes three bytes, and dropping fewer would
        // leave a broken sequence behind.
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
            // start sits just after the last white space, so i equals start at the head of the
            // text or within a run, and no empty piece is stored.
            if (i > start)
                pieces.push_back(s.substr(start, i - start));
            i += n;
            start = i;
        } else if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        } else {
            // Broken bytes are no separator and stay inside the current piece.
            i += decode_utf8(s, i).size;
        }
    }
    if (i > start)
        pieces.push_back(s.substr(start, i - start));
    return pieces;
}

std::string_view next_word(std::string_view& rest) {
    const std::size_t n = rest.size();
    std::size_t i = 0;
    while (i < n) {
        const auto w = white_space_at(rest, i);
        if (w == 0)
            break;
        i += w;
    }
    const std::size_t start = i;
    while (i < n) {
        const auto b = static_cast<unsigned char>(rest[i]);
        if (b < 0x80) {
            if (is_ascii_white_space(b))
                break;
            ++i;
            continue;
        }
        const auto d = decode_utf8(rest, i);
        if (d.ok && is_white_space(d.code))
            break;
        i += d.size;
    }
    const auto word = rest.substr(start, i - start);
    // The white space that ended the word stays in rest and is skipped by the next call: "  ab c"
    // yields ab and leaves " c". With only white space left, rest becomes empty and so does the
    // word, which is the caller's sign to stop.
    rest.remove_prefix(i);
    return word;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    lower_bytes(out.data(), out.size());
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    upper_bytes(out.data(), out.size());
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Also keeps the index into b within bounds below. Bytes from 0x80 up must match exactly.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i]))
            return false;
    return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
    // The length test comes first because substr would quietly shorten the range for a text
    // smaller than the prefix.
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    // Characters shown as they are go out in runs.
    std::size_t plain = 0, i = 0;
    // Captures by reference and so appends what lies between plain and i at the time of the call.
    // It must run before i moves past the character being escaped, and plain must then be set
    // behind that character.
    auto flush = [&] { out.append(s.substr(plain, i - plain)); };
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // 0x7F is left out, so that DEL reaches the hex escape below.
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            ++i;
            continue;
        }
        if (b < 0x80) {
            flush();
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
                append_hex_escape(out, b);
            }
            plain = ++i;
            continue;
        }
        const auto d = decode_utf8(s, i);
        // A character that can be shown only moves i; plain stays put and the run grows across it.
        if (d.ok && !unicode::is_quote_escaped(d.code)) {
            i += d.size;
            continue;
        }
        flush();
        if (d.ok)
            append_hex_escape(out, d.code);
        else
            unicode::append_utf8(out, 0xFFFD); // keeps the message valid UTF-8
        plain = i += d.size;
    }
    flush();
    out += '"';
    return out;
}

std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (const auto end = ascii_run(s, i); end != i) {
            // An offset and not a pointer, since append may move the buffer.
            const auto from = out.size();
            out.append(s.substr(i, end - i));
            lower_bytes(out.data() + from, end - i);
            i = end;
            continue;
        }
        const auto d = decode_utf8(s, i);
        if (!d.ok) {
            out.append(s.substr(i, d.size));
        } else if (d.code == 0x03A3) {
            // The context is read from the source s, not from out, whose characters have already
            // been lower-cased.
            unicode::append_utf8(out, is_final_sigma(s, i, i + d.size) ? 0x03C2 : 0x03C3);
        } else {
            const auto low = unicode::lower(d.code);
            // An unchanged character is copied as its source bytes. Otherwise the mapping may hold
            // several code points, as for U+0130, which becomes i and U+0307, so the result can be
            // longer than the input.
            if (low.size == 1 && low.code[0] == d.code)
                out.append(s.substr(i, d.size));
            else
                for (std::uint8_t k = 0; k < low.size; ++k)
                    unicode::append_utf8(out, low.code[k]);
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
    // Valid text takes one checking pass and a plain copy; the rebuild below runs only when
    // something is broken.
    if (is_valid_utf8(s))
        return std::string(s);
    std::string out;
    // Just a starting size: U+FFFD takes three bytes and may stand in for a single one, so many
    // broken bytes can still make the string grow.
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
