#pragma once
// What one decoded message asks for, and the reply to it.

#include "ipc/capture_settings.hpp"
#include "ipc/channel.hpp"
#include "nmhost/message.hpp"
#include "nmhost/reply.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nmhost {

// The effects a message may have, passed in so that the dispatch itself stays pure.
struct Services {
    std::function<Reply(const ipc::AppRequest&)> deliver;
    // One log message (without time or prefix).
    std::function<void(const std::string&)> log;
};

// The part before the first "://" is http, https, ftp, ftps or ftpes (ASCII case ignored).
bool has_supported_scheme(std::string_view text);
// The links with a supported scheme, in order, duplicates kept.
std::vector<std::string> supported_links(const std::vector<std::string>& links);

Reply settings_reply(const ipc::CaptureRules& rules, std::string_view browser);
// The reason text a notice is logged with.
std::string notice_reason(std::string_view why);

// The first matching row wins: rules/hello, declined, panel, hideSite, openOptions, open,
// excludeSite, links, video, otherwise the single download.
Reply dispatch(const Message& message, const ipc::CaptureRules& rules, std::string_view browser,
               const Services& services);

} // namespace nmhost
