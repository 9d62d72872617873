/*
 * Decodes one JSON message into a struct, strict about types but lenient about absence: a missing
 * field keeps its default, while a value of the wrong type fails the whole message. Each struct is
 * described to the reader as a record, a table of field names plus a callback that gets an index
 * into that table and reads the value. The cookie jar and the notice have decoders of their own,
 * whose errors return through the same callback. A partly filled struct is never handed out.
 */
#include "nmhost/message.hpp"

#include "ipc/json_fields.hpp"

#include <algorithm>
#include <array>

namespace nmhost {

namespace json = ipc::json;

namespace {

// The position in this table is the index that read_message_field switches on, and also the place
// of the value in the array form. A new name therefore needs a matching case, and inserting one in
// the middle shifts the array form for senders.
constexpr std::array<std::string_view, 31> message_fields = {
    "rules",       "hello",   "v",        "url",      "referrer",    "cookies",  "cookieJar",
    "userAgent",   "brands",  "filename", "finalUrl", "size",        "mime",     "post",
    "postType",    "private", "proxy",    "proxyPac", "proxyLogin",  "explicit", "panel",
    "video",       "src",     "title",    "hideSite", "openOptions", "page",     "links",
    "excludeSite", "open",    "declined"};

constexpr std::array<std::string_view, 3> notice_fields = {"why", "site", "name"};

// Positions 3 and 6 are also written as plain numbers in decode_browser_cookie, so reordering this
// table means changing them there too.
constexpr std::array<std::string_view, 7> cookie_fields = {"name", "value",  "domain", "host_only",
                                                           "path", "secure", "expires"};

json::Result<void> read_message_field(Message& m, std::size_t i, json::Reader& r) {
    switch (i) {
    case 0:
        return json::read_into(r, m.rules);
    case 1:
        return json::read_into(r, m.hello);
    case 2:
        return json::read_into(r, m.v);
    case 3:
        return json::read_into(r, m.url);
    case 4:
        return json::read_into(r, m.referrer);
    case 5:
        return json::read_into(r, m.cookies);
    // The jar is decoded on the side and moved in only on success.
    case 6: {
        auto jar = decode_browser_cookie(r);
        if (!jar)
            return std::unexpected(jar.error());
        m.cookie_jar = std::move(*jar);
        return {};
    }
    case 7:
        return json::read_into(r, m.user_agent);
    case 8:
        return json::read_into(r, m.brands);
    case 9:
        return json::read_into(r, m.filename);
    case 10:
        return json::read_into(r, m.final_url);
    case 11:
        return json::read_into(r, m.size);
    case 12:
        return json::read_into(r, m.mime);
    case 13:
        return json::read_into(r, m.post);
    case 14:
        return json::read_into(r, m.post_type);
    case 15:
        return json::read_into(r, m.private_window);
    case 16:
        return json::read_into(r, m.proxy);
    case 17:
        return json::read_into(r, m.proxy_pac);
    case 18:
        return json::read_into(r, m.proxy_login);
    case 19:
        return json::read_into(r, m.explicit_download);
    case 20:
        return json::read_into(r, m.panel);
    case 21:
        return json::read_into(r, m.video);
    case 22:
        return json::read_into(r, m.src);
    case 23:
        return json::read_into(r, m.title);
    case 24:
        return json::read_into(r, m.hide_site);
    case 25:
        return json::read_into(r, m.open_options);
    case 26:
        return json::read_into(r, m.page);
    case 27:
        return json::read_into(r, m.links);
    case 28:
        return json::read_into(r, m.exclude_site);
    case 29:
        return json::read_into(r, m.open);
    // Takes index 30, "declined", the last name in the table. A name added after it without its
    // own case would be decoded as a notice.
    default: {
        auto notice = decode_notice(r);
        if (!notice)
            return std::unexpected(notice.error());
        m.declined = std::move(*notice);
        return {};
    }
    }
}

} // namespace

json::Result<std::optional<Notice>> decode_notice(json::Reader& reader) {
    // Null has to be tried before the record, because a record refuses null. The result then tells
    // an absent notice from one whose texts are all empty.
    auto null = reader.read_null();
    if (!null)
        return std::unexpected(null.error());
    if (*null)
        return std::optional<Notice>{};
    Notice n;
    json::Record record{.name = "Notice",
                        .fields = notice_fields,
                        .required = 0,
                        .index_of = {},
                        .read = [&n](std::size_t i, json::Reader& r) {
                            // The order must match notice_fields: 0 is why, 1 is site, and what
                            // remains is name.
                            return json::read_into(r, i == 0 ? n.why : i == 1 ? n.site : n.name);
                        }};
    auto ok = reader.read_record(record);
    if (!ok)
        return std::unexpected(ok.error());
    return std::optional<Notice>{std::move(n)};
}

json::Result<std::vector<ipc::BrowserCookie>> decode_browser_cookie(json::Reader& reader) {
    std::vector<ipc::BrowserCookie> jar;
    // Runs once per array element with a fresh cookie, so nothing carries over from one to the
    // next. The first bad element ends the sequence, and the cookies read so far are dropped.
    auto ok = reader.read_sequence([&jar](json::Reader& element) -> json::Result<void> {
        ipc::BrowserCookie c;
        json::Record record{.name = "BrowserCookie",
                            .fields = cookie_fields,
                            .required = 0,
                            .index_of = [](std::string_view key) -> std::optional<std::size_t> {
                                // Two spellings share one index, so "hostOnly" and "host_only"
                                // both give 3. A cookie carrying both is then refused as a
                                // duplicate, reported under the table's name, host_only.
                                if (key == "hostOnly")
                                    return 3;
                                if (key == "expirationDate")
                                    return 6;
                                auto at = std::ranges::find(cookie_fields, key);
                                // No index means the key is unknown. Otherwise the distance from
                                // the start is the index, for example 2 for "domain".
                                if (at == cookie_fields.end())
                                    return std::nullopt;
                                return at - cookie_fields.begin();
                            },
                            .read = [&c](std::size_t i, json::Reader& r) -> json::Result<void> {
                                switch (i) {
                                case 0:
                                    return json::read_into(r, c.name);
                                case 1:
                                    return json::read_into(r, c.value);
                                case 2:
                                    return json::read_into(r, c.domain);
                                case 3:
                                    return json::read_into(r, c.host_only);
                                case 4:
                                    return json::read_into(r, c.path);
                                case 5:
                                    return json::read_into(r, c.secure);
                                default:
                                    return json::read_into(r, c.expires);
                                }
                            }};
        auto read = element.read_record(record);
        if (!read)
            return std::unexpected(read.error());
        jar.push_back(std::move(c));
        return {};
    });
    if (!ok)
        return std::unexpected(ok.error());
    return jar;
}

json::Result<Message> decode_message(std::string_view body) {
    Message m;
    json::Record record{
        .name = "Message",
        .fields = message_fields,
        .required = 0,
        .index_of = {},
        .read = [&m](std::size_t i, json::Reader& r) { return read_message_field(m, i, r); }};
    // The record must span the whole body: "{} {}" fails on the second brace.
    if (auto ok = json::parse_record(body, record); !ok)
        return std::unexpected(ok.error());
    return m;
}

} // namespace nmhost
