/*
 * Runs JSON bodies through decoding, dispatch and reply encoding, with a recorder standing where
 * the application and the log would be. `run` gives back the encoded reply together with the
 * requests sent and the lines logged, so a test can check both what happened and what did not.
 * Unless a test passes its own, the default capture rules and the browser name "Google Chrome"
 * apply.
 */
#include "ipc/capture_rules.hpp"
#include "nmhost/dispatch.hpp"

#include <gtest/gtest.h>

namespace nmhost {
namespace {

struct Recorder {
    std::vector<ipc::AppRequest> sent;
    std::vector<std::string> logged;
    // The callbacks capture `this`, so the recorder must outlive the services it hands out and
    // stay where it is. Delivery always succeeds here, which is why a plain ok reply in these
    // tests can also mean that a request was sent.
    Services services() {
        return {.deliver =
                    [this](const ipc::AppRequest& r) {
                        sent.push_back(r);
                        return ok_reply();
                    },
                .log = [this](const std::string& line) { logged.push_back(line); }};
    }
};

struct Outcome {
    std::string reply;
    std::vector<ipc::AppRequest> sent;
    std::vector<std::string> logged;
};

Outcome run(std::string_view body, const ipc::CaptureRules& rules = ipc::default_capture_rules(),
            std::string_view browser = "Google Chrome") {
    auto m = decode_message(body);
    EXPECT_TRUE(m) << body;
    // The failed expectation above doesn't stop the test, so an undecodable body returns an empty
    // outcome before `m` is dereferenced.
    if (!m)
        return {};
    Recorder rec;
    auto reply = dispatch(*m, rules, browser, rec.services());
    return {encode_reply(reply), rec.sent, rec.logged};
}

TEST(Schemes, SupportedSchemesAndLinks) {
    // The scheme must start the text and be followed by "://", which rules out "http:a",
    // "mailto:x@y" and a leading blank. Case is ignored, and the link list below keeps its
    // spelling, order and duplicates.
    const std::pair<std::string_view, bool> cases[] = {
        {"http://a", true},  {"HTTPS://a", true},   {"ftp://a", true}, {"FtPs://a", true},
        {"ftpes://a", true}, {"sftp://a", false},   {"http:a", false}, {" http://a", false},
        {"", false},         {"mailto:x@y", false}, {"://a", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(has_supported_scheme(text), ok) << text;
    EXPECT_EQ(supported_links({"mailto:a@b", "HTTP://x/1", " http://x/2", "ftp://y", "HTTP://x/1"}),
              (std::vector<std::string>{"HTTP://x/1", "ftp://y", "HTTP://x/1"}));
}

TEST(Dispatch, SettingsReplyAndItsGate) {
    auto rules = ipc::default_capture_rules();
    rules.auto_types = "ZIP RAR";
    rules.excluded_sites = "a.example";
    rules.excluded_addresses = {"x/*"};
    rules.capture_opened = false;
    rules.capture_min_kb = 7;
    const std::string common = R"({"ok":true,"version":"0.5.1","types":"ZIP RAR",)";
    // The body also names a downloadable URL, yet `hello` is answered with the settings and the
    // URL is not looked at. `captureOff` is absent while capture is on.
    EXPECT_EQ(run(R"({"hello":true,"url":"https://h/a.zip"})", rules).reply,
              common + R"("capture":true,"excludedSites":"a.example","excludedAddresses":["x/*"],)"
                       R"("opened":false,"minKb":7})");
    rules.browsers = {{"Google Chrome", false}};
    auto unticked = run(R"({"rules":true})", rules);
    EXPECT_EQ(unticked.reply,
              common + R"("capture":false,"excludedSites":"a.example","excludedAddresses":["x/*"],)"
                       R"("opened":false,"minKb":7,"captureOff":"browser"})");
    // The browser is still unticked from the step before, so this also shows that the switched-off
    // integration is reported ahead of the browser's own setting.
    rules.advanced_integration = false;
    EXPECT_NE(run(R"({"rules":true})", rules).reply.find(R"("captureOff":"integration-off")"),
              std::string::npos);
    EXPECT_TRUE(unticked.sent.empty() && unticked.logged.empty());
}

TEST(Dispatch, Notices) {
    const std::string prefix = "browser integration: Google Chrome keeps file.zip from s: ";
    // Each notice lists the reason, the site and the file name. Reasons are matched exactly, so
    // "Site" is quoted as an unknown text, and the 40 digits of the last row come back as their
    // first 32.
    const std::pair<std::string_view, std::string> cases[] = {
        {R"(["file-type","s","file.zip"])", "its type isn't in Options > File types"},
        {R"(["site-access","s","file.zip"])",
         "the browser doesn't let the extension read this site (its site access is limited)"},
        {R"(["a\"b","s","file.zip"])", R"("a\"b")"},
        {R"(["","s","file.zip"])", R"("")"},
        {R"(["Site","s","file.zip"])", R"("Site")"},
        {R"(["0123456789012345678901234567890123456789","s","file.zip"])",
         R"("01234567890123456789012345678901")"},
    };
    for (const auto& [notice, reason] : cases) {
        // Every body asks for the panel as well. If that question were answered first, the reply
        // could look the same but nothing would be logged, so the log check below is what proves
        // the order.
        auto out = run(std::string(R"({"panel":true,"declined":)") + std::string(notice) + "}");
        EXPECT_EQ(out.reply, R"({"ok":true})");
        ASSERT_EQ(out.logged.size(), 1u) << notice;
        EXPECT_EQ(out.logged[0], prefix + reason);
        EXPECT_TRUE(out.sent.empty());
    }
}

TEST(Dispatch, RowsInOrder) {
    struct Case {
        std::string_view body;
        std::string reply;
        // A field of the one request sent, or empty when nothing is sent.
        std::function<std::optional<std::string>(const ipc::AppRequest&)> field;
        // No value here, with `field` set, means that a request was sent and left that field
        // unset. That differs from a null `field`, which means that no request was sent.
        std::optional<std::string> expect;
    };
    auto show = [](const ipc::AppRequest& r) { return r.show; };
    auto hide = [](const ipc::AppRequest& r) { return r.panel_hide_site; };
    auto exclude = [](const ipc::AppRequest& r) { return r.exclude_site; };
    auto url = [](const ipc::AppRequest& r) { return r.url; };
    auto links = [](const ipc::AppRequest& r) -> std::optional<std::string> {
        std::string all;
        for (const auto& l : r.links)
            all += l + ";";
        return all;
    };
    auto video = [](const ipc::AppRequest& r) { return r.video_page; };
    const std::string ok = R"({"ok":true})";
    // Many rows carry the keys of two questions, so the expected field tells which one won. With a
    // blank `hideSite` and `open`, for example, a request goes out with `show` unset, as `open`
    // sends it. A list holding just unsupported links is refused although `video` is set, while an
    // empty list lets `video` through.
    const Case cases[] = {
        {R"({"panel":true})", ok, nullptr, {}},
        {R"({"panel":true,"url":"https://www.example.com/watch","open":true})", ok, nullptr, {}},
        {R"({"hideSite":" a.example \n","open":true})", ok, hide, "a.example"},
        {R"({"hideSite":" \u3000 ","open":true})", ok, show, std::nullopt},
        {R"({"openOptions":true,"page":"general"})", ok, show, "options:general"},
        {R"({"openOptions":true,"page":"General"})", ok, show, "options:panels"},
        {R"({"openOptions":true,"page":" general"})", ok, show, "options:panels"},
        {R"({"openOptions":true})", ok, show, "options:panels"},
        {R"({"open":true,"excludeSite":"x"})", ok, exclude, std::nullopt},
        {R"({"excludeSite":"  b.example ","links":["http://x"]})", ok, exclude, "b.example"},
        {R"({"excludeSite":"  ","links":["mailto:a@b","HTTP://x/1"," http://x/2"]})", ok, links,
         "HTTP://x/1;"},
        {R"({"links":["mailto:a@b"," http://x"],"video":true,"url":"https://v/"})",
         R"({"ok":false,"error":"no link Tessaro downloads","why":"refused"})",
         nullptr,
         {}},
        {R"({"links":[],"video":true,"url":"https://v/"})", ok, video, "https://v/"},
        {R"({"video":true,"url":"ftp://v/"})",
         R"({"ok":false,"error":"not an http(s) page","why":"refused"})",
         nullptr,
         {}},
        {R"({"url":"ftpes://h/a.zip"})", ok, url, "ftpes://h/a.zip"},
        {R"({"url":"sftp://h/a.zip"})",
         R"({"ok":false,"error":"not an http(s) or ftp(s) URL","why":"refused"})",
         nullptr,
         {}},
        {R"({"url":"h/a.zip"})",
         R"({"ok":false,"error":"not an http(s) or ftp(s) URL","why":"refused"})",
         nullptr,
         {}},
        {R"({})",
         R"({"ok":false,"error":"not an http(s) or ftp(s) URL","why":"refused"})",
         nullptr,
         {}},
    };
    for (const auto& c : cases) {
        auto out = run(c.body);
        EXPECT_EQ(out.reply, c.reply) << c.body;
        // Testing an empty `std::function` gives false; calling it would throw, so these rows end
        // here.
        if (!c.field) {
            EXPECT_TRUE(out.sent.empty()) << c.body;
            continue;
        }
        ASSERT_EQ(out.sent.size(), 1u) << c.body;
        EXPECT_EQ(c.field(out.sent[0]), c.expect) << c.body;
    }
}

TEST(Dispatch, OpenSendsTheDefaultRequestAndLinksCarryTheirContext) {
    auto open = run(R"({"open":true,"url":"https://h/a.zip"})");
    ASSERT_EQ(open.sent.size(), 1u);
    // Comparing the encoded lines covers the request as a whole, so the `url` in the body can't
    // have slipped into it through some field that isn't listed here.
    EXPECT_EQ(ipc::request_line("T", open.sent[0]), ipc::request_line("T", ipc::AppRequest{}));

    auto links = run(R"({"links":["https://a/1"],"referrer":"","cookies":"c=1","userAgent":"",
        "private":true,"url":"https://u/","filename":"n.zip","cookieJar":[{"name":"a"}]})");
    ASSERT_EQ(links.sent.size(), 1u);
    const auto& r = links.sent[0];
    // The empty referrer is dropped, and `url`, `filename` and `cookieJar` are not taken over for
    // links. The empty user agent, by contrast, is passed on as an empty text rather than left
    // unset.
    EXPECT_FALSE(r.referer || r.url || r.name);
    EXPECT_TRUE(r.cookie_jar.empty());
    EXPECT_EQ(r.cookies, "c=1");
    EXPECT_EQ(r.user_agent, "");
    EXPECT_TRUE(r.private_window);
}

TEST(Dispatch, DownloadLeftToTheBrowser) {
    auto out = run(R"({"url":"https://Files.Example/d/setup.unknowntype?x"})");
    // The delimiter `j` is needed because the JSON contains `)"` after "FileType", which would end
    // a plain raw string.
    EXPECT_EQ(out.reply, R"j({"ok":false,"error":"left to the browser by Options (FileType)",)j"
                         R"("why":"options","declined":"file-type"})");
    ASSERT_EQ(out.logged.size(), 1u);
    // The logged host is in lower case although the URL isn't, and the file name leaves out the
    // query "?x".
    EXPECT_EQ(out.logged[0], "browser integration: Google Chrome keeps setup.unknowntype from "
                             "files.example: its type isn't in Options > File types");
    EXPECT_TRUE(out.sent.empty());

    // One byte is below the limit of 1 KB, so the size declines a type that would otherwise be
    // taken. The rules are built by a lambda called on the spot, which leaves the defaults of the
    // other tests alone.
    auto priv = run(R"({"url":"https://h/a.zip","private":true,"size":1})", [] {
        auto r = ipc::default_capture_rules();
        r.capture_min_kb = 1;
        return r;
    }());
    EXPECT_EQ(priv.reply, R"j({"ok":false,"error":"left to the browser by Options (Small)",)j"
                          R"("why":"options","declined":"small"})");
    ASSERT_EQ(priv.logged.size(), 1u);
    // For a private window the line names neither the file nor the site, but still gives the
    // reason.
    EXPECT_EQ(priv.logged[0], "browser integration: Google Chrome keeps a download from a private "
                              "window: it is smaller than Options > File types > Don't take files "
                              "smaller than");
}

} // namespace
} // namespace nmhost
