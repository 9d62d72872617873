#include "nmhost/message.hpp"

#include <array>

namespace nmhost {

namespace json = ipc::json;

namespace {

json::Result<void> read_flag(json::Reader& r, bool& out) {
    auto b = r.read_bool();
    if (!b)
        return std::unexpected(b.error());
    out = *b;
    return {};
}

json::Result<void> read_text(json::Reader& r, std::string& out) {
    auto s = r.read_string();
    if (!s)
        return std::unexpected(s.error());
    out = std::move(*s);
    return {};
}

json::Result<void> read_optional_text(json::Reader& r, std::optional<std::string>& out) {
    auto null = r.read_null();
    if (!null)
        return std::unexpected(null.error());
    if (*null) {
        out.reset();
        return {};
    }
    auto s = r.read_string();
    if (!s)
        return std::unexpected(s.error());
    out = std::move(*s);
    return {};
}

json::Result<void> read_optional_size(json::Reader& r, std::optional<std::uint64_t>& out) {
    auto null = r.read_null();
    if (!null)
        return std::unexpected(null.error());
    if (*null) {
        out.reset();
        return {};
    }
    auto n = r.read_unsigned("u64");
    if (!n)
        return std::unexpected(n.error());
    out = *n;
    return {};
}

json::Result<void> read_texts(json::Reader& r, std::vector<std::string>& out) {
    out.clear();
    return r.read_sequence([&](json::Reader& element) -> json::Result<void> {
        auto s = element.read_string();
        if (!s)
            return std::unexpected(s.error());
        out.push_back(std::move(*s));
        return {};
    });
}

constexpr std::array<std::string_view, 31> message_fields = {
    "rules",       "hello",   "v",        "url",      "referrer",    "cookies",  "cookieJar",
    "userAgent",   "brands",  "filename", "finalUrl", "size",        "mime",     "post",
    "postType",    "private", "proxy",    "proxyPac", "proxyLogin",  "explicit", "panel",
    "video",       "src",     "title",    "hideSite", "openOptions", "page",     "links",
    "excludeSite", "open",    "declined"};

constexpr std::array<std::string_view, 3> notice_fields = {"why", "site", "name"};

constexpr std::array<std::string_view, 7> cookie_fields = {"name", "value",  "domain", "host_only",
                                                           "path", "secure", "expires"};

std::optional<std::size_t> index_in(std::span<const std::string_view> fields,
                                    std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == key)
            return i;
    return std::nullopt;
}

json::Result<void> read_message_field(Message& m, std::size_t i, json::Reader& r) {
    switch (i) {
    case 0:
        return read_flag(r, m.rules);
    case 1:
        return read_flag(r, m.hello);
    case 2:
        return read_optional_text(r, m.v);
    case 3:
        return read_text(r, m.url);
    case 4:
        return read_optional_text(r, m.referrer);
    case 5:
        return read_optional_text(r, m.cookies);
    case 6: {
        auto jar = decode_browser_cookie(r);
        if (!jar)
            return std::unexpected(jar.error());
        m.cookie_jar = std::move(*jar);
        return {};
    }
    case 7:
        return read_optional_text(r, m.user_agent);
    case 8:
        return read_texts(r, m.brands);
    case 9:
        return read_optional_text(r, m.filename);
    case 10:
        return read_optional_text(r, m.final_url);
    case 11:
        return read_optional_size(r, m.size);
    case 12:
        return read_optional_text(r, m.mime);
    case 13:
        return read_optional_text(r, m.post);
    case 14:
        return read_optional_text(r, m.post_type);
    case 15:
        return read_flag(r, m.private_window);
    case 16:
        return read_optional_text(r, m.proxy);
    case 17:
        return read_optional_text(r, m.proxy_pac);
    case 18:
        return read_flag(r, m.proxy_login);
    case 19:
        return read_flag(r, m.explicit_download);
    case 20:
        return read_flag(r, m.panel);
    case 21:
        return read_flag(r, m.video);
    case 22:
        return read_optional_text(r, m.src);
    case 23:
        return read_optional_text(r, m.title);
    case 24:
        return read_optional_text(r, m.hide_site);
    case 25:
        return read_flag(r, m.open_options);
    case 26:
        return read_optional_text(r, m.page);
    case 27:
        return read_texts(r, m.links);
    case 28:
        return read_optional_text(r, m.exclude_site);
    case 29:
        return read_flag(r, m.open);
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
    auto null = reader.read_null();
    if (!null)
        return std::unexpected(null.error());
    if (*null)
        return std::optional<Notice>{};
    Notice n;
    json::Record record{
        .name = "Notice",
        .fields = notice_fields,
        .required = 0,
        .index_of = [](std::string_view key) { return index_in(notice_fields, key); },
        .read =
            [&n](std::size_t i, json::Reader& r) {
                return read_text(r, i == 0 ? n.why : i == 1 ? n.site : n.name);
            }};
    auto ok = reader.read_record(record);
    if (!ok)
        return std::unexpected(ok.error());
    return std::optional<Notice>{std::move(n)};
}

json::Result<std::vector<ipc::BrowserCookie>> decode_browser_cookie(json::Reader& reader) {
    std::vector<ipc::BrowserCookie> jar;
    auto ok = reader.read_sequence([&jar](json::Reader& element) -> json::Result<void> {
        ipc::BrowserCookie c;
        json::Record record{.name = "BrowserCookie",
                            .fields = cookie_fields,
                            .required = 0,
                            .index_of = [](std::string_view key) -> std::optional<std::size_t> {
                                if (key == "hostOnly")
                                    return 3;
                                if (key == "expirationDate")
                                    return 6;
                                return index_in(cookie_fields, key);
                            },
                            .read = [&c](std::size_t i, json::Reader& r) -> json::Result<void> {
                                switch (i) {
                                case 0:
                                    return read_text(r, c.name);
                                case 1:
                                    return read_text(r, c.value);
                                case 2:
                                    return read_text(r, c.domain);
                                case 3:
                                    return read_flag(r, c.host_only);
                                case 4:
                                    return read_text(r, c.path);
                                case 5:
                                    return read_flag(r, c.secure);
                                default: {
                                    auto null = r.read_null();
                                    if (!null)
                                        return std::unexpected(null.error());
                                    if (*null) {
                                        c.expires.reset();
                                        return {};
                                    }
                                    auto d = r.read_double();
                                    if (!d)
                                        return std::unexpected(d.error());
                                    c.expires = *d;
                                    return {};
                                }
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
    json::Reader reader(body);
    json::Record record{
        .name = "Message",
        .fields = message_fields,
        .required = 0,
        .index_of = [](std::string_view key) { return index_in(message_fields, key); },
        .read = [&m](std::size_t i, json::Reader& r) { return read_message_field(m, i, r); }};
    if (auto ok = reader.read_record(record); !ok)
        return std::unexpected(ok.error());
    if (auto ok = reader.end(); !ok)
        return std::unexpected(ok.error());
    return m;
}

} // namespace nmhost
