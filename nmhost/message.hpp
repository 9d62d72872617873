#pragma once
// The extension's message, as the host reads it from a frame body.

#include "ipc/channel.hpp"
#include "ipc/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nmhost {

// Why the extension itself left a download to the browser. Array order: why, site, name.
struct Notice {
    std::string why;
    std::string site;
    std::string name;
};

// Fields in the order of the array form; keys in comments where they differ.
struct Message {
    bool rules = false;
    bool hello = false;
    std::optional<std::string> v;
    std::string url;
    std::optional<std::string> referrer;
    std::optional<std::string> cookies;
    std::vector<ipc::BrowserCookie> cookie_jar; // cookieJar
    std::optional<std::string> user_agent;      // userAgent
    std::vector<std::string> brands;
    std::optional<std::string> filename;
    std::optional<std::string> final_url; // finalUrl
    std::optional<std::uint64_t> size;
    std::optional<std::string> mime;
    std::optional<std::string> post;
    std::optional<std::string> post_type; // postType
    bool private_window = false;          // private
    std::optional<std::string> proxy;
    std::optional<std::string> proxy_pac; // proxyPac
    bool proxy_login = false;             // proxyLogin
    bool explicit_download = false;       // explicit
    bool panel = false;
    bool video = false;
    std::optional<std::string> src;
    std::optional<std::string> title;
    std::optional<std::string> hide_site; // hideSite
    bool open_options = false;            // openOptions
    std::optional<std::string> page;
    std::vector<std::string> links;
    std::optional<std::string> exclude_site; // excludeSite
    bool open = false;
    std::optional<Notice> declined;
};

// Exactly one JSON value, object or array form; errors carry their position.
ipc::json::Result<Message> decode_message(std::string_view body);

// At the reader's position: a Notice, or null (absent).
ipc::json::Result<std::optional<Notice>> decode_notice(ipc::json::Reader& reader);
// At the reader's position: an array of cookie objects (both key spellings accepted).
ipc::json::Result<std::vector<ipc::BrowserCookie>> decode_browser_cookie(ipc::json::Reader& reader);

} // namespace nmhost
