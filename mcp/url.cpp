/*
 * Decides whether an address parses as a URL and has a host, without building the parsed form.
 * url_verdict cleans the input, reads the scheme and cuts out the authority; parse_authority
 * splits that into userinfo, host and port; parse_host then takes the IPv6, the opaque or the
 * domain path. Domains go through domain_to_ascii before the IPv4 test, because mapping can turn
 * other characters into digits and dots. The helpers keep no state between calls and mostly answer
 * yes or no, so numeric values are computed just for range checks.
 */
#include "mcp/url.hpp"

#include "ipc/idna.hpp"
#include "ipc/text.hpp"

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
// Requires a character that is_hex accepts. Setting bit 0x20 folds upper case to lower, so 'A' and
// 'a' both give 10.
int hex_value(char c) {
    if (is_digit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// The percent sign is not in this set, so an opaque host may contain one; forbidden_domain adds it
// for domains, along with the remaining control characters.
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

bool forbidden_domain(char32_t c) {
    return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 and IPv6 ----

// The value of one IPv4 part (saturated above 2^32); none when it is no number.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    int radix = 10;
    // The prefix is dropped before the digits are read, so a bare "0x" leaves nothing to read and
    // counts as 0. A lone "0" stays decimal.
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
        // The clamp keeps the next multiplication from overflowing however long the part is. 2^33
        // lies above the highest limit in parse_ipv4, 2^32, so a clamped part is still refused.
        if (value > (std::uint64_t{1} << 33))
            value = std::uint64_t{1} << 33;
    }
    return value;
}

// Gives at least one part: an empty string yields one empty part, and "a." yields "a" and an empty
// part. Callers rely on this when they use back(). The parts are views into the argument.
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
    // One trailing dot is ignored, so "1.2.3.4." is still treated as an IPv4 address.
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return ipv4_number(last).has_value();
}

bool parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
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
    // The last number fills all the bytes the earlier ones leave. Four numbers give 2^8, so the
    // last is at most 255; "0x7f.1" has two, giving 2^24; a single number may reach 4294967295.
    // The count is 1 to 4 here, which keeps the shift in range.
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    return numbers.back() < limit;
}

bool parse_ipv6(std::string_view s) {
    // Counts the 16-bit groups passed so far, up to 8. compress holds the count at the "::", or -1
    // while none was seen; the "::" itself takes one group.
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Reading past the end gives a zero character, which matches no colon, dot or digit, so the
    // look-ahead needs no bounds checks.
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
        if (s[p] == ':') {
            // A second "::" would make the number of omitted groups ambiguous.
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
            // The digits just read as hex were the first decimal number of an embedded IPv4
            // address, so they are read again. That address fills two groups, hence at most 6 may
            // come before it.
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
                // Two decimal numbers make one 16-bit group. The loop runs to the end of the text,
                // so nothing may follow the IPv4 part.
                if (seen == 2 || seen == 4)
                    ++piece;
            }
            return seen == 4 && (compress != -1 || piece == 8);
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end is refused, while "1::" goes on to the "::" branch.
            if (p >= s.size())
                return false;
        } else if (p < s.size()) {
            return false;
        }
        ++piece;
    }
    return compress != -1 || piece == 8;
}

} // namespace

bool domain_to_ascii(std::string_view domain, std::string& ascii) {
    // ASCII without an xn-- label: lower-casing is the whole of it.
    bool plain = true;
    for (std::size_t i = 0; i < domain.size() && plain; ++i) {
        const auto c = static_cast<unsigned char>(domain[i]);
        // Looks for "xn--" in either case at the start of a label. Such a label needs the full
        // conversion because its Punycode has to be validated; the length test guards the three
        // characters read ahead.
        plain = c < 0x80 &&
                !((i == 0 || domain[i - 1] == '.') && i + 4 <= domain.size() && (c | 0x20) == 'x' &&
                  (domain[i + 1] | 0x20) == 'n' && domain[i + 2] == '-' && domain[i + 3] == '-');
    }
    if (plain) {
        ascii = ipc::text::ascii_lower(domain);
    } else {
        auto converted = ipc::idna::to_ascii(domain);
        if (!converted)
            return false;
        ascii = std::move(*converted);
    }
    if (ascii.empty())
        return false;
    // Checked after conversion, since mapping can produce forbidden characters: U+2100 becomes
    // "a/c". On failure `ascii` may already be filled, so use it only when the result is true.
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
    // An opaque host is neither percent-decoded nor converted, and bytes above 0x7F pass.
    if (!special) {
        for (char c : host)
            if (forbidden_host(static_cast<unsigned char>(c)))
                return false;
        return true;
    }
    std::string decoded;
    for (std::size_t i = 0; i < host.size(); ++i) {
        // "ex%41mple" becomes "exAmple". A malformed escape is copied as it stands, and its
        // percent sign then makes domain_to_ascii fail.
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
    // fails for every scheme.
    auto at = authority.rfind('@');
    std::string_view host_port = authority;
    if (at != std::string_view::npos) {
        host_port = authority.substr(at + 1);
        if (host_port.empty())
            return false;
    }
    // Colons inside brackets belong to an IPv6 address: in "[::1]:80" only the last one starts the
    // port.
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
    // An empty authority is an error for special schemes; for ftps it parses but leaves the
    // address without a host.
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

UrlVerdict url_verdict(std::string_view raw) {
    UrlVerdict verdict;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and get trimmed
    // as if they were spaces.
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!raw.empty() && c0_or_space(raw.front()))
        raw.remove_prefix(1);
    while (!raw.empty() && c0_or_space(raw.back()))
        raw.remove_suffix(1);
    std::string s;
    // Tabs and line breaks vanish anywhere in the address, even inside the host or scheme.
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
    // ftps is not special, so it takes the stricter path below: exactly "//" introduces its host,
    // and a backslash does not act as a slash.
    bool special = scheme == "http" || scheme == "https" || scheme == "ftp";
    if (!special && scheme != "ftps") {
        verdict.parses = true; // not judged further: the server takes no other scheme
        return verdict;
    }
    if (special) {
        // Any number of slashes or backslashes may follow the colon, including none, so
        // "http:host/x" has the host "host".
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
    auto end = rest.find_first_of("/?#");
    verdict.parses = parse_authority(rest.substr(0, end), false, verdict.has_host);
    if (!verdict.parses)
        verdict.has_host = false;
    return verdict;
}

} // namespace mcp
