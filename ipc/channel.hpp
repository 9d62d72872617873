#pragma once
// One request to the application and its answer, over its loopback channel.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ipc {

// One cookie handed to the application.
struct BrowserCookie {
    std::string name;
    std::string value;
    std::string domain;
    bool host_only = false;
    std::string path;
    bool secure = false;
    std::optional<double> expires;
};

// Everything the programs ask of the application. Callers start from the default and set only
// their fields; the fields are in wire order.
struct AppRequest {
    std::optional<std::string> url;
    std::optional<std::string> dir;
    std::optional<std::string> name;
    bool later = false;
    bool silent = false;
    bool start_queue = false;
    std::optional<std::string> referer;
    std::optional<std::string> cookies;
    std::vector<BrowserCookie> cookie_jar;
    std::optional<std::string> user_agent;
    std::optional<std::string> final_url;
    std::optional<std::uint64_t> size;
    std::optional<std::string> mime;
    std::optional<std::string> post;
    std::optional<std::string> post_type;
    bool private_window = false; // key "private"
    std::optional<std::string> proxy;
    std::optional<std::string> proxy_pac;
    bool proxy_login = false;
    std::optional<std::string> query;
    std::optional<bool> api;
    std::optional<std::string> action;
    std::vector<std::uint64_t> ids;
    std::optional<std::string> category;
    std::optional<std::string> queue;
    bool pair = false;
    bool exit = false;
    bool startup = false;
    std::optional<std::string> show;
    std::optional<std::string> video_page;
    std::optional<std::string> video_title;
    std::optional<std::string> panel_hide_site;
    std::vector<std::string> links;
    std::optional<std::string> exclude_site;
};

// The request line: the token first, then the request's keys in wire order, then "\n".
std::string request_line(const std::string& token, const AppRequest& request);

struct Unreachable {
    std::string text;
};
struct Failed {
    std::string text;
};
struct Answer {
    std::string line; // trailing white space removed
};
struct Delivered {};

using RequestOutcome = std::variant<Unreachable, Failed, Answer>;
using SendResult = std::variant<Delivered, Unreachable, Failed>;

// One exchange: reads the channel file anew, connects (500 ms), sends the line, reads one answer
// line (2 s per receive). Blocks the calling thread.
RequestOutcome exchange_line(const AppRequest& request);

// `text` with every occurrence of `token`, as it is and as it stands inside a JSON string, put
// as "<hidden>", left to right without overlaps. A token shorter than `min_hidden_token` is kept,
// so that no ordinary answer is mangled.
std::string hide_token(std::string text, std::string_view token);
inline constexpr std::size_t min_hidden_token = 8;

// exchange_line, with "ok" (white space around it ignored) read as delivered.
SendResult send_request(const AppRequest& request);

// The longest answer line read, LF excluded: room for a list answer of 500,000 downloads of
// about a kilobyte each. Beyond it the exchange fails rather than exhaust memory.
inline constexpr std::size_t max_answer_bytes = std::size_t{512} << 20;

namespace detail {
// exchange_line with another bound on the answer line.
RequestOutcome exchange_line(const AppRequest& request, std::size_t answer_limit);
} // namespace detail

} // namespace ipc
