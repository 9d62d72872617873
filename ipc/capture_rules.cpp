#include "ipc/capture_rules.hpp"

#include "ipc/text.hpp"

#include <algorithm>
#include <experimental/simd>

namespace ipc {

namespace {

constexpr std::string_view scheme_mark = "://";

// What follows the first "://", or all of `s` when it has none.
std::string_view after_scheme(std::string_view s) {
    const auto at = s.find(scheme_mark);
    return at == std::string_view::npos ? s : s.substr(at + scheme_mark.size());
}

std::size_t index(SkipReason reason) {
    return static_cast<std::size_t>(reason);
}

constexpr char lower_char(char c) {
    return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}

// `a` equal to the ASCII lower-casing of `b`.
bool equals_lowered(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != lower_char(b[i]))
            return false;
    return true;
}

// Where `piece` first occurs in `s`, ASCII case ignored; npos when nowhere.
std::size_t ifind(std::string_view s, std::string_view piece) {
    if (piece.empty())
        return 0;
    if (piece.size() > s.size())
        return std::string_view::npos;
    const char first = lower_char(piece[0]);
    const std::size_t last = s.size() - piece.size();
    for (std::size_t at = 0; at <= last; ++at)
        if (lower_char(s[at]) == first &&
            text::ascii_iequals(s.substr(at + 1, piece.size() - 1), piece.substr(1)))
            return at;
    return std::string_view::npos;
}

bool iends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           text::ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

// `subject` against a pattern whose `*` stand for any run, ASCII case ignored; the pieces
// between the stars are matched left to right and never share characters.
bool wildcard_matches(std::string_view subject, std::string_view pattern) {
    auto star = pattern.find('*');
    if (star == std::string_view::npos)
        return text::ascii_iequals(subject, pattern);
    const auto first = pattern.substr(0, star);
    if (!text::ascii_istarts_with(subject, first))
        return false;
    auto rest = subject.substr(first.size());
    pattern.remove_prefix(star + 1);
    while ((star = pattern.find('*')) != std::string_view::npos) {
        const auto piece = pattern.substr(0, star);
        const auto at = ifind(rest, piece);
        if (at == std::string_view::npos)
            return false;
        rest.remove_prefix(at + piece.size());
        pattern.remove_prefix(star + 1);
    }
    return iends_with(rest, pattern);
}

// One word of a file-type list against an extension: a word ending in `*` is a prefix.
bool type_word_takes(std::string_view word, std::string_view extension) {
    if (word.ends_with('*')) {
        word.remove_suffix(1);
        return text::ascii_istarts_with(extension, word);
    }
    return text::ascii_iequals(extension, word);
}

bool is_ascii_space(unsigned char b) {
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
}

namespace stdx = std::experimental;
using Bytes = stdx::native_simd<unsigned char>;

Bytes splat(unsigned char b) {
    return Bytes(b);
}

// The byte of the extension at some place, for comparing a list byte `b` as `(b | fold) ==
// byte` (ASCII letters of either case alike); `*` when the extension has no byte there that a
// word can hold (a word with `*` there is looked at anyway).
struct Lead {
    unsigned char byte = '*';
    unsigned char fold = 0;
};

Lead lead_of(std::string_view extension, std::size_t at) {
    if (at >= extension.size() || is_ascii_space(static_cast<unsigned char>(extension[at])))
        return {};
    const auto b = static_cast<unsigned char>(extension[at]);
    if (static_cast<unsigned char>((b | 0x20) - 'a') < 26)
        return {static_cast<unsigned char>(b | 0x20), 0x20};
    return {b, 0};
}

using SignedBytes = stdx::native_simd<signed char>;

SignedBytes signed_splat(unsigned char b) {
    return SignedBytes(static_cast<signed char>(b));
}

// file_type_taken for a list in plain ASCII; none when the list holds any other byte, whose
// white space only the character walk can judge. A decision is made for every download the
// browser reports, against some 300 words, so the words that could match are picked out a
// vector of bytes at a time: those after a byte up to the space (or any from U+0080 up) that
// begin with the extension's first byte (either case) or `*`, then go on with its second byte
// (either case), `*`, or again such a byte. Only those are compared.
std::optional<bool> ascii_types_taken(std::string_view types, std::string_view extension) {
    const std::size_t n = types.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(types.data());
    const auto* signed_bytes = reinterpret_cast<const signed char*>(types.data());
    // A word that starts at `at` judged exactly; a match in a word of plain ASCII stands
    // whatever else the list holds.
    const auto word_at = [&](std::size_t at) -> std::optional<bool> {
        if (is_ascii_space(bytes[at]) || (at > 0 && !is_ascii_space(bytes[at - 1])))
            return false;
        std::size_t end = at;
        for (; end < n && !is_ascii_space(bytes[end]); ++end)
            if (bytes[end] >= 0x80)
                return std::nullopt;
        return type_word_takes(types.substr(at, end - at), extension);
    };
    constexpr std::size_t width = SignedBytes::size();
    if (n < 2 * width + 2) {
        bool plain = true;
        for (std::size_t at = 0; at < n; ++at) {
            plain = plain && bytes[at] < 0x80;
            if (const auto taken = word_at(at); !taken || *taken)
                return taken;
        }
        return plain ? std::optional<bool>(false) : std::nullopt;
    }
    const Lead first = lead_of(extension, 0), second = lead_of(extension, 1);
    const auto first_byte = signed_splat(first.byte), first_fold = signed_splat(first.fold);
    const auto second_byte = signed_splat(second.byte), second_fold = signed_splat(second.fold);
    const auto star = signed_splat('*'), above_space = signed_splat(' ' + 1);
    auto seen = signed_splat(bytes[0]) | signed_splat(bytes[n - 1]);
    // Where a word that could match may start in the vector at `at` (which reads the byte
    // before it and the byte after it too).
    const auto candidates = [&](std::size_t at) {
        const SignedBytes before(signed_bytes + at - 1, stdx::element_aligned);
        const SignedBytes here(signed_bytes + at, stdx::element_aligned);
        const SignedBytes after(signed_bytes + at + 1, stdx::element_aligned);
        seen |= here;
        return before < above_space && ((here | first_fold) == first_byte || here == star) &&
               (after < above_space || after == star || (after | second_fold) == second_byte);
    };
    const auto judge = [&](const SignedBytes::mask_type& found,
                           std::size_t at) -> std::optional<bool> {
        for (auto k = stdx::find_first_set(found); k < static_cast<int>(width); ++k)
            if (found[k])
                if (const auto taken = word_at(at + static_cast<std::size_t>(k)); !taken || *taken)
                    return taken;
        return false;
    };
    if (const auto taken = word_at(0); !taken || *taken)
        return taken;
    // Two vectors a round; the last one, ending just before the final byte, may go over
    // words already judged.
    std::size_t at = 1;
    for (; at + 2 * width + 1 <= n; at += 2 * width) {
        const auto low = candidates(at), high = candidates(at + width);
        if (!stdx::any_of(low || high))
            continue;
        for (const auto& [found, from] : {std::pair{low, at}, std::pair{high, at + width}})
            if (stdx::any_of(found))
                if (const auto taken = judge(found, from); !taken || *taken)
                    return taken;
    }
    for (; at < n - 1; at += width) {
        const auto from = std::min(at, n - 1 - width);
        if (const auto found = candidates(from); stdx::any_of(found))
            if (const auto taken = judge(found, from); !taken || *taken)
                return taken;
    }
    if (const auto taken = word_at(n - 1); !taken || *taken)
        return taken;
    if (stdx::any_of(seen < signed_splat(0)))
        return std::nullopt;
    return false;
}

// The host part of an address as written (case kept): host_of without the lower-casing.
std::string_view host_view(std::string_view url) {
    auto rest = after_scheme(url);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#')
        ++end;
    rest = rest.substr(0, end);
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
        rest.remove_prefix(1);
        rest = rest.substr(0, rest.find(']'));
    } else {
        rest = rest.substr(0, rest.find(':'));
    }
    return rest;
}

// `host` against the host part `w` of a site pattern, through `same(host piece, w piece)`.
template <class Same>
bool host_part_hit(std::string_view host, std::string_view w, const Same& same) {
    if (w.size() >= 2 && w.starts_with("*.")) {
        const auto base = w.substr(2);
        return same(host, base) ||
               (host.size() > base.size() && same(host.substr(host.size() - base.size()), base) &&
                host[host.size() - base.size() - 1] == '.');
    }
    return !w.empty() && same(host, w);
}

// site_matches with the comparison given; the pattern is never copied.
template <class Same>
bool site_hit(std::string_view host, std::string_view word, const Same& same) {
    auto w = after_scheme(text::trim(word));
    return host_part_hit(host, w.substr(0, w.find('/')), same);
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return text::ascii_iequals(a, b);
}

// The host parts of the default excluded sites, found once.
const std::vector<std::string_view>& default_site_parts() {
    static const auto parts = [] {
        std::vector<std::string_view> out;
        for (auto word : text::split_white_space(default_excluded_sites)) {
            const auto w = after_scheme(text::trim(word));
            out.push_back(w.substr(0, w.find('/')));
        }
        return out;
    }();
    return parts;
}

// Where the plain part of a word starting at `at` stops: the first byte up to the space, from
// U+0080 up, or `:` or `/`; the end of `s` when there is none.
std::size_t plain_word_end(std::string_view s, std::size_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    constexpr std::size_t width = Bytes::size();
    for (; at + width <= s.size(); at += width) {
        const Bytes v(bytes + at, stdx::element_aligned);
        const auto stop =
            Bytes(v - splat(0x21)) >= splat(0x80 - 0x21) || v == splat(':') || v == splat('/');
        if (stdx::any_of(stop))
            return at + static_cast<std::size_t>(stdx::find_first_set(stop));
    }
    for (; at < s.size(); ++at) {
        const auto b = bytes[at];
        if (b <= 0x20 || b >= 0x80 || b == ':' || b == '/')
            break;
    }
    return at;
}

// `host` as written in the address, so both sides are compared with case ignored. A word of
// plain ASCII with no scheme or path, the usual kind, is its own host part; any other goes
// through the character walk and the full pattern rules.
bool any_site_matches(std::string_view host, std::string_view sites) {
    if (sites == default_excluded_sites)
        return std::any_of(
            default_site_parts().begin(), default_site_parts().end(),
            [&](std::string_view w) { return host_part_hit(host, w, same_ignoring_case); });
    const auto* bytes = reinterpret_cast<const unsigned char*>(sites.data());
    std::size_t at = 0;
    while (true) {
        while (at < sites.size() && is_ascii_space(bytes[at]))
            ++at;
        if (at == sites.size())
            return false;
        const auto end = plain_word_end(sites, at);
        if (end == sites.size() || is_ascii_space(bytes[end])) {
            if (host_part_hit(host, sites.substr(at, end - at), same_ignoring_case))
                return true;
            at = end;
            continue;
        }
        auto rest = sites.substr(at);
        const auto word = text::next_word(rest);
        if (!word.empty() && site_hit(host, word, same_ignoring_case))
            return true;
        at = sites.size() - rest.size();
    }
}

} // namespace

const std::array<std::string_view, skip_reason_count> skip_reason_names = {
    "IntegrationOff", "Browser", "FileType", "Site", "Address", "Small",
};

const std::array<std::string_view, skip_reason_count> skip_reason_codes = {
    "integration-off", "browser", "file-type", "site", "address", "small",
};

const std::array<std::string_view, skip_reason_count> skip_reason_sentences = {
    "Options > General > Use advanced browser integration is off",
    "the browser is unticked in Options > General > Capture downloads from the following browsers",
    "its type isn't in Options > File types",
    "its site is in Options > File types > Don't start downloading automatically from the "
    "following sites",
    "its address is in Options > File types > Edit list (addresses left to the browser)",
    "it is smaller than Options > File types > Don't take files smaller than",
};

std::string_view skip_reason_name(SkipReason reason) {
    return skip_reason_names[index(reason)];
}
std::string_view skip_reason_code(SkipReason reason) {
    return skip_reason_codes[index(reason)];
}
std::string_view skip_reason_sentence(SkipReason reason) {
    return skip_reason_sentences[index(reason)];
}

std::optional<SkipReason> reason_from_name(std::string_view code) {
    for (std::size_t i = 0; i < skip_reason_count; ++i)
        if (skip_reason_codes[i] == code)
            return static_cast<SkipReason>(i);
    return std::nullopt;
}

std::optional<SkipReason> browser_gate(const CaptureRules& rules, std::string_view browser) {
    if (!rules.advanced_integration)
        return SkipReason::IntegrationOff;
    for (const auto& [name, ticked] : rules.browsers)
        if (!ticked && name == browser)
            return SkipReason::Browser;
    return std::nullopt;
}

bool file_type_taken(std::string_view auto_types, std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const auto extension = file_name.substr(dot + 1);
    if (const auto taken = ascii_types_taken(auto_types, extension))
        return *taken;
    while (true) {
        const auto word = text::next_word(auto_types);
        if (word.empty())
            return false;
        if (type_word_takes(word, extension))
            return true;
    }
}

bool address_matches(std::string_view url, std::string_view entry) {
    const auto pattern = text::trim(entry);
    if (pattern.empty())
        return false;
    if (pattern.find(scheme_mark) == std::string_view::npos)
        url = after_scheme(url);
    return wildcard_matches(url, pattern);
}

std::optional<SkipReason> skip_reason(const CaptureRules& rules, std::string_view url,
                                      std::string_view file_name, std::string_view browser) {
    if (auto gate = browser_gate(rules, browser))
        return gate;
    if (!file_type_taken(rules.auto_types, file_name))
        return SkipReason::FileType;
    if (any_site_matches(host_view(url), rules.excluded_sites))
        return SkipReason::Site;
    for (const auto& entry : rules.excluded_addresses)
        if (address_matches(url, entry))
            return SkipReason::Address;
    return std::nullopt;
}

std::string host_of(std::string_view url) {
    return text::ascii_lower(host_view(url));
}

bool site_matches(std::string_view host, std::string_view word) {
    return site_hit(host, word, equals_lowered);
}

bool video_panel_shown(const CaptureRules& rules, std::string_view url, std::string_view browser) {
    if (browser_gate(rules, browser) || !rules.video_panel)
        return false;
    return !any_site_matches(host_view(url), rules.video_panel_sites);
}

std::string browser_display_name(std::string_view user_agent, std::span<const std::string> brands) {
    struct Test {
        bool brand; // a brand equal to `text`, else an agent containing it
        std::string_view text;
        std::string_view name;
    };
    static constexpr Test tests[] = {
        {true, "Zen", "Zen Browser"},        {true, "LibreWolf", "LibreWolf"},
        {true, "Floorp", "Floorp"},          {true, "Waterfox", "Waterfox"},
        {true, "Brave", "Brave Browser"},    {true, "Opera", "Opera"},
        {true, "Opera GX", "Opera"},         {true, "Microsoft Edge", "Microsoft Edge"},
        {false, "Edg/", "Microsoft Edge"},   {false, "OPR/", "Opera"},
        {false, "Opera", "Opera"},           {false, "Firefox/", "Mozilla Firefox"},
        {false, "Chrome/", "Google Chrome"}, {false, "Safari/", "Apple Safari"},
    };
    for (const auto& test : tests) {
        const bool hit = test.brand
                             ? std::find(brands.begin(), brands.end(), test.text) != brands.end()
                             : user_agent.find(test.text) != std::string_view::npos;
        if (hit)
            return std::string(test.name);
    }
    return {};
}

} // namespace ipc
