#include "nmhost/message.hpp"

#include <gtest/gtest.h>

namespace nmhost {
namespace {

// Gives the error text, or an empty string when the body is accepted. An accepted body thus fails
// both checks in the refusal test, as an empty string neither starts with the expected text nor
// holds a position.
std::string refusal(std::string_view body) {
    auto m = decode_message(body);
    return m ? "" : m.error().text();
}

// Null is refused for plain fields such as url, rules and brands, though optional ones take it. A
// repeated key is refused even if its first value was null. Whole numbers above the 64-bit range
// are read as floating point, so 18446744073709551616 is the wrong type for size. An array with
// more elements than fields ends in "trailing characters": the long case has 32 for 31 fields, the
// cookie has 8 for 7.
TEST(DecodeMessage, RefusalTexts) {
    // Expected text prefixes; every refusal ends with its position.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"xyz", "expected value at line 1 column 1"},
        {"nulx", "expected ident"},
        {"\"x\"", "invalid type: string \"x\", expected struct Message at line 1 column 3"},
        {"5", "invalid type: integer `5`, expected struct Message"},
        {"null", "invalid type: null, expected struct Message"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value"},
        {R"({"url":null})", "invalid type: null, expected a string at line 1 column"},
        {R"({"url":5})", "invalid type: integer `5`, expected a string"},
        {R"({"rules":null})", "invalid type: null, expected a boolean"},
        {R"({"rules":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"size":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"size":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"size":1e3})", "invalid type: floating point `1000.0`, expected u64"},
        {R"({"size":18446744073709551616})", "invalid type: floating point"},
        {R"({"size":"7"})", "invalid type: string \"7\", expected u64"},
        {R"({"v":"1","v":"2"})", "duplicate field `v`"},
        {R"({"v":null,"v":"2"})", "duplicate field `v`"},
        {R"({"brands":null})", "invalid type: null, expected a sequence"},
        {R"({"links":["a",null]})", "invalid type: null, expected a string"},
        {R"({"cookieJar":null})", "invalid type: null, expected a sequence"},
        {R"({"cookieJar":[5]})", "invalid type: integer `5`, expected struct BrowserCookie"},
        {R"({"cookieJar":[{"hostOnly":true,"host_only":false}]})", "duplicate field `host_only`"},
        {R"({"cookieJar":[{"expires":1,"expirationDate":2}]})", "duplicate field `expires`"},
        {R"({"cookieJar":[{"expires":"x"}]})", "invalid type: string \"x\", expected f64"},
        {R"({"cookieJar":[{"name":null}]})", "invalid type: null, expected a string"},
        {R"({"cookieJar":[["n","v","d",true,"/",false,1,2]]})", "trailing characters"},
        {R"({"declined":5})", "invalid type: integer `5`, expected struct Notice"},
        {R"({"declined":{"why":null}})", "invalid type: null, expected a string"},
        {R"({"declined":["a","b","c","d"]})", "trailing characters"},
        {"[false,false,null,\"\",null,null,[],null,[],null,null,null,null,null,null,false,null,"
         "null,false,false,false,false,null,null,null,false,null,[],null,false,null,1]",
         "trailing characters"},
        {"[true,]", "trailing comma"},
        {"{\"url\":\"\xff\"}", "invalid unicode code point"},
    };
    for (const auto& [body, text] : cases) {
        auto got = refusal(body);
        EXPECT_TRUE(got.starts_with(text)) << body << "\n  got: " << got;
        // Only the presence of a position is checked here; exact columns matter just where the
        // expected text includes them.
        EXPECT_NE(got.find(" at line "), std::string::npos) << body;
    }
}

TEST(DecodeMessage, NestingIsLimitedInSkippedValuesToo) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The message's own object is the first level: 127 arrays under an unknown key reach 128.
    const std::string limit = "recursion limit exceeded at line 1 column 132";
    const std::pair<std::string, std::string> cases[] = {
        {std::string("{\"x\":") + nested(127) + ",\"hello\":true}", ""},
        {std::string("{\"x\":") + nested(128) + ",\"hello\":true}", limit},
        {std::string("{\"x\":") + nested(100000) + ",\"hello\":true}", limit},
        {std::string("{\"x\":") + std::string(100000, '['), limit},
        {std::string("{\"declined\":{\"x\":") + nested(126) + "}}", ""},
        {std::string("{\"declined\":{\"x\":") + nested(127) + "}}",
         "recursion limit exceeded at line 1 column 143"},
    };
    for (const auto& [body, text] : cases) {
        EXPECT_EQ(refusal(body), text) << body.substr(0, 30);
        if (!text.empty()) {
            EXPECT_EQ(ipc::json::parse(body).error().text(), text) << body.substr(0, 30);
        }
    }
    const std::string open(100000, '[');
    EXPECT_TRUE(refusal(open + "]").starts_with("invalid type: sequence, expected a boolean"));
}

TEST(DecodeMessage, DefaultsAndBothForms) {
    // Four ways to say nothing: an empty object, an empty array, blanks around an object, and
    // unknown keys. "URL" is among the unknown ones because keys are matched by exact case.
    for (std::string_view body :
         {"{}", "[]", " \t\r\n{}\n", R"({"URL":"x","extra":{"d":[1,2]}})"}) {
        auto m = decode_message(body);
        ASSERT_TRUE(m) << body << ": " << m.error().text();
        EXPECT_EQ(m->url, "");
        EXPECT_FALSE(m->rules || m->hello || m->open || m->video || m->explicit_download);
        EXPECT_TRUE(m->links.empty() && m->brands.empty() && m->cookie_jar.empty());
        EXPECT_FALSE(m->v || m->size || m->declined || m->referrer);
    }
    // A short array fills fields from the front and leaves the rest at their defaults.
    auto first = decode_message("[true]");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->rules);
    EXPECT_FALSE(first->hello);

    // Null leaves an optional field absent, whereas a size of 0 is present and stays distinct from
    // an unknown size.
    auto referrer = decode_message(R"({"referrer":null,"size":0})");
    ASSERT_TRUE(referrer);
    EXPECT_FALSE(referrer->referrer);
    EXPECT_EQ(referrer->size, 0u);
    // The largest value that fits; one more is among the refusals above.
    auto huge = decode_message(R"({"size":18446744073709551615})");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->size, UINT64_MAX);
}

// Covers all 31 keys at once. The text values differ from one another, so two swapped text fields
// would show up. The cookie uses the spellings hostOnly and expirationDate, and the notice comes
// in its array form.
TEST(DecodeMessage, EveryKeyReachesItsField) {
    auto m = decode_message(R"({"rules":true,"hello":true,"v":"1.2","url":"https://a/b",
        "referrer":"r","cookies":"c=1","cookieJar":[{"name":"n","value":"v","domain":"d",
        "hostOnly":true,"path":"/","secure":true,"expirationDate":1700000000}],
        "userAgent":"UA","brands":["B1","B2"],"filename":"f.zip","finalUrl":"https://a/c",
        "size":42,"mime":"m","post":"p","postType":"pt","private":true,"proxy":"px",
        "proxyPac":"pac","proxyLogin":true,"explicit":true,"panel":true,"video":true,
        "src":"s","title":"t","hideSite":"h","openOptions":true,"page":"general",
        "links":["l1"],"excludeSite":"e","open":true,"declined":["site-access","example site","file.zip"]})");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_TRUE(m->rules && m->hello && m->private_window && m->proxy_login &&
                m->explicit_download && m->panel && m->video && m->open_options && m->open);
    EXPECT_EQ(m->v, "1.2");
    EXPECT_EQ(m->url, "https://a/b");
    EXPECT_EQ(m->referrer, "r");
    EXPECT_EQ(m->cookies, "c=1");
    ASSERT_EQ(m->cookie_jar.size(), 1u);
    const auto& c = m->cookie_jar[0];
    // Joins four fields into one check: n, v, d and / give "nvd/".
    EXPECT_EQ(c.name + c.value + c.domain + c.path, "nvd/");
    EXPECT_TRUE(c.host_only && c.secure);
    EXPECT_EQ(c.expires, 1700000000.0);
    EXPECT_EQ(m->user_agent, "UA");
    EXPECT_EQ(m->brands, (std::vector<std::string>{"B1", "B2"}));
    EXPECT_EQ(m->filename, "f.zip");
    EXPECT_EQ(m->final_url, "https://a/c");
    EXPECT_EQ(m->size, 42u);
    EXPECT_EQ(m->mime, "m");
    EXPECT_EQ(m->post, "p");
    EXPECT_EQ(m->post_type, "pt");
    EXPECT_EQ(m->proxy, "px");
    EXPECT_EQ(m->proxy_pac, "pac");
    EXPECT_EQ(m->src, "s");
    EXPECT_EQ(m->title, "t");
    EXPECT_EQ(m->hide_site, "h");
    EXPECT_EQ(m->page, "general");
    EXPECT_EQ(m->links, std::vector<std::string>{"l1"});
    EXPECT_EQ(m->exclude_site, "e");
    ASSERT_TRUE(m->declined);
    EXPECT_EQ(m->declined->why, "site-access");
    EXPECT_EQ(m->declined->site, "example site");
    EXPECT_EQ(m->declined->name, "file.zip");
}

// One jar may mix array and object cookies. An empty array is a cookie with all defaults, and a
// null expiry counts as absent. In the notice, the missing why stays empty and the unknown key is
// skipped.
TEST(DecodeMessage, CookieAndNoticeForms) {
    auto m = decode_message(
        R"({"cookieJar":[["n","v","d",true,"/p",true,1.5],{"host_only":false,"expires":null},[]],
            "declined":{"name":"x.zip","other":[1]}})");
    ASSERT_TRUE(m) << m.error().text();
    ASSERT_EQ(m->cookie_jar.size(), 3u);
    EXPECT_EQ(m->cookie_jar[0].path, "/p");
    EXPECT_EQ(m->cookie_jar[0].expires, 1.5);
    EXPECT_FALSE(m->cookie_jar[1].expires);
    EXPECT_EQ(m->cookie_jar[2].name, "");
    ASSERT_TRUE(m->declined);
    EXPECT_EQ(m->declined->why, "");
    EXPECT_EQ(m->declined->name, "x.zip");

    // A null notice is absent altogether, unlike an object that leaves out some texts.
    auto none = decode_message(R"({"declined":null})");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->declined);
}

} // namespace
} // namespace nmhost
