/*
 * Carries one request to the application over a loopback socket and reads back one line.
 * detail::exchange_line takes port and token from the channel file, connects, sends the JSON line
 * built by request_line and returns the answer with the token blotted out. The outcome tells how
 * far it came: Unreachable before a connection exists, Failed after that. send_request then reads
 * the answer: "ok" means delivered, other text is a failure with that text as its reason. Nothing
 * is kept between calls.
 */
#include "ipc/channel.hpp"

#include "ipc/data_dir.hpp"
#include "ipc/json.hpp"
#include "ipc/text.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"

#include <chrono>
#include <cmath>

namespace ipc {

namespace {

using namespace std::chrono_literals;

constexpr auto connect_wait = 500ms;
constexpr auto receive_wait = 2000ms;
constexpr std::size_t receive_chunk = 8192;

// Writes the comma first, so it can't begin an object: request_line and put_cookie write their
// first member by hand. The key is not escaped and must be plain text.
void put_key(std::string& out, std::string_view key) {
    out += ",\"";
    out += key;
    out += "\":";
}

void put_text(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    put_key(out, key);
    if (value)
        json::write_string(out, *value);
    else
        out += "null";
}

void put_flag(std::string& out, std::string_view key, bool value) {
    put_key(out, key);
    out += value ? "true" : "false";
}

// The key and an array of `items`, each written by `put_one`.
template <class T, class PutOne>
void put_list(std::string& out, std::string_view key, const std::vector<T>& items, PutOne put_one) {
    put_key(out, key);
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        put_one(out, items[i]);
    }
    out += ']';
}

void put_cookie(std::string& out, const BrowserCookie& c) {
    out += "{\"name\":";
    json::write_string(out, c.name);
    out += ",\"value\":";
    json::write_string(out, c.value);
    out += ",\"domain\":";
    json::write_string(out, c.domain);
    out += c.host_only ? ",\"host_only\":true" : ",\"host_only\":false";
    out += ",\"path\":";
    json::write_string(out, c.path);
    out += c.secure ? ",\"secure\":true" : ",\"secure\":false";
    out += ",\"expires\":";
    // JSON has no notation for NaN or infinity, so such a time is written as null, like an absent
    // one.
    if (c.expires && std::isfinite(*c.expires))
        out += json::format_double(*c.expires);
    else
        out += "null";
    out += '}';
}

// Reads up to the first LF or the end of the stream; fails when more than `limit` bytes come
// before the LF.
std::expected<std::string, std::string> read_line(plat::Socket& socket, std::size_t limit) {
    std::string line;
    for (;;) {
        // The line is grown by a full chunk for the receive and then cut back to the bytes that
        // came. `old` marks where the new bytes begin, and earlier ones need no second search for
        // LF.
        const auto old = line.size();
        line.resize(old + receive_chunk);
        auto got = plat::receive_some(socket, line.data() + old, receive_chunk);
        if (!got)
            return std::unexpected(got.error());
        line.resize(old + *got);
        if (*got == 0)
            break;
        if (auto lf = line.find('\n', old); lf != std::string::npos) {
            line.resize(lf + 1);
            break;
        }
        // Stops reading from a peer that sends no LF; the buffer never exceeds the limit by more
        // than one chunk.
        if (line.size() > limit)
            break;
    }
    // The LF does not count. With a limit of 10, ten bytes and an LF pass (11 - 1 = 10), while
    // eleven bytes before the LF fail.
    const auto content = line.size() - (line.ends_with('\n') ? 1 : 0);
    if (content > limit)
        return std::unexpected("answer longer than " + std::to_string(limit) + " bytes");
    return line;
}

} // namespace

std::string hide_token(std::string text, std::string_view token) {
    // A very short token could match ordinary text all over the answer, so it is left alone.
    if (token.size() < min_hidden_token)
        return text;
    std::string quoted;
    json::write_string(quoted, token);
    // The escaped form first: it is never shorter, so on a tie it hides more.
    const std::string_view forms[2] = {std::string_view(quoted).substr(1, quoted.size() - 2),
                                       token};
    const std::string_view all = text;
    // The next hit of each form. When escaping changes nothing, the forms are equal and the second
    // is switched off for good by npos.
    std::size_t at[2] = {all.find(forms[0]),
                         forms[1] == forms[0] ? std::string_view::npos : all.find(forms[1])};
    if (at[0] == std::string_view::npos && at[1] == std::string_view::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (;;) {
        // Takes the earlier hit, and the escaped form on a tie. npos is the largest value, so it
        // is chosen only when neither form has a hit left. For a token T of n characters, "xTyT"
        // has hits at 1 and n + 2 and becomes "x<hidden>y<hidden>".
        const int k = at[1] < at[0] ? 1 : 0;
        if (at[k] == std::string_view::npos)
            break;
        out.append(all, done, at[k] - done);
        out += "<hidden>";
        // Hits that begin inside the part just replaced are searched again from here, so no byte
        // is replaced or copied twice.
        done = at[k] + forms[k].size();
        for (int j : {0, 1})
            if (at[j] != std::string_view::npos && at[j] < done)
                at[j] = all.find(forms[j], done);
    }
    out.append(all, done);
    return out;
}

std::string request_line(const std::string& token, const AppRequest& r) {
    std::string out;
    out.reserve(640 + token.size());
    out += "{\"token\":";
    json::write_string(out, token);
    put_text(out, "url", r.url);
    put_text(out, "dir", r.dir);
    put_text(out, "name", r.name);
    put_flag(out, "later", r.later);
    put_flag(out, "silent", r.silent);
    put_flag(out, "start_queue", r.start_queue);
    put_text(out, "referer", r.referer);
    put_text(out, "cookies", r.cookies);
    // The one key that is left out when empty; absent texts and numbers are written as null, and
    // the other lists as [].
    if (!r.cookie_jar.empty())
        put_list(out, "cookie_jar", r.cookie_jar, put_cookie);
    put_text(out, "user_agent", r.user_agent);
    put_text(out, "final_url", r.final_url);
    put_key(out, "size");
    out += r.size ? std::to_string(*r.size) : "null";
    put_text(out, "mime", r.mime);
    put_text(out, "post", r.post);
    put_text(out, "post_type", r.post_type);
    put_flag(out, "private", r.private_window);
    put_text(out, "proxy", r.proxy);
    put_text(out, "proxy_pac", r.proxy_pac);
    put_flag(out, "proxy_login", r.proxy_login);
    put_text(out, "query", r.query);
    put_key(out, "api");
    // Three states: null means that nothing was said, which differs from false.
    out += r.api ? (*r.api ? "true" : "false") : "null";
    put_text(out, "action", r.action);
    put_list(out, "ids", r.ids, [](std::string& o, std::uint64_t id) { o += std::to_string(id); });
    put_text(out, "category", r.category);
    put_text(out, "queue", r.queue);
    put_flag(out, "pair", r.pair);
    put_flag(out, "exit", r.exit);
    put_flag(out, "startup", r.startup);
    put_text(out, "show", r.show);
    put_text(out, "video_page", r.video_page);
    put_text(out, "video_title", r.video_title);
    put_text(out, "panel_hide_site", r.panel_hide_site);
    put_list(out, "links", r.links, json::write_string);
    put_text(out, "exclude_site", r.exclude_site);
    out += "}\n";
    return out;
}

namespace detail {

// The file is read on every call, so a changed port or token is used at once. After the connection
// stands, errors are Failed, because the application may already have received the request.
RequestOutcome exchange_line(const AppRequest& request, std::size_t answer_limit) {
    const auto channel_file = channel_file_path();
    if (!channel_file)
        return Unreachable{"no data dir"};
    const auto bytes = plat::read_file(*channel_file);
    if (!bytes)
        return Unreachable{bytes.error()};
    const auto endpoint = parse_endpoint(*bytes);
    if (!endpoint)
        return Unreachable{endpoint.error().text()};

    auto socket = plat::connect_loopback(endpoint->port, connect_wait);
    if (!socket)
        return Unreachable{socket.error()};
    (void)plat::set_receive_timeout(*socket, receive_wait);

    if (auto sent = plat::send_all(*socket, request_line(endpoint->token, request)); !sent)
        return Failed{sent.error()};

    auto line = read_line(*socket, answer_limit);
    if (!line)
        return Failed{line.error()};
    // Whoever listens on a stale port may echo the request: the token goes no further.
    *line = hide_token(std::move(*line), endpoint->token);
    // Checked after the token is hidden and before trimming, so an Answer holds valid text only.
    if (!text::is_valid_utf8(*line))
        return Failed{"stream did not contain valid UTF-8"};
    // The trimmed text is a prefix of the line: cut in place.
    line->resize(text::trim_end(*line).size());
    return Answer{std::move(*line)};
}

} // namespace detail

RequestOutcome exchange_line(const AppRequest& request) {
    return detail::exchange_line(request, max_answer_bytes);
}

SendResult send_request(const AppRequest& request) {
    auto outcome = exchange_line(request);
    if (auto* unreachable = std::get_if<Unreachable>(&outcome))
        return std::move(*unreachable);
    if (auto* failed = std::get_if<Failed>(&outcome))
        return std::move(*failed);
    auto& answer = std::get<Answer>(outcome).line;
    // The line has lost only its trailing blanks, so this trim matters for leading ones: "  ok"
    // still counts as delivered.
    if (text::trim(answer) == "ok")
        return Delivered{};
    // An empty line, or a connection closed without a byte, leaves nothing to report and falls
    // through to the fixed text below.
    if (!answer.empty())
        return Failed{std::move(answer)};
    return Failed{"no answer"};
}

} // namespace ipc
