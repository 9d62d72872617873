/*
 * Checks the capture rules with tables of cases: a row holds inputs and the expected verdict, and
 * a loop feeds the rows to the function under test. Some tests cover the parts (reason texts,
 * browser gate, file types, hosts, patterns), others the two decisions that combine them,
 * skip_reason and video_panel_shown. Long type lists are handled differently: there a plain word
 * walk works out the expected answer.
 */
#include "ipc/capture_rules.hpp"
#include "ipc/text.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ipc {
namespace {

using std::nullopt;
using Reason = std::optional<SkipReason>;

// Starts from the defaults, so a case states just its departure from them. The change runs on a
// local copy, which keeps one case from leaking into the next.
CaptureRules rules_with(const std::function<void(CaptureRules&)>& change) {
    auto rules = default_capture_rules();
    change(rules);
    return rules;
}

// The text tables are indexed by the enum value, so moving a reason without the matching move in
// each table shows up here as a wrong text.
TEST(CaptureRules, ReasonTables) {
    struct Case {
        SkipReason reason;
        std::string_view name, code, sentence;
    };
    const Case cases[] = {
        {SkipReason::IntegrationOff, "IntegrationOff", "integration-off",
         "Options > General > Use advanced browser integration is off"},
        {SkipReason::Browser, "Browser", "browser",
         "the browser is unticked in Options > General > Capture downloads from the following "
         "browsers"},
        {SkipReason::FileType, "FileType", "file-type", "its type isn't in Options > File types"},
        {SkipReason::Site, "Site", "site",
         "its site is in Options > File types > Don't start downloading automatically from the "
         "following sites"},
        {SkipReason::Address, "Address", "address",
         "its address is in Options > File types > Edit list (addresses left to the browser)"},
        {SkipReason::Small, "Small", "small",
         "it is smaller than Options > File types > Don't take files smaller than"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(skip_reason_name(c.reason), c.name);
        EXPECT_EQ(skip_reason_code(c.reason), c.code);
        EXPECT_EQ(skip_reason_sentence(c.reason), c.sentence);
        EXPECT_EQ(reason_from_name(c.code), c.reason);
    }
    // Lookup takes the code and nothing near it: "Site" is the name of a reason whose code is
    // "site", and a stray space or an underscore for the hyphen gives none.
    for (std::string_view other : {"", "Site", "site ", " site", "integration_off", "none"})
        EXPECT_EQ(reason_from_name(other), nullopt) << other;
}

TEST(CaptureRules, BrowserGate) {
    struct Case {
        bool integration;
        std::vector<BrowserTick> browsers;
        std::string_view browser;
        Reason expected;
    };
    // With the same name listed twice, the unticked entry wins in either order, so the search
    // can't stop at the first match. Names compare by case, an unlisted browser passes, and an
    // empty name is still matched against an empty entry.
    const Case cases[] = {
        {false, {}, "Google Chrome", SkipReason::IntegrationOff},
        {false, {{"Google Chrome", true}}, "Google Chrome", SkipReason::IntegrationOff},
        {true, {}, "Google Chrome", nullopt},
        {true, {{"Google Chrome", false}}, "Google Chrome", SkipReason::Browser},
        {true,
         {{"Google Chrome", true}, {"Google Chrome", false}},
         "Google Chrome",
         SkipReason::Browser},
        {true,
         {{"Google Chrome", false}, {"Google Chrome", true}},
         "Google Chrome",
         SkipReason::Browser},
        {true, {{"Google Chrome", false}}, "google chrome", nullopt},
        {true, {{"Google Chrome", false}}, "Microsoft Edge", nullopt},
        {true, {{"", false}}, "", SkipReason::Browser},
    };
    for (const auto& c : cases) {
        const auto rules = rules_with([&](CaptureRules& r) {
            r.advanced_integration = c.integration;
            r.browsers = c.browsers;
        });
        EXPECT_EQ(browser_gate(rules, c.browser), c.expected) << c.browser;
    }
}

TEST(CaptureRules, FileTypes) {
    struct Case {
        std::string_view types, file_name;
        bool taken;
    };
    // The extension follows the last dot: archive.tar.gz gives gz, so GZ takes it and TAR doesn't.
    // A star is a wildcard at the end of a word; in *ZIP or Z*P it's an ordinary character.
    // "file." has an empty extension, which * takes because its prefix is empty too.
    const Case cases[] = {
        {"GZ", "archive.tar.gz", true},
        {"TAR", "archive.tar.gz", false},
        {"zip", "A.ZIP", true},
        {"ZIP", "README", false},
        {"ZIP", "file.", false},
        {"*", "file.", true},
        {"*", "README", false}, // no dot, no extension to match
        {"*", "x.anything", true},
        {"r0*", "a.r0", true},
        {"r0*", "a.R01", true},
        {"r0*", "a.r0z", true},
        {"r0*", "a.r1", false},
        {"*ZIP", "a.zip", false},
        {"*ZIP", "a.*zip", true},
        {"Z*P", "a.zip", false},
        {"", "a.zip", false},
        {" \t ", "a.zip", false},
        {"mp3\u00A0zip", "a.zip", true},
        {"\u00e4", "a.\u00e4", true},
        {"\u00e4", "a.\u00c4", false}, // only ASCII letters fold
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_type_taken(c.types, c.file_name), c.taken)
            << '"' << c.types << "\" " << c.file_name;

    // The default list takes the multi-volume and numbered forms through its star words.
    for (std::string_view name : {"a.r00", "a.r42", "a.z01", "a.001", "a.gguf", "a.7z"})
        EXPECT_TRUE(file_type_taken(default_auto_types, name)) << name;
    for (std::string_view name : {"a.html", "a.js", "a.txt", "a.png", "a"})
        EXPECT_FALSE(file_type_taken(default_auto_types, name)) << name;
}

// Long lists are searched a vector of bytes at a time; the verdict must be the word-by-word
// one wherever a word falls, whatever white space or bytes surround it.
TEST(CaptureRules, LongTypeListsAgreeWithTheWordWalk) {
    // The reference answer: one word at a time, a star word by its prefix and any word by
    // equality, ASCII case ignored. For * the prefix is empty and begins any extension.
    const auto walk = [](std::string_view types, std::string_view extension) {
        for (auto word : text::split_white_space(types)) {
            if (word.ends_with('*') &&
                text::ascii_istarts_with(extension, word.substr(0, word.size() - 1)))
                return true;
            if (text::ascii_iequals(extension, word))
                return true;
        }
        return false;
    };
    // Forty bytes of words that match none of the names below. Cutting it at 0 to 39 shifts the
    // tested word a byte at a time across the edges of a vector.
    const std::string filler = "aaa bbb ccc ddd eee fff ggg hhh iii jjj ";
    const std::vector<std::string> words = {"zip",  "ZIP", "r0*",     "*",   "Zi*",
                                            "zipx", "z",   "zi\x01p", "*zip"};
    // The first four gaps are white space and separate words. The last two aren't: a control
    // character, and a lone lead byte that is no complete UTF-8 character.
    const std::vector<std::string> gaps = {" ", "\t\n", "\u00A0", "\u3000", "\x01", "\xC3"};
    // Each name begins with "a.", so cutting two characters below yields the extension without
    // relying on the code under test.
    const std::vector<std::string> names = {"a.zip",  "a.ZiP",  "a.zi",      "a.z",   "a.r07", "a.",
                                            "a.zipx", "a.*zip", "a.zi\x01p", "a.txt", "a. zip"};
    for (std::size_t offset = 0; offset < 40; ++offset) {
        for (const auto& word : words) {
            for (const auto& gap : gaps) {
                // The word in the middle, at the very end and at the very start. In the second
                // list it can join a cut filler word: offset 1 gives azip, which zip must not
                // match, while offset 4 leaves it a word of its own.
                const std::string lists[] = {
                    filler.substr(0, offset) + gap + word + gap + filler,
                    filler + filler.substr(0, offset) + word,
                    word + gap + filler + filler.substr(0, offset),
                };
                for (const auto& list : lists)
                    for (const auto& name : names)
                        ASSERT_EQ(file_type_taken(list, name),
                                  walk(list, std::string_view(name).substr(2)))
                            << '"' << list << "\" " << name;
            }
        }
    }
}

// The sites of a decision, plain host words and those with a scheme, a path or other white
// space alike.
TEST(CaptureRules, SiteListsOfEveryShape) {
    struct Case {
        std::string_view sites, url;
        bool listed;
    };
    // A pattern with a scheme and a path is matched by its host, but a port in it prevents the
    // match. A control character belongs to the word, so a.test\x01 is another name, while b.test
    // after the space is still found. In the last row the listed domain stands at the front of a
    // longer host, which isn't enough.
    const Case cases[] = {
        {"a.test *.Example.com", "https://cdn.EXAMPLE.com/x.zip", true},
        {"a.test\u00A0*.example.com", "https://cdn.example.com/x.zip", true},
        {"a.test\u00A0\u00A0b.test", "https://b.test/x.zip", true},
        {"a.test https://Files.test:8080/dl", "https://files.test/x.zip", false},
        {"a.test https://Files.test/dl", "https://files.test/x.zip", true},
        {"\u3000 https://*.files.test/dl \u3000", "http://x.files.test/x.zip", true},
        {"a.test\x01 b.test", "https://a.test/x.zip", false},
        {"a.test\x01 b.test", "https://b.test/x.zip", true},
        {"\xC3 a.test", "https://a.test/x.zip", true},
        {std::string_view(default_excluded_sites), "https://sub.update.microsoft.com/x.zip", true},
        {std::string_view(default_excluded_sites), "https://update.microsoft.com.evil/x.zip",
         false},
    };
    for (const auto& c : cases) {
        // ZIP lets x.zip past the file-type rule, which is asked before the sites; otherwise
        // FileType would be the reason.
        const auto rules = rules_with([&](CaptureRules& r) {
            r.auto_types = "ZIP";
            r.excluded_sites = std::string(c.sites);
            r.video_panel_sites = std::string(c.sites);
        });
        EXPECT_EQ(skip_reason(rules, c.url, "x.zip", ""),
                  c.listed ? Reason(SkipReason::Site) : nullopt)
            << c.sites << " / " << c.url;
        EXPECT_EQ(video_panel_shown(rules, c.url, ""), !c.listed) << c.sites << " / " << c.url;
    }
}

TEST(CaptureRules, HostOf) {
    struct Case {
        std::string_view url, host;
    };
    const Case cases[] = {
        {"https://user:pw@Sub.Example.COM:8443/p/a.zip?q=1#f", "sub.example.com"},
        {"https://a@b@Host.example/x", "host.example"},
        {"https://[::1]:8080/", "::1"},
        {"https://[::1", "::1"},
        {"https://[FE80::1]/", "fe80::1"},
        {"example.com/path", "example.com"},
        {"example.com:80", "example.com"},
        {"ftp://h?x@y", "h"},
        {"ftp://h#@y", "h"},
        {"https://", ""},
        {"", ""},
        {"a://b://c/d", "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_of(c.url), c.host) << c.url;
}

TEST(CaptureRules, SiteMatches) {
    struct Case {
        std::string_view host, word;
        bool matches;
    };
    // A *. pattern takes the domain itself and the hosts below it, but the dot has to be there:
    // badexample.com ends with the same letters and is refused. A plain host matches itself alone.
    // An empty host, a bare * and a bare *. give no match, so a stray star excludes nothing.
    const Case cases[] = {
        {"cdn.example.com", "*.example.com", true},
        {"example.com", "*.example.com", true},
        {"a.b.example.com", "*.EXAMPLE.com", true},
        {"badexample.com", "*.example.com", false},
        {"example.com.evil", "*.example.com", false},
        {"example.com", "HTTPS://Example.com/any/path", true},
        {"example.com", "  example.com\t", true},
        {"www.example.com", "example.com", false},
        {"example.com", "https://*.example.com/x", true},
        {"", "", false},
        {"", "*", false},
        {"example.com", "*", false},
        {"a.example.com", "*.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(site_matches(c.host, c.word), c.matches) << c.host << " / " << c.word;
}

TEST(CaptureRules, AddressPatterns) {
    struct Case {
        std::string_view url, entry;
        bool matches;
    };
    const Case cases[] = {
        {"HTTPS://Example.com/Downloads/a.zip", "example.com/downloads/*", true},
        {"https://example.com/a.zip", "https://example.com/*.zip", true},
        {"http://example.com/a.zip", "https://example.com/*.zip", false},
        {"https://example.com/a.zip", "example.com/a.zip", true},
        {"https://example.com/a.zip", "  EXAMPLE.com/a.zip \u3000", true},
        {"https://example.com/a.zip", "example.com/a", false},
        {"example.com/a.zip", "example.com/a.zip", true}, // no scheme in the address either
        {"https://x/", "*", true},
        {"", "*", true},
        {"a", "a*a", false}, // pieces never overlap
        {"aa", "a*a", true},
        {"axxbyyc", "a*b*c", true},
        {"abcb", "a*b*c", false},
        {"https://h/abc", "*b*", true},
        {"https://h/x.zip?s=1", "h/*.zip", false},
        {"https://h/x.zip?s=1", "h/*.zip*", true},
        {"https://h/a", "   ", false},
        {"https://h/a", "", false},
        {"https://h/a", "**", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address_matches(c.url, c.entry), c.matches) << c.url << " / " << c.entry;
}

TEST(CaptureRules, SkipReasonTakesTheFirstRuleThatApplies) {
    // Breaks four rules at once; the rows below get past them one by one through the browser, file
    // name or address, so the next reason in order shows.
    const auto everything_off = [](CaptureRules& r) {
        r.browsers = {{"Google Chrome", false}};
        r.auto_types = "ZIP";
        r.excluded_sites = "*.example.com";
        r.excluded_addresses = {"*"};
    };
    struct Case {
        std::string_view name;
        std::function<void(CaptureRules&)> change;
        std::string_view url, file_name, browser;
        Reason expected;
    };
    // The order traced on those settings: Google Chrome is unticked, Firefox isn't listed and
    // reaches the type, a.exe isn't ZIP, a.zip goes on to the site *.example.com, and other.test
    // passes that to meet the address *.
    const Case cases[] = {
        {"integration off first",
         [&](CaptureRules& r) {
             everything_off(r);
             r.advanced_integration = false;
         },
         "https://www.example.com/a.exe", "a.exe", "Google Chrome", SkipReason::IntegrationOff},
        {"then the browser", everything_off, "https://www.example.com/a.exe", "a.exe",
         "Google Chrome", SkipReason::Browser},
        {"then the type", everything_off, "https://www.example.com/a.exe", "a.exe", "Firefox",
         SkipReason::FileType},
        {"then the site", everything_off, "https://www.example.com/a.zip", "a.zip", "Firefox",
         SkipReason::Site},
        {"then the address", everything_off, "https://other.test/a.zip", "a.zip", "Firefox",
         SkipReason::Address},
        {"defaults take an archive", [](CaptureRules&) {}, "https://files.test/a.zip", "a.zip",
         "Google Chrome", nullopt},
        {"defaults leave a page", [](CaptureRules&) {}, "https://files.test/a.html", "a.html",
         "Google Chrome", SkipReason::FileType},
        {"defaults leave the update service", [](CaptureRules&) {},
         "http://Download.WindowsUpdate.com/c/msdownload/update/kb.cab", "kb.cab", "",
         SkipReason::Site},
        {"no type list", [](CaptureRules& r) { r.auto_types = ""; }, "https://files.test/a.zip",
         "a.zip", "", SkipReason::FileType},
        {"blank entries skipped",
         [](CaptureRules& r) {
             r.excluded_addresses = {" ", ""};
         },
         "https://files.test/a.zip", "a.zip", "", nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skip_reason(rules_with(c.change), c.url, c.file_name, c.browser), c.expected)
            << c.name;
}

// The panel depends on its own switch, the browser gate and its own site list; file types play no
// part. With no address the host is empty and matches no site, so the panel stays shown.
TEST(CaptureRules, VideoPanel) {
    struct Case {
        std::string_view name;
        std::function<void(CaptureRules&)> change;
        std::string_view url;
        bool shown;
    };
    const Case cases[] = {
        {"defaults", [](CaptureRules&) {}, "https://www.example.com/watch", true},
        {"site listed", [](CaptureRules& r) { r.video_panel_sites = "x.test *.example.com"; },
         "https://www.example.com/watch", false},
        {"other site", [](CaptureRules& r) { r.video_panel_sites = "*.example.com"; },
         "https://example.org/watch", true},
        {"panel off", [](CaptureRules& r) { r.video_panel = false; }, "https://a.test/", false},
        {"integration off", [](CaptureRules& r) { r.advanced_integration = false; },
         "https://a.test/", false},
        {"browser unticked",
         [](CaptureRules& r) {
             r.browsers = {{"Opera", false}};
         },
         "https://a.test/", false},
        {"no address", [](CaptureRules&) {}, "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(video_panel_shown(rules_with(c.change), c.url, "Opera"), c.shown) << c.name;
}

TEST(CaptureRules, BrowserDisplayName) {
    // Carries the Chrome and Safari marks at once, and rows append Edg/ or OPR/ to it, so their
    // answer depends on which mark is tested first.
    const std::string chrome_agent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/131.0.0.0 Safari/537.36";
    struct Case {
        std::vector<std::string> brands;
        std::string agent;
        std::string_view name;
    };
    // Known brands beat the agent text and follow a fixed priority, not the order reported: Floorp
    // with LibreWolf gives LibreWolf, but Floorp with Waterfox gives Floorp. In the agent, Edg/ is
    // tested before OPR/, and both before Chrome/, which such agents contain as well.
    const Case cases[] = {
        {{"Chromium", "Google Chrome"}, chrome_agent, "Google Chrome"},
        {{"Chromium", "Microsoft Edge", "Brave"}, chrome_agent, "Brave Browser"},
        {{}, "Mozilla/5.0 (X11; rv:133.0) Gecko/20100101 Firefox/133.0", "Mozilla Firefox"},
        {{}, "", ""},
        {{"Waterfox", "Zen"}, "", "Zen Browser"},
        {{"Floorp", "LibreWolf"}, "", "LibreWolf"},
        {{"Floorp", "Waterfox"}, "", "Floorp"},
        {{"Opera GX", "Waterfox"}, "", "Waterfox"},
        {{"Opera GX"}, chrome_agent, "Opera"},
        {{"Microsoft Edge", "Opera"}, "", "Opera"},
        {{"Microsoft Edge"}, "", "Microsoft Edge"},
        {{"zen"}, "", ""}, // brands compare exactly
        {{}, chrome_agent + " Edg/131.0 OPR/1", "Microsoft Edge"},
        {{}, chrome_agent + " OPR/115.0", "Opera"},
        {{}, "Opera/9.80 (Windows NT 6.1) Presto/2.12", "Opera"},
        {{}, "Mozilla/5.0 Firefox/133.0 Chrome/1", "Mozilla Firefox"},
        {{}, "Mozilla/5.0 (Macintosh) Version/18.1 Safari/605.1.15", "Apple Safari"},
        {{}, "mozilla firefox/1 chrome/1", ""}, // agent tests are case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser_display_name(c.agent, c.brands), c.name) << c.agent;
}

} // namespace
} // namespace ipc
