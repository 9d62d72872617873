/*
 * Judges a reported download against the settings and turns browser messages into requests for the
 * application. Deciding and building are separate: decide_capture only gives a reason to skip, and
 * build_app_request never consults the rules, so a caller that honours them has to ask first.
 * video_request does both in one call. Optional values that are empty or unusable are mostly left
 * unset in the request instead of failing it. No state is kept between calls.
 */
#include "nmhost/capture.hpp"

#include "ipc/text.hpp"

#include <limits>

namespace nmhost {

namespace {

std::string_view last_piece(std::string_view path, std::string_view separators) {
    auto cut = path.find_last_of(separators);
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool is_web_address(std::string_view s) {
    return s.starts_with("http://") || s.starts_with("https://");
}

// Takes one optional "+" and leading zeros, so "+0080" gives 80. The range test runs after each
// digit, which keeps value at 65535 or less before the next multiplication and makes a very long
// number fail instead of wrapping.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + std::uint32_t(c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool is_bracketed_host(std::string_view host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']')
        return false;
    for (char c : host.substr(1, host.size() - 2)) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '.' && c != ':')
            return false;
    }
    return true;
}

} // namespace

bool present(const std::optional<std::string>& s) {
    return s && !s->empty();
}

// A filename that ends in a separator, such as "dir/", has an empty last piece and falls through
// to the address.
std::string download_file_name(const Message& message) {
    if (message.filename) {
        auto piece = last_piece(*message.filename, "/\\");
        if (!piece.empty())
            return std::string(piece);
    }
    std::string_view url = message.url;
    // The query and fragment go first, since they may hold slashes: "/p/f.gz?x=1/2" would
    // otherwise give "2". With neither present, npos keeps the whole address.
    url = url.substr(0, url.find_first_of("?#"));
    return std::string(last_piece(url, "/"));
}

// An explicit download passes before any rule is read. Otherwise the reported address, the size
// and the final address are tested in that order, and the first reason found is returned.
std::optional<ipc::SkipReason> decide_capture(const Message& message,
                                              const ipc::CaptureRules& rules) {
    if (message.explicit_download)
        return std::nullopt;
    auto name = download_file_name(message);
    auto browser = ipc::browser_display_name(message.user_agent.value_or(""), message.brands);
    if (auto r = ipc::skip_reason(rules, message.url, name, browser))
        return r;
    // A size of 0 counts as unknown, so the minimum does not apply to it.
    if (message.size && *message.size != 0) {
        constexpr auto max = std::numeric_limits<std::uint64_t>::max();
        // Saturates instead of wrapping: from 2^54 KB on, the product would not fit 64 bits and
        // could come out as a tiny minimum. 10 KB gives 10240, and a file of exactly that size is
        // taken.
        auto min = rules.capture_min_kb > max / 1024 ? max : rules.capture_min_kb * 1024;
        if (*message.size < min)
            return ipc::SkipReason::Small;
    }
    if (!message.final_url || *message.final_url == message.url)
        return std::nullopt;
    // A redirect can lead from a permitted site to an excluded one, so the rules run again on the
    // final address, with the same name and browser.
    return ipc::skip_reason(rules, *message.final_url, name, browser);
}

bool is_host_text(std::string_view text) {
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<std::string> normalize_proxy(std::string_view proxy) {
    proxy = ipc::text::trim(proxy);
    auto sep = proxy.find("://");
    if (sep == std::string_view::npos)
        return std::nullopt;
    auto scheme = proxy.substr(0, sep);
    if (scheme != "http" && scheme != "https" && scheme != "socks4" && scheme != "socks5" &&
        scheme != "socks5h")
        return std::nullopt;
    auto rest = proxy.substr(sep + 3);
    // The last colon is the port separator, so "[::1]:1080" splits into "[::1]" and "1080". A path
    // after the port ends up in the port text and makes it fail.
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto host = rest.substr(0, colon);
    auto port = parse_port(rest.substr(colon + 1));
    if (!port)
        return std::nullopt;
    // The 253-character limit and the plain letter set apply to unbracketed hosts only. A login
    // before the host fails here, as "@" and ":" are in neither set.
    bool host_ok =
        is_bracketed_host(host) || (!host.empty() && host.size() <= 253 && is_host_text(host));
    if (!host_ok)
        return std::nullopt;
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(*port);
}

// The name is set only from the filename; unlike download_file_name, there is no fallback to the
// address.
ipc::AppRequest build_app_request(const Message& m) {
    ipc::AppRequest r;
    r.url = m.url;
    if (m.filename) {
        auto piece = last_piece(*m.filename, "/\\");
        if (!piece.empty())
            r.name = std::string(piece);
    }
    if (present(m.final_url) && *m.final_url != m.url)
        r.final_url = m.final_url;
    if (present(m.referrer))
        r.referer = m.referrer;
    if (present(m.cookies))
        r.cookies = m.cookies;
    r.cookie_jar = m.cookie_jar;
    r.user_agent = m.user_agent;
    if (m.size && *m.size != 0)
        r.size = m.size;
    if (present(m.mime))
        r.mime = m.mime;
    r.post = m.post;
    // A body type is kept only beside a body, but an empty body counts as one, since post is
    // tested for being given, not for having content.
    if (present(m.post_type) && m.post)
        r.post_type = m.post_type;
    r.private_window = m.private_window;
    if (m.proxy)
        r.proxy = normalize_proxy(*m.proxy);
    if (m.proxy_pac && m.proxy_pac->size() <= max_proxy_script &&
        m.proxy_pac->find("FindProxyForURL") != std::string::npos)
        r.proxy_pac = m.proxy_pac;
    r.proxy_login = m.proxy_login;
    return r;
}

// Leaves url unset in the request; the address to fetch travels in video_page. An explicit request
// skips the panel setting but not the web address test.
std::variant<ipc::AppRequest, VideoRefusal>
video_request(const Message& m, const ipc::CaptureRules& rules, std::string_view browser) {
    const std::string& page = m.url;
    if (!is_web_address(page))
        return VideoRefusal{"refused", "not an http(s) page"};
    if (!m.explicit_download && !ipc::video_panel_shown(rules, page, browser))
        return VideoRefusal{"options", "the video button is off here"};
    ipc::AppRequest r;
    // A source the application could not fetch itself, such as a blob: address, is passed over for
    // the page. When the source is used, the page becomes its referer.
    if (m.src && is_web_address(*m.src)) {
        r.video_page = m.src;
        r.referer = page;
    } else {
        r.video_page = page;
        if (present(m.referrer))
            r.referer = m.referrer;
    }
    // Trimming only decides whether there is a title; the text is passed on with its spaces.
    if (m.title && !ipc::text::trim(*m.title).empty())
        r.video_title = m.title;
    if (present(m.cookies))
        r.cookies = m.cookies;
    r.cookie_jar = m.cookie_jar;
    r.user_agent = m.user_agent;
    r.private_window = m.private_window;
    return r;
}

} // namespace nmhost
