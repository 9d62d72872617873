#include "ipc/capture_rules.hpp"

#include "ipc/text.hpp"

#include <algorithm>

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

// `subject` against a pattern whose `*` stand for any run; the pieces between the stars are
// matched left to right and never share characters.
bool wildcard_matches(std::string_view subject, std::string_view pattern) {
    auto star = pattern.find('*');
    if (star == std::string_view::npos)
        return subject == pattern;
    const auto first = pattern.substr(0, star);
    if (!subject.starts_with(first))
        return false;
    auto rest = subject.substr(first.size());
    pattern.remove_prefix(star + 1);
    while ((star = pattern.find('*')) != std::string_view::npos) {
        const auto piece = pattern.substr(0, star);
        const auto at = rest.find(piece);
        if (at == std::string_view::npos)
            return false;
        rest.remove_prefix(at + piece.size());
        pattern.remove_prefix(star + 1);
    }
    return rest.ends_with(pattern);
}

bool any_site_matches(std::string_view host, std::string_view sites) {
    const auto words = text::split_white_space(sites);
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return site_matches(host, word); });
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
    for (auto word : text::split_white_space(auto_types)) {
        if (word.ends_with('*')) {
            word.remove_suffix(1);
            if (text::ascii_istarts_with(extension, word))
                return true;
        } else if (text::ascii_iequals(extension, word)) {
            return true;
        }
    }
    return false;
}

bool address_matches(std::string_view url, std::string_view entry) {
    const auto pattern = text::ascii_lower(text::trim(entry));
    if (pattern.empty())
        return false;
    const auto lower = text::ascii_lower(url);
    std::string_view subject = lower;
    if (pattern.find(scheme_mark) == std::string::npos)
        subject = after_scheme(subject);
    return wildcard_matches(subject, pattern);
}

std::optional<SkipReason> skip_reason(const CaptureRules& rules, std::string_view url,
                                      std::string_view file_name, std::string_view browser) {
    if (auto gate = browser_gate(rules, browser))
        return gate;
    if (!file_type_taken(rules.auto_types, file_name))
        return SkipReason::FileType;
    if (any_site_matches(host_of(url), rules.excluded_sites))
        return SkipReason::Site;
    for (const auto& entry : rules.excluded_addresses)
        if (address_matches(url, entry))
            return SkipReason::Address;
    return std::nullopt;
}

std::string host_of(std::string_view url) {
    auto rest = after_scheme(url);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
        rest.remove_prefix(1);
        rest = rest.substr(0, rest.find(']'));
    } else {
        rest = rest.substr(0, rest.find(':'));
    }
    return text::ascii_lower(rest);
}

bool site_matches(std::string_view host, std::string_view word) {
    const auto lower = text::ascii_lower(text::trim(word));
    auto w = after_scheme(lower);
    w = w.substr(0, w.find('/'));
    if (w.size() >= 2 && w.starts_with("*.")) {
        const auto base = w.substr(2);
        return host == base || (host.size() > base.size() && host.ends_with(base) &&
                                host[host.size() - base.size() - 1] == '.');
    }
    return !w.empty() && host == w;
}

bool video_panel_shown(const CaptureRules& rules, std::string_view url, std::string_view browser) {
    if (browser_gate(rules, browser) || !rules.video_panel)
        return false;
    return !any_site_matches(host_of(url), rules.video_panel_sites);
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
