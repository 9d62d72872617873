/*
 * Checks the capture settings from the built-in lists up to loading from disk. The first tests pin
 * the size and form of the default lists and the word splitting on which the replacement of former
 * defaults rests. Table-driven tests then feed whole JSON texts to the parser and compare the
 * complete CaptureRules value, so a setting that changes unexpectedly fails a case as well. The
 * last tests use a temporary folder per test, and one of them also changes an environment variable
 * and puts it back.
 */
#include "ipc/capture_settings.hpp"
#include "ipc/text.hpp"
#include "platform/env.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace ipc {
namespace {

using Change = std::function<void(CaptureRules&)>;

// Builds the expected value of a case: the defaults with the case's change applied. An empty
// Change stands for the complete defaults; it has to be tested first, because calling an empty
// std::function throws.
CaptureRules changed(const Change& change) {
    auto rules = default_capture_rules();
    if (change)
        change(rules);
    return rules;
}

TEST(CaptureSettings, DefaultListsHaveTheirShape) {
    // The literal is joined from many pieces, and exact counts guard the seams: a space lost at
    // the end of a piece would merge two words, giving 290 words and 1322 characters.
    EXPECT_EQ(default_auto_types.size(), 1323u);
    EXPECT_EQ(text::split_white_space(default_auto_types).size(), 291u);
    EXPECT_EQ(type_words(default_auto_types).size(), 291u);

    struct Former {
        std::size_t words, chars;
    };
    // Words and characters of each former list, in the order of the header. The second list is the
    // first plus "TORRENT " and so has one word and eight characters more.
    const Former former[] = {{53, 209}, {54, 217}, {71, 301}};
    for (std::size_t i = 0; i < former_default_auto_types.size(); ++i) {
        EXPECT_EQ(text::split_white_space(former_default_auto_types[i]).size(), former[i].words);
        EXPECT_EQ(former_default_auto_types[i].size(), former[i].chars);
    }

    // *.domain, host, *.domain, host, host, *.domain; single spaces, 131 characters.
    EXPECT_EQ(default_excluded_sites.size(), 131u);
    EXPECT_EQ(default_excluded_sites.find("  "), std::string_view::npos);
    const auto sites = text::split_white_space(default_excluded_sites);
    // Fatal on purpose: the loop below indexes wildcard, which has six entries, by the position of
    // the site.
    ASSERT_EQ(sites.size(), 6u);
    const bool wildcard[] = {true, false, true, false, false, true};
    for (std::size_t i = 0; i < sites.size(); ++i) {
        EXPECT_EQ(sites[i].starts_with("*."), wildcard[i]) << sites[i];
        // The search starts at 1 to pass over a leading star, so a star anywhere later in the
        // pattern fails.
        EXPECT_EQ(sites[i].find('*', 1), std::string_view::npos) << sites[i];
        // Lower-casing must change nothing, which shows that the patterns are stored in lower
        // case.
        EXPECT_EQ(text::ascii_lower(sites[i]), sites[i]);
    }
}

TEST(CaptureSettings, Defaults) {
    const auto r = default_capture_rules();
    EXPECT_TRUE(r.advanced_integration);
    EXPECT_TRUE(r.browsers.empty());
    EXPECT_EQ(r.auto_types, default_auto_types);
    EXPECT_EQ(r.excluded_sites, default_excluded_sites);
    EXPECT_TRUE(r.excluded_addresses.empty());
    EXPECT_TRUE(r.video_panel);
    EXPECT_EQ(r.video_panel_sites, "");
    EXPECT_TRUE(r.capture_opened);
    EXPECT_EQ(r.capture_min_kb, 0u);
}

TEST(CaptureSettings, TypeWords) {
    struct Case {
        std::string_view text;
        std::vector<std::string> words;
    };
    // Order and duplicates stay as given, as the last case shows; sorting and removing duplicates
    // happen only when a list is compared with the former defaults.
    const Case cases[] = {
        {"", {}},
        {" \t\r\n", {}},
        {"zip rar", {"ZIP", "RAR"}},
        {"  r0*\tZip\n7z  ", {"R0*", "ZIP", "7Z"}},
        // U+00A0, U+3000 and U+2028 separate too; only ASCII letters change case.
        {"mp4\u00A0mkv\u3000\u00e4bc\u2028x", {"MP4", "MKV", "\u00e4BC", "X"}},
        {"zip zip", {"ZIP", "ZIP"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(type_words(c.text), c.words) << c.text;
}

TEST(CaptureSettings, FormerDefaultTypesAreReplaced) {
    // Former list 2 shuffled, lower-cased, with a duplicate and mixed white space.
    std::vector<std::string> words;
    for (auto w : text::split_white_space(former_default_auto_types[1]))
        words.push_back(text::ascii_lower(w));
    std::reverse(words.begin(), words.end());
    // The list itself holds this word too, so starting with it supplies the duplicate.
    std::string shuffled = "zip";
    // The separator depends on the word's length: odd lengths such as `r0*` get a tab, even ones
    // such as `7z` a no-break space and a space.
    for (const auto& w : words)
        shuffled += (w.size() % 2 ? "\t" : "\u00A0 ") + w;

    // One word too many here and one too few below: a near match must not be taken for a former
    // default, or a user's own edit would be lost.
    const std::string former3_plus = std::string(former_default_auto_types[2]) + " XYZ";
    std::string former1_minus(former_default_auto_types[0]);
    former1_minus.erase(former1_minus.rfind(' ')); // drops ZIP

    struct Case {
        std::string_view name;
        std::string stored;
        bool replaced;
    };
    // In the R0 case, 3GP and 7Z are duplicates and vanish in the set comparison, so R0 is the one
    // extra word; it differs from R0* because the star is part of the word.
    const Case cases[] = {
        {"former 1", std::string(former_default_auto_types[0]), true},
        {"former 2 reordered", shuffled, true},
        {"former 3", std::string(former_default_auto_types[2]), true},
        {"former 3 plus one", former3_plus, false},
        {"former 1 less one", former1_minus, false},
        {"former 2 with R0 for R0*", "3GP 7Z R0 " + std::string(former_default_auto_types[1]),
         false},
        {"empty", "", false},
        {"custom spacing kept", "  zip\t rar ", false},
        {"current default", std::string(default_auto_types), false},
    };
    for (const auto& c : cases) {
        const auto out = replace_former_default_types(c.stored);
        // A list that is kept is compared with its exact stored text, so trimmed blanks or changed
        // case would fail too.
        EXPECT_EQ(out, c.replaced ? std::string(default_auto_types) : c.stored) << c.name;
    }
}

// Many failing inputs carry a capture_min_kb of 7. If the parser kept what it had read before the
// error, the result would show 7 where the defaults have 0, so these cases prove that a failure
// discards everything.
TEST(CaptureSettings, ReadingGivesSettingsOrCompleteDefaults) {
    struct Case {
        std::string_view name;
        std::string bytes;
        Change change; // from the defaults; empty: all defaults
    };
    // The nesting cases pin a limit of 128 levels, counting the enclosing objects. Under a
    // top-level key, 127 arrays plus one object make 128 and pass, while 128 arrays make 129 and
    // fail. Inside settings there are two objects around the value, so 126 arrays pass and 127
    // fail. The size cases meet at the top of 64 bits: 18446744073709551615 is read, one more is
    // refused. The surplus array case gives ten values for nine fields.
    const Case cases[] = {
        // Everything that fails gives the complete defaults.
        {"empty", "", {}},
        {"white space", " \t\r\n ", {}},
        {"byte-order mark", "\xEF\xBB\xBF{\"settings\":{\"capture_min_kb\":7}}", {}},
        {"not json", "settings: yes", {}},
        {"trailing characters", R"({"settings":{"capture_min_kb":7}} x)", {}},
        {"invalid utf-8", "{\"settings\":{\"capture_min_kb\":7},\"x\":\"\xC3\x28\"}", {}},
        {"stray continuation byte", "{\"settings\":{\"capture_min_kb\":7},\"x\":\"ab\x80\"}", {}},
        {"overlong form", "{\"settings\":{\"capture_min_kb\":7},\"x\":\"\xC0\xAF\"}", {}},
        {"surrogate", "{\"settings\":{\"capture_min_kb\":7},\"x\":\"\xED\xA0\x80\"}", {}},
        {"cut at the end", "{\"settings\":{\"capture_min_kb\":7}}\xE2\x82", {}},
        {"settings null", R"({"settings":null})", {}},
        {"settings twice", R"({"settings":{},"settings":{}})", {}},
        {"negative size", R"({"settings":{"capture_min_kb":-1}})", {}},
        {"fractional size", R"({"settings":{"capture_min_kb":1.0}})", {}},
        {"exponent size", R"({"settings":{"capture_min_kb":1e3}})", {}},
        {"size past 64 bits", R"({"settings":{"capture_min_kb":18446744073709551616}})", {}},
        {"flag as text", R"({"settings":{"capture_min_kb":7,"video_panel":"yes"}})", {}},
        {"null flag", R"({"settings":{"capture_min_kb":7,"advanced_integration":null}})", {}},
        {"null text", R"({"settings":{"capture_min_kb":7,"auto_types":null}})", {}},
        {"null list", R"({"settings":{"capture_min_kb":7,"excluded_addresses":null}})", {}},
        {"address not text", R"({"settings":{"capture_min_kb":7,"excluded_addresses":[1]}})", {}},
        {"browser as object", R"({"settings":{"browsers":[{"name":"x"}]}})", {}},
        {"browser of one", R"({"settings":{"browsers":[["x"]]}})", {}},
        {"browser of three", R"({"settings":{"browsers":[["x",true,1]]}})", {}},
        {"browser swapped", R"({"settings":{"browsers":[[true,"x"]]}})", {}},
        {"duplicate key", R"({"settings":{"video_panel":true,"video_panel":false}})", {}},
        {"surplus array value", R"({"settings":[true,[],"","",[],true,"",true,5,1]})", {}},
        {"stored surplus", R"([{"capture_min_kb":7},1])", {}},
        {"settings not a record", R"({"settings":"x"})", {}},
        {"bad json elsewhere", R"({"settings":{"capture_min_kb":7},"downloads":[1,]})", {}},
        {"skipped value too deep",
         std::string("{\"d\":") + std::string(128, '[') + std::string(128, ']') +
             ",\"settings\":{\"capture_min_kb\":7}}",
         {}},
        {"skipped setting too deep",
         std::string("{\"settings\":{\"x\":") + std::string(127, '[') + std::string(127, ']') +
             ",\"capture_min_kb\":7}}",
         {}},

        // What is read.
        {"no settings", R"({"downloads":[]})", {}},
        {"other scripts",
         "{\"d\":[\"r\u00e9sum\u00e9 \u65e5\u672c "
         "\U0001F600\"],\"settings\":{\"capture_min_kb\":7}}",
         [](CaptureRules& r) { r.capture_min_kb = 7; }},
        {"other keys skipped",
         R"({"downloads":[{"url":"x","a":[1,{"b":null}]}],"settings":{"capture_min_kb":100}})",
         [](CaptureRules& r) { r.capture_min_kb = 100; }},
        {"skipped values at the limit",
         std::string("{\"d\":") + std::string(127, '[') + std::string(127, ']') +
             ",\"settings\":{\"x\":" + std::string(126, '[') + std::string(126, ']') +
             ",\"capture_min_kb\":7}}",
         [](CaptureRules& r) { r.capture_min_kb = 7; }},
        {"largest size", R"({"settings":{"capture_min_kb":18446744073709551615}})",
         [](CaptureRules& r) { r.capture_min_kb = UINT64_MAX; }},
        {"unknown settings skipped",
         R"({"settings":{"theme":{"x":[null]},"video_panel":false,"other":null}})",
         [](CaptureRules& r) { r.video_panel = false; }},
        {"browsers in order",
         R"({"settings":{"browsers":[["Google Chrome",false],["Microsoft Edge",true]]}})",
         [](CaptureRules& r) {
             // The expected list has the order of the input, and operator== on vectors compares
             // element by element, so a reordered list fails.
             r.browsers = {{"Google Chrome", false}, {"Microsoft Edge", true}};
         }},
        {"every key",
         R"({"settings":{"advanced_integration":false,"browsers":[["B",true]],"auto_types":"zip",
             "excluded_sites":"","excluded_addresses":["a","b*"],"video_panel":false,
             "video_panel_sites":"*.v.com","capture_opened":false,"capture_min_kb":3}})",
         [](CaptureRules& r) {
             // Each value differs from its default, so a key that was skipped or stored in the
             // wrong member shows. The initialiser follows the declaration order of CaptureRules
             // and must change with it.
             r = CaptureRules{false, {{"B", true}}, "zip", "", {"a", "b*"},
                              false, "*.v.com",     false, 3};
         }},
        {"array form, short", R"({"settings":[false,[["B",false]]]})",
         [](CaptureRules& r) {
             // The two array elements fill the first two fields; the seven that have no element
             // keep their defaults.
             r.advanced_integration = false;
             r.browsers = {{"B", false}};
         }},
        {"array form, full", R"({"settings":[true,[],"7z","s",["x"],false,"v",false,9]})",
         [](CaptureRules& r) {
             // Nine values for nine fields, by position alone: this case ties the order of the
             // array form to the order of the members.
             r = CaptureRules{true, {}, "7z", "s", {"x"}, false, "v", false, 9};
         }},
        {"stored as array", R"([{"capture_opened":false}])",
         [](CaptureRules& r) { r.capture_opened = false; }},
        {"empty types kept", R"({"settings":{"auto_types":""}})",
         [](CaptureRules& r) { r.auto_types = ""; }},
        {"former list replaced",
         "{\"settings\":{\"auto_types\":\"" + std::string(former_default_auto_types[0]) + "\"}}",
         {}},
    };
    // The case name is printed on failure, since the whole-value comparison alone does not tell
    // which input was read.
    for (const auto& c : cases)
        EXPECT_EQ(capture_rules_from_bytes(c.bytes), changed(c.change)) << c.name;
}

TEST(CaptureSettings, ReadingErrorsNameTheRecords) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // parse_stored is called directly, because capture_rules_from_bytes turns errors into defaults
    // and their wording would be lost. The record names in the messages are those given in the two
    // shapes.
    const Case cases[] = {
        {R"({"settings":null})", "invalid type: null, expected struct CaptureRules"},
        {R"("x")", "invalid type: string \"x\", expected struct Stored"},
        {R"({"settings":{"video_panel":true,"video_panel":false}})",
         "duplicate field `video_panel`"},
        {R"({"settings":{"browsers":[{"name":"x"}]}})", "invalid type: map, expected"},
    };
    for (const auto& c : cases) {
        const auto r = parse_stored(c.bytes);
        // Must stop the test here when parsing succeeds, since calling error() on an expected that
        // holds a value is undefined.
        ASSERT_FALSE(r.has_value()) << c.bytes;
        // Only the beginning is compared, so the cases need not repeat the rest of the message.
        EXPECT_TRUE(r.error().message.starts_with(c.text)) << r.error().text();
    }
}

class CaptureSettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Shared by all tests of the process: the counter separates their folders, and the process
        // id in the name separates test programs running at the same time.
        static std::atomic<int> counter = 0;
        folder_ =
            std::filesystem::temp_directory_path() /
            ("ot-capture-" + std::to_string(plat::current_pid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        // The overload with an error code does not throw for a file system error, so a folder that
        // can't be removed does not fail a test that passed.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    plat::Path folder_;
};

TEST_F(CaptureSettingsFile, LoadsFromTheDataFolder) {
    EXPECT_EQ(load_capture_rules_from(std::nullopt), default_capture_rules());
    EXPECT_EQ(load_capture_rules_from(folder_), default_capture_rules()); // no file

    // A directory with the file's name exists but can't be read as a file, which tests a failed
    // read as opposed to an absent file.
    std::filesystem::create_directories(folder_ / "downloads.json"); // unreadable as a file
    EXPECT_EQ(load_capture_rules_from(folder_), default_capture_rules());
    // The name must be free again before the real file can be written.
    std::filesystem::remove(folder_ / "downloads.json");

    ASSERT_TRUE(
        plat::write_file(folder_ / "downloads.json", R"({"settings":{"capture_min_kb":42}})"));
    // 42 is not the default, so this proves that the file was read; the other loads above would
    // look the same if it never were.
    EXPECT_EQ(load_capture_rules_from(folder_).capture_min_kb, 42u);

    // Read anew on every call: a change takes effect at once.
    ASSERT_TRUE(plat::write_file(folder_ / "downloads.json", R"({"settings":{"x":0}})"));
    // The new file has no capture_min_kb, so the expected value is 0 again; a result kept from the
    // previous call would still say 42.
    EXPECT_EQ(load_capture_rules_from(folder_), default_capture_rules());
}

TEST_F(CaptureSettingsFile, LoadUsesTheDataFolderVariable) {
    // The variable belongs to the whole process, so its earlier state, including being unset, is
    // kept for the restore below.
    const auto saved = plat::get_env("KIV_DATA_DIR");
    ASSERT_TRUE(plat::write_file(folder_ / "downloads.json",
                                 R"({"settings":{"video_panel_sites":"a.b"}})"));
    ASSERT_TRUE(plat::set_env("KIV_DATA_DIR", plat::path_text(folder_)));
    // Has to run before the restore, as this call looks up the folder through the variable.
    const auto rules = load_capture_rules();
    // Restored before the result is checked, so the environment is back in place whatever the
    // check gives.
    if (saved)
        plat::set_env("KIV_DATA_DIR", *saved);
    else
        plat::unset_env("KIV_DATA_DIR");
    EXPECT_EQ(rules.video_panel_sites, "a.b");
}

} // namespace
} // namespace ipc
