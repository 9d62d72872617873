#pragma once
// Whether the settings take a reported download, and the requests built from a message.

#include "ipc/capture_rules.hpp"
#include "ipc/capture_settings.hpp"
#include "ipc/channel.hpp"
#include "nmhost/message.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nmhost {

inline constexpr std::size_t max_proxy_script = 262144;

// None: the download is taken.
std::optional<ipc::SkipReason> decide_capture(const Message& message,
                                              const ipc::CaptureRules& rules);

// The file name of `filename`, else the last piece of the address's path (possibly empty).
std::string download_file_name(const Message& message);

// ASCII letters, digits, "." and "-" only (true for the empty text).
bool is_host_text(std::string_view text);

// "scheme://host:port" with the port in plain decimal, or none when the text is not a proxy
// address the application can use.
std::optional<std::string> normalize_proxy(std::string_view proxy);

// A text that is given and not empty.
bool present(const std::optional<std::string>& text);

ipc::AppRequest build_app_request(const Message& message);

struct VideoRefusal {
    std::string why;
    std::string error;
};
std::variant<ipc::AppRequest, VideoRefusal>
video_request(const Message& message, const ipc::CaptureRules& rules, std::string_view browser);

} // namespace nmhost
