/*
 * Turns one decoded message into a reply, tried against a fixed series of questions where the
 * first that applies settles it. Settings and panel questions are answered from the rules alone, a
 * notice is logged, and the rest either become a request handed to `Services::deliver` or are
 * refused with a reason. The delivery's reply is returned as it comes. Nothing is kept between
 * messages: the rules and the browser name arrive with each call.
 */
#include "nmhost/dispatch.hpp"

#include "ipc/capture_rules.hpp"
#include "ipc/text.hpp"
#include "ipc/version.hpp"
#include "nmhost/capture.hpp"
#include "nmhost/log.hpp"

#include <array>

namespace nmhost {

namespace {

constexpr std::array<std::string_view, 5> supported_schemes = {"http", "https", "ftp", "ftps",
                                                               "ftpes"};

// The trimmed text when it is not blank.
std::optional<std::string> trimmed_text(const std::optional<std::string>& s) {
    if (!s)
        return std::nullopt;
    auto t = ipc::text::trim(*s);
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

// Unsupported links are dropped silently as long as one remains; the refusal comes only when none
// does. Of the rest of the message just the referrer, cookies, user agent and private flag travel
// along, so a `url` or file name sent beside `links` has no effect.
Reply link_request(const Message& m, const Services& services) {
    auto kept = supported_links(m.links);
    if (kept.empty())
        return error_reply("refused", "no link Tessaro downloads");
    ipc::AppRequest r;
    r.links = std::move(kept);
    // An empty referrer or cookie text is left unset in the request, while the user agent is
    // copied even when it is empty.
    if (present(m.referrer))
        r.referer = m.referrer;
    if (present(m.cookies))
        r.cookies = m.cookies;
    r.user_agent = m.user_agent;
    r.private_window = m.private_window;
    return services.deliver(r);
}

Reply single_download(const Message& m, const ipc::CaptureRules& rules, std::string_view browser,
                      const Services& services) {
    if (!has_supported_scheme(m.url))
        return error_reply("refused", "not an http(s) or ftp(s) URL");
    // A value here is the reason to leave the download to the browser; no value means the
    // application takes it.
    auto reason = decide_capture(m, rules);
    if (!reason)
        return services.deliver(build_app_request(m));
    services.log(kept_download_line(browser, ipc::host_of(m.url), download_file_name(m),
                                    ipc::skip_reason_sentence(*reason), m.private_window));
    // The error text carries the reason's name and `declined` its code, for instance "FileType"
    // and "file-type".
    Reply reply = error_reply("options", "left to the browser by Options (" +
                                             std::string(ipc::skip_reason_name(*reason)) + ")");
    reply.declined = std::string(ipc::skip_reason_code(*reason));
    return reply;
}

} // namespace

bool has_supported_scheme(std::string_view text) {
    auto sep = text.find("://");
    if (sep == std::string_view::npos)
        return false;
    auto scheme = text.substr(0, sep);
    for (auto s : supported_schemes)
        if (ipc::text::ascii_iequals(scheme, s))
            return true;
    return false;
}

std::vector<std::string> supported_links(const std::vector<std::string>& links) {
    std::vector<std::string> kept;
    for (const auto& link : links)
        if (has_supported_scheme(link))
            kept.push_back(link);
    return kept;
}

Reply settings_reply(const ipc::CaptureRules& rules, std::string_view browser) {
    // The gate holds a reason when capture is off for this browser as a whole. `capture` and
    // `capture_off` both come from it, so they can't disagree.
    auto gate = ipc::browser_gate(rules, browser);
    Reply r;
    r.ok = true;
    r.version = std::string(ipc::version());
    r.types = rules.auto_types;
    r.capture = !gate.has_value();
    r.excluded_sites = rules.excluded_sites;
    r.excluded_addresses = rules.excluded_addresses;
    r.opened = rules.capture_opened;
    r.min_kb = rules.capture_min_kb;
    if (gate)
        r.capture_off = std::string(ipc::skip_reason_code(*gate));
    return r;
}

std::string notice_reason(std::string_view why) {
    // A reason the rules know gets the same sentence as a download this host declines itself. An
    // unknown one is cut to 32 characters and quoted, because the text comes from the message and
    // goes into the log.
    if (auto reason = ipc::reason_from_name(why))
        return std::string(ipc::skip_reason_sentence(*reason));
    if (why == "site-access")
        return "the browser doesn't let the extension read this site (its site access is limited)";
    return ipc::text::quoted(sanitize_text(why, 32));
}

Reply dispatch(const Message& m, const ipc::CaptureRules& rules, std::string_view browser,
               const Services& services) {
    if (m.rules || m.hello)
        return settings_reply(rules, browser);
    if (m.declined) {
        services.log(kept_download_line(browser, m.declined->site, m.declined->name,
                                        notice_reason(m.declined->why), m.private_window));
        return ok_reply();
    }
    if (m.panel) {
        Reply r;
        r.ok = ipc::video_panel_shown(rules, m.url, browser);
        return r;
    }
    // A blank site doesn't count as a request to hide one; the message falls through to the later
    // questions. `excludeSite` below works the same way.
    if (auto site = trimmed_text(m.hide_site)) {
        ipc::AppRequest r;
        r.panel_hide_site = std::move(site);
        return services.deliver(r);
    }
    if (m.open_options) {
        ipc::AppRequest r;
        r.show = m.page && *m.page == "general" ? "options:general" : "options:panels";
        return services.deliver(r);
    }
    if (m.open)
        return services.deliver(ipc::AppRequest{});
    if (auto site = trimmed_text(m.exclude_site)) {
        ipc::AppRequest r;
        r.exclude_site = std::move(site);
        return services.deliver(r);
    }
    // A non-empty list settles the message here even if none of its links is supported; only an
    // empty list lets `video` or the single download have its turn.
    if (!m.links.empty())
        return link_request(m, services);
    if (m.video) {
        auto video = video_request(m, rules, browser);
        if (auto* refusal = std::get_if<VideoRefusal>(&video))
            return error_reply(refusal->why, refusal->error);
        return services.deliver(std::get<ipc::AppRequest>(video));
    }
    return single_download(m, rules, browser, services);
}

} // namespace nmhost
