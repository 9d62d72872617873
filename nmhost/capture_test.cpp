/*
 * Exercises the capture decision and the request builders with hand-made messages, without a
 * browser or a running application. Each test starts from a message holding just an address and
 * sets the fields it is about, so an unset field in the result can be traced to its input. Rule
 * tests begin with the default settings and change single values. Many cases sit directly on
 * either side of a limit, or differ from a neighbour in one property.
 */
#include "nmhost/capture.hpp"

#include <gtest/gtest.h>

namespace nmhost {
namespace {

// Only the address is set; the other fields keep their defaults, which the tests rely on as "not
// given".
Message download(std::string url) {
    Message m;
    m.url = std::move(url);
    return m;
}

// The accepted rows show what normalizing changes: outer blanks go and "+0080" becomes 80, while
// the letter case of an IPv6 host stays. The refused rows each break one part, such as an
// upper-case scheme, a missing port, a second "+", a port of 0 or 65536, or an underscore in the
// host.
TEST(NormalizeProxy, KeptOrDropped) {
    using Out = std::optional<std::string>;
    const std::pair<std::string_view, Out> cases[] = {
        {"http://proxy.lan:8080", "http://proxy.lan:8080"},
        {" \t socks5h://p-1.example:1080\n", "socks5h://p-1.example:1080"},
        {"https://p:+0080", "https://p:80"},
        {"socks4://[::1]:1080", "socks4://[::1]:1080"},
        {"socks5://[FE80::1.2.3.4]:65535", "socks5://[FE80::1.2.3.4]:65535"},
        {"HTTP://p:80", std::nullopt},
        {"ftp://p:21", std::nullopt},
        {"p:80", std::nullopt},
        {"http://p", std::nullopt},
        {"http://p:", std::nullopt},
        {"http://p:+", std::nullopt},
        {"http://p:-1", std::nullopt},
        {"http://p:++1", std::nullopt},
        {"http://p:0", std::nullopt},
        {"http://p:65536", std::nullopt},
        {"http://p:99999999999999999999", std::nullopt},
        {"http://[]:80", std::nullopt},
        {"http://[::g]:80", std::nullopt},
        {"http://user:pw@p:80", std::nullopt},
        {"http://p:80/path", std::nullopt},
        {"http://:80", std::nullopt},
        {"http://p_q:80", std::nullopt},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalize_proxy(in), out) << in;
    // 253 characters is the longest host name taken; one more is refused.
    EXPECT_TRUE(normalize_proxy("http://" + std::string(253, 'a') + ":1"));
    EXPECT_FALSE(normalize_proxy("http://" + std::string(254, 'a') + ":1"));
}

// The host.example row has no path, so the last slash is the one before the host and the host
// itself becomes the name. Percent escapes stay undecoded, as in "a%20b.zip".
TEST(DownloadFileName, FromFilenameElseAddress) {
    struct Case {
        std::optional<std::string> filename;
        std::string url, expect;
    };
    const Case cases[] = {
        {"C:\\Users\\me\\Downloads\\setup.exe", "https://h/x", "setup.exe"},
        {"dir/a.zip", "https://h/x", "a.zip"},
        {"dir/", "https://h/p/b.zip", "b.zip"},
        {std::nullopt, "https://h/p/file.tar.gz?x=1/2#frag/3", "file.tar.gz"},
        {std::nullopt, "https://h/p/", ""},
        {std::nullopt, "https://host.example", "host.example"},
        {std::nullopt, "https://h/a%20b.zip", "a%20b.zip"},
        {"", "https://h/c.zip", "c.zip"},
    };
    for (const auto& c : cases) {
        auto m = download(c.url);
        m.filename = c.filename;
        EXPECT_EQ(download_file_name(m), c.expect) << c.url;
    }
}

// Three messages: one with usable values in the fields it checks, one whose optional values are
// empty or unusable, and one whose final address repeats the first.
TEST(BuildAppRequest, FieldByField) {
    auto m = download("https://h/p/x.zip?q");
    m.filename = "C:\\d\\x.zip";
    m.final_url = "https://cdn/x.zip";
    m.referrer = "https://h/";
    m.cookies = "a=1";
    m.cookie_jar = {[] {
        ipc::BrowserCookie c;
        c.name = "a";
        return c;
    }()};
    // An empty user agent is carried over as given, unlike an empty referrer or MIME type, which
    // are dropped.
    m.user_agent = "";
    m.size = 5;
    m.mime = "application/zip";
    // The empty body still counts as a body, so post_type below has to survive.
    m.post = "";
    m.post_type = "text/plain";
    m.private_window = true;
    m.proxy = "http://p:08";
    m.proxy_pac = "function FindProxyForURL(u, h) { return 'DIRECT'; }";
    m.proxy_login = true;
    auto r = build_app_request(m);
    EXPECT_EQ(r.url, "https://h/p/x.zip?q");
    EXPECT_EQ(r.name, "x.zip");
    EXPECT_EQ(r.final_url, "https://cdn/x.zip");
    EXPECT_EQ(r.referer, "https://h/");
    EXPECT_EQ(r.cookies, "a=1");
    ASSERT_EQ(r.cookie_jar.size(), 1u);
    EXPECT_EQ(r.user_agent, "");
    EXPECT_EQ(r.size, 5u);
    EXPECT_EQ(r.mime, "application/zip");
    EXPECT_EQ(r.post, "");
    EXPECT_EQ(r.post_type, "text/plain");
    EXPECT_TRUE(r.private_window && r.proxy_login);
    EXPECT_EQ(r.proxy, "http://p:8");
    EXPECT_EQ(r.proxy_pac, m.proxy_pac);

    auto bare = download("https://h/dir/");
    bare.final_url = "";
    bare.size = 0;
    // Has no body to go with, so it must be dropped.
    bare.post_type = "t";
    bare.referrer = "";
    bare.mime = "";
    bare.proxy = "ftp://p:1";
    // The marker is matched with its exact letter case, so this script is not taken.
    bare.proxy_pac = "function findproxyforurl() {}";
    auto b = build_app_request(bare);
    EXPECT_EQ(b.url, "https://h/dir/");
    EXPECT_FALSE(b.name || b.final_url || b.size || b.post_type || b.referer || b.mime || b.proxy ||
                 b.proxy_pac || b.user_agent || b.post);

    auto same = download("https://h/a");
    same.final_url = "https://h/a";
    EXPECT_FALSE(build_app_request(same).final_url);
}

// The limit is inclusive. Padding brings the script to exactly max_proxy_script characters, and
// the single space added afterwards pushes it over; the marker stays in place, so size alone makes
// the difference.
TEST(BuildAppRequest, ProxyScriptLimit) {
    const std::string marker = "FindProxyForURL";
    auto m = download("https://h/a");
    m.proxy_pac = marker + std::string(max_proxy_script - marker.size(), ' ');
    EXPECT_TRUE(build_app_request(m).proxy_pac);
    m.proxy_pac->push_back(' ');
    EXPECT_FALSE(build_app_request(m).proxy_pac);
}

// Covers the order of the checks as well as their results: the explicit flag comes before
// everything, and the final address is tested even when the first one passes.
TEST(DecideCapture, ExplicitSizeAndFinalAddress) {
    auto rules = ipc::default_capture_rules();
    rules.capture_min_kb = 10;
    rules.excluded_sites = "*.blocked.example";
    struct Case {
        std::string url;
        std::optional<std::uint64_t> size;
        std::optional<std::string> final_url;
        bool explicit_download;
        std::optional<ipc::SkipReason> expect;
    };
    // With a minimum of 10 KB the boundary is 10 * 1024 = 10240 bytes, so 10239 is Small and 10240
    // is taken. The one-byte file of unknown type reports FileType, not Small, because the rules
    // run before the size test.
    const Case cases[] = {
        {"https://h/a.zip", 10239, std::nullopt, false, ipc::SkipReason::Small},
        {"https://h/a.zip", 10240, std::nullopt, false, std::nullopt},
        {"https://h/a.zip", 0, std::nullopt, false, std::nullopt},
        {"https://h/a.zip", std::nullopt, std::nullopt, false, std::nullopt},
        {"https://h/a.unknowntype", 1, std::nullopt, false, ipc::SkipReason::FileType},
        {"https://h/a.unknowntype", 1, std::nullopt, true, std::nullopt},
        {"https://h/a.zip", std::nullopt, "https://dl.blocked.example/a.zip", false,
         ipc::SkipReason::Site},
        {"https://dl.blocked.example/a.zip", std::nullopt, "https://dl.blocked.example/a.zip",
         false, ipc::SkipReason::Site},
        {"https://h/a.zip", std::nullopt, "https://h/a.zip", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = download(c.url);
        m.size = c.size;
        m.final_url = c.final_url;
        m.explicit_download = c.explicit_download;
        EXPECT_EQ(decide_capture(m, rules), c.expect) << c.url;
    }

    // 2^54 * 1024 is 2^64, which would wrap to 0 and let every size through. The minimum is held
    // at UINT64_MAX instead, so one byte less is Small and only the maximum itself passes.
    rules.capture_min_kb = std::uint64_t(1) << 54;
    auto big = download("https://h/a.zip");
    big.size = UINT64_MAX - 1;
    EXPECT_EQ(decide_capture(big, rules), ipc::SkipReason::Small);
    big.size = UINT64_MAX;
    EXPECT_EQ(decide_capture(big, rules), std::nullopt);

    rules = ipc::default_capture_rules();
    rules.advanced_integration = false;
    // This address would also fail on its file type; the expected reason shows that the
    // integration switch is reported first.
    auto off = download("https://h/a.unknowntype");
    EXPECT_EQ(decide_capture(off, rules), ipc::SkipReason::IntegrationOff);
    off.explicit_download = true;
    EXPECT_EQ(decide_capture(off, rules), std::nullopt);
}

// Walks one message through both sources, page and direct media, then through the two refusals and
// the explicit override.
TEST(VideoRequest, PageSourceAndRefusals) {
    auto rules = ipc::default_capture_rules();
    auto page = download("https://v.example/watch");
    page.referrer = "https://ref/";
    // Not an http(s) address, so the page is used as the source and keeps its own referrer.
    page.src = "blob:https://v.example/1";
    page.title = "  A title ";
    page.cookies = "c=1";
    auto r = std::get<ipc::AppRequest>(video_request(page, rules, "Google Chrome"));
    EXPECT_EQ(r.video_page, "https://v.example/watch");
    EXPECT_EQ(r.referer, "https://ref/");
    EXPECT_EQ(r.video_title, "  A title ");
    EXPECT_EQ(r.cookies, "c=1");
    // A video request has no download address, only a video page.
    EXPECT_FALSE(r.url);

    page.src = "https://cdn.example/v.mp4";
    page.title = "   ";
    // The message still has its referrer, but a direct source takes the page as referer instead.
    r = std::get<ipc::AppRequest>(video_request(page, rules, "Google Chrome"));
    EXPECT_EQ(r.video_page, "https://cdn.example/v.mp4");
    EXPECT_EQ(r.referer, "https://v.example/watch");
    EXPECT_FALSE(r.video_title);

    // Only the prefix is tested, so an address with no host gets through this step.
    EXPECT_TRUE(
        std::holds_alternative<ipc::AppRequest>(video_request(download("http://"), rules, "")));
    // The prefix test is case-sensitive and does not trim, so an upper-case scheme or a leading
    // space is refused.
    for (std::string url : {"HTTPS://v.example/", "ftp://v.example/", " https://v/"}) {
        auto refusal = std::get<VideoRefusal>(video_request(download(url), rules, ""));
        EXPECT_EQ(refusal.why, "refused");
        EXPECT_EQ(refusal.error, "not an http(s) page");
    }
    rules.video_panel = false;
    auto off = std::get<VideoRefusal>(video_request(page, rules, ""));
    EXPECT_EQ(off.why, "options");
    EXPECT_EQ(off.error, "the video button is off here");
    // Explicit requests get past the switched-off panel.
    page.explicit_download = true;
    EXPECT_TRUE(std::holds_alternative<ipc::AppRequest>(video_request(page, rules, "")));
}

} // namespace
} // namespace nmhost
