/*
 * Checks how the application's list answer becomes the text that list_downloads gives back, down
 * to the exact bytes where they matter. Small builders write an answer in the application's form
 * and the row expected for it. Six of the tests pass such text to list_result, which reads,
 * filters, orders, cuts and writes in one call; read_list_answer is called directly where the
 * parsed records or the reading error matter. One test runs list_downloads over a fake backend, to
 * cover what is decided before the list is read. The tests share no state.
 */
#include "mcp/listing.hpp"
#include "mcp/test_support.hpp"

#include <gtest/gtest.h>

namespace mcp {
namespace {

// Texts go in as they are, so a caller that wants an escape in the JSON writes the escape itself.
// `extra` lands right before the closing brace and must therefore begin with a comma. Size,
// downloaded, speed and added are fixed values that written() repeats; change them in both places.
std::string download(std::uint64_t id, std::string_view file, std::string_view url,
                     std::string_view status, std::string_view extra = "") {
    return "{\"id\":" + std::to_string(id) + ",\"file\":\"" + std::string(file) + "\",\"url\":\"" +
           std::string(url) + "\",\"path\":\"/d/" + std::string(file) + "\",\"status\":\"" +
           std::string(status) + "\",\"size\":10,\"downloaded\":5,\"speed\":1,\"added\":\"today\"" +
           std::string(extra) + "}";
}

// The total speed is 7 whatever the rows hold. Four rows of speed 1 would add up to 4, so a result
// that shows 7 took the total from the answer and did not sum it.
std::string answer(const std::vector<std::string>& downloads) {
    std::string out = "{\"downloads\":[";
    for (std::size_t i = 0; i < downloads.size(); ++i)
        out += (i ? "," : "") + downloads[i];
    return out + "],\"speed\":7}";
}

// The row list_result must write for a download() without `extra`: keys in alphabetical order, an
// empty category because the answer had none, and no error key at all.
std::string written(std::uint64_t id, std::string_view file, std::string_view url,
                    std::string_view status) {
    return "{\"added\":\"today\",\"category\":\"\",\"downloaded\":5,\"file\":\"" +
           std::string(file) + "\",\"id\":" + std::to_string(id) + ",\"path\":\"/d/" +
           std::string(file) + "\",\"size\":10,\"speed\":1,\"status\":\"" + std::string(status) +
           "\",\"url\":\"" + std::string(url) + "\"}";
}

// An argument left out, or given as {}, is an empty optional and means no filter. For the limit
// that differs from 0, which asks for no rows.
ListArgs args(std::optional<std::string> status, std::optional<std::string> search = {},
              std::optional<std::uint64_t> limit = {}) {
    return ListArgs{std::move(status), std::move(search), limit};
}

TEST(ListResult, FiltersOrderAndCut) {
    // The ids are out of order, and the largest is 2^64 - 1, which a reading through double or a
    // signed integer would not keep. The third status is in lower case, unlike the known names.
    auto list = answer({download(1, "a.zip", "http://h/a", "Queued"),
                        download(3, "b.iso", "http://h/B.Zip", "Stopped"),
                        download(2, "c.bin", "http://h/c", "queued"),
                        download(18446744073709551615u, "d.ZIP", "http://h/d", "Complete")});
    // The status filter is trimmed and matched in any case to a known name, but rows are then
    // compared exactly: " queued\t" finds id 1 and not id 2, whose status is "queued". Blank
    // filters count as absent. "ZIP" matches two file names and one address, so `matching` is 3
    // although the limit leaves two rows. "/d/" occurs only in paths, which are not searched.
    struct Case {
        ListArgs args;
        std::string expected;
    } cases[] = {
        {args({}),
         "{\"downloads\":[" + written(18446744073709551615u, "d.ZIP", "http://h/d", "Complete") +
             "," + written(3, "b.iso", "http://h/B.Zip", "Stopped") + "," +
             written(2, "c.bin", "http://h/c", "queued") + "," +
             written(1, "a.zip", "http://h/a", "Queued") + "],\"matching\":4,\"speed\":7}"},
        {args(" queued\t"), "{\"downloads\":[" + written(1, "a.zip", "http://h/a", "Queued") +
                                "],\"matching\":1,\"speed\":7}"},
        {args("   ", "  "),
         "{\"downloads\":[" + written(18446744073709551615u, "d.ZIP", "http://h/d", "Complete") +
             "," + written(3, "b.iso", "http://h/B.Zip", "Stopped") + "," +
             written(2, "c.bin", "http://h/c", "queued") + "," +
             written(1, "a.zip", "http://h/a", "Queued") + "],\"matching\":4,\"speed\":7}"},
        {args({}, "ZIP", 2), "{\"downloads\":[" +
                                 written(18446744073709551615u, "d.ZIP", "http://h/d", "Complete") +
                                 "," + written(3, "b.iso", "http://h/B.Zip", "Stopped") +
                                 "],\"matching\":3,\"speed\":7}"},
        {args({}, "/d/"), "{\"downloads\":[],\"matching\":0,\"speed\":7}"},
        {args({}, {}, 0), "{\"downloads\":[],\"matching\":4,\"speed\":7}"},
    };
    // An expected that holds an error never equals a plain string, so a failed reading shows up
    // here as a mismatch.
    for (const auto& c : cases)
        EXPECT_EQ(list_result(list, c.args), c.expected)
            << c.args.status.value_or("-") << " " << c.args.search.value_or("-");
}

TEST(ListResult, DefaultLimitIsAHundredAndEqualIdsKeepTheirOrder) {
    std::vector<std::string> many;
    // All 150 rows share id 7, so only a stable sort keeps f0 to f149 in the order the answer gave
    // them.
    for (int i = 0; i < 150; ++i)
        many.push_back(download(7, "f" + std::to_string(i), "u", "Queued"));
    auto text = list_result(answer(many), args({}));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"matching\":150"), std::string::npos);
    // With the default limit the rows f0 to f99 stay and f100 is the first one cut. The closing
    // quote in the searched text keeps f1 from matching f10.
    EXPECT_NE(text->find("\"file\":\"f99\""), std::string::npos);
    EXPECT_EQ(text->find("\"file\":\"f100\""), std::string::npos);
    EXPECT_LT(text->find("\"file\":\"f0\""), text->find("\"file\":\"f1\""));
}

TEST(ListResult, UnicodeSearchUsesTheFullLowerCaseMapping) {
    // The second capital sigma ends its word, so the full mapping turns the pair into two
    // different letters, σς; mapping each character alone gives σσ and would miss the search
    // below. The other name is split into two literals because the e after \x9F would be read as
    // one more hex digit.
    auto list = answer({download(1, "\xCE\xA3\xCE\xA3 txt", "u", "Queued"), // ΣΣ txt
                        download(2,
                                 "stra\xC3\x9F"
                                 "e",
                                 "u", "Queued")});              // straße
    auto hit = list_result(list, args({}, "\xCF\x83\xCF\x82")); // σς
    ASSERT_TRUE(hit);
    EXPECT_NE(hit->find("\"matching\":1"), std::string::npos) << *hit;
    // The ß is already lower case and stays one letter, so only the ASCII part of the search text
    // changes.
    EXPECT_NE(list_result(list, args({}, "STRA\xC3\x9F"))->find("\"matching\":1"),
              std::string::npos);
    // An ASCII search text can match a character that is not ASCII: the Kelvin sign is a k.
    auto kelvin = answer({download(1, "\xE2\x84\xAA.txt", "u", "Queued"),
                          download(2, "K.txt", "u", "Queued"), download(3, "x", "u", "Queued")});
    // Both the Kelvin sign and the plain K become k, giving two matches; a shortcut that compares
    // only ASCII bytes would find one.
    EXPECT_NE(list_result(kelvin, args({}, "k.TXT"))->find("\"matching\":2"), std::string::npos);
}

TEST(ListDownloads, ErrorAnswersComeFirstAndTextsSurviveTheAnswer) {
    const std::string empty = R"({"downloads":[],"matching":0,"speed":0})";
    const std::string busy = "Ostrel Tessaro Download Manager: busy";
    // Only a top-level `error` holding a string makes an error answer. It counts wherever it
    // stands, without the list's required fields and even with its key written as an escape, while
    // a row's own error is ordinary data. The cut-off answer is 25 bytes long, hence column 25.
    struct Case {
        TextResult backend;
        TextResult expected;
    } cases[] = {
        {R"({"downloads":[],"speed":0})", empty},
        {R"({"downloads":[],"speed":0,"error":"busy"})", std::unexpected(busy)},
        {R"({"downloads":[],"\u0065rror":"busy","speed":0})", std::unexpected(busy)},
        {R"({"error":"busy"})", std::unexpected(busy)},
        // Not an error answer: the list is read as usual.
        {R"({"downloads":[],"speed":0,"error":1})", empty},
        {answer({download(4, "f", "u", "Error", R"(,"error":"x")")}),
         R"({"downloads":[{"added":"today","category":"","downloaded":5,"error":"x","file":"f","id":4,"path":"/d/f","size":10,"speed":1,"status":"Error","url":"u"}],"matching":1,"speed":7})"},
        {std::string("timeout"),
         std::unexpected(std::string("Ostrel Tessaro Download Manager didn't answer in time (a "
                                     "dialog may be open in it); try again."))},
        {R"({"downloads":[],"speed":0)",
         std::unexpected(std::string("unreadable answer: EOF while parsing an object at line 1 "
                                     "column 25"))},
        {std::unexpected(std::string("not running: no data dir")),
         std::unexpected(std::string("Ostrel Tessaro Download Manager isn't running. Ask the "
                                     "user to start it, then try again. (not running: no data "
                                     "dir)"))},
        // Escaped texts are decoded and outlive the reading.
        {answer({download(1, "a\\u00e9\\\"b", "h\\/x", "Queued")}),
         "{\"downloads\":[{\"added\":\"today\",\"category\":\"\",\"downloaded\":5,\"file\":"
         "\"a\xC3\xA9\\\"b\",\"id\":1,\"path\":\"/d/a\xC3\xA9\\\"b\",\"size\":10,\"speed\":1,"
         "\"status\":\"Queued\",\"url\":\"h/x\"}],\"matching\":1,\"speed\":7}"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh application with one prepared answer. It is declared before the
        // server and so outlives it.
        testing::FakeApp app;
        app.answers = {c.backend};
        auto server = tool_routes(app.backend());
        EXPECT_EQ(testing::run_task(list_downloads(server, args({}))), c.expected)
            << (c.backend ? *c.backend : c.backend.error());
    }
}

TEST(ListResult, UnknownStatusIsJudgedAfterTheAnswer) {
    // The message shows the status trimmed, in its own case and with the quote escaped.
    EXPECT_EQ(list_result(answer({}), args("Pa\"used ")).error(),
              "Unknown status \"Pa\\\"used\": use one of [\"Queued\", \"Downloading\", "
              "\"Stopped\", \"Complete\", \"Error\"].");
    // The status is unknown here too, but the empty answer fails first. Column 0 means that not
    // one byte was read.
    EXPECT_EQ(list_result("", args("Paused")).error(),
              "unreadable answer: EOF while parsing a value at line 1 column 0");
}

TEST(ListResult, WritesOptionalFieldsAsTheAnswerGaveThem) {
    // The first row gives size and added as null, the second leaves them out, and both come out as
    // null. A null or missing error drops the key instead, and a missing category becomes empty
    // text. Unknown keys, `more` in a row and `extra` at the top, are skipped.
    auto list =
        R"({"downloads":[{"id":1,"file":"f","url":"u","path":"p","status":"Error","size":null,"downloaded":0,"speed":0,"added":null,"error":"bad \"x\"\n","category":"c","more":{}}, {"id":2,"file":"f","url":"u","path":"p","status":"Error","downloaded":0,"speed":0,"error":null}],"speed":0,"extra":[1]})";
    EXPECT_EQ(
        list_result(list, args({})),
        R"({"downloads":[{"added":null,"category":"","downloaded":0,"file":"f","id":2,"path":"p","size":null,"speed":0,"status":"Error","url":"u"},{"added":null,"category":"c","downloaded":0,"error":"bad \"x\"\n","file":"f","id":1,"path":"p","size":null,"speed":0,"status":"Error","url":"u"}],"matching":2,"speed":0})");
}

TEST(ReadListAnswer, ArrayFormsAndRefusals) {
    // A record may also be an array in field order. Nine values reach up to `added`; category and
    // error may be left off the end.
    const std::string nine = R"([1,"f","u","p","Queued",null,0,0,null])";
    const std::string text = R"([[)" + nine + R"(],3,[["q",true,[1]]],[["k","n"]],null])";
    auto ok = read_list_answer(text);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->downloads.at(0).category, "");
    EXPECT_FALSE(ok->downloads.at(0).error);
    EXPECT_EQ(ok->speed, 3u);

    // Only the start of each message is compared. Eight elements are too few because `added`, the
    // ninth, is required in this form, though a keyed row may omit it; the message still names all
    // 11 fields. A category may be missing but not null.
    struct Case {
        std::string text;
        std::string starts;
    } cases[] = {
        {"", "EOF while parsing a value at line 1"},
        {R"({"downloads":[],"speed":0} x)", "trailing characters at line 1"},
        {R"({"speed":0})", "missing field `downloads` at line 1"},
        {R"({"downloads":[],"speed":0,"speed":1})", "duplicate field `speed` at line 1"},
        {R"({"downloads":null,"speed":0})", "invalid type: null, expected a sequence"},
        {"5", "invalid type: integer `5`, expected struct ListAnswer"},
        {"[[]]", "invalid length 1, expected struct ListAnswer with 5 elements"},
        {R"({"downloads":[[1,"f","u","p","Queued",null,0,0]],"speed":0})",
         "invalid length 8, expected struct DownloadInfo with 11 elements"},
        {R"({"downloads":[{"id":1,"file":"f","url":"u","path":"p","status":"Q","speed":0}],"speed":0})",
         "missing field `downloaded`"},
        {R"({"downloads":[{"id":1.5}],"speed":0})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"downloads":[{"id":1,"id":2}],"speed":0})", "duplicate field `id`"},
        {R"({"downloads":[],"speed":0,"free":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"downloads":[],"speed":0,"queues":[{"name":"q"}]})", "missing field `running`"},
        {R"({"downloads":[],"speed":0,"categories":[["k"]]})",
         "invalid length 1, expected struct CategoryInfo with 2 elements"},
        {R"({"downloads":[{"id":1,"file":"f","url":"u","path":"p","status":"Q","downloaded":0,"speed":0,"category":null}],"speed":0})",
         "invalid type: null, expected a string"},
        {"{\"downloads\":[],\n\"speed\":x}", "expected value at line 2"},
    };
    for (const auto& c : cases) {
        // The result refers to the text it was read from, which the table keeps alive.
        auto r = read_list_answer(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_TRUE(r.error().text().starts_with(c.starts)) << c.text << " -> " << r.error().text();
        EXPECT_NE(r.error().text().find(" at line "), std::string::npos);
    }
}

TEST(ReadListAnswer, NestingInSkippedValuesCountsTheEnclosingLevels) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The nested value is an unknown key of a download, so it is skipped inside three open levels.
    auto in_download = [&](std::size_t depth) {
        return answer({download(1, "f", "u", "Queued", std::string(",\"x\":") + nested(depth))});
    };
    // 128 levels are allowed. The object is one, so 127 arrays fit and the 128th fails: 5 bytes of
    // {"x": plus 127 brackets read give column 132. In a download, 130 bytes precede the value and
    // the 126th array fails after 125 brackets, at column 255. With 100000 arrays the column is
    // the same, so reading stops at the limit.
    const std::string limit = "recursion limit exceeded at line 1 column 132";
    struct Case {
        std::string text;
        std::string error; // empty: read
    } cases[] = {
        {std::string("{\"x\":") + nested(127) + ",\"downloads\":[],\"speed\":0}", ""},
        {std::string("{\"x\":") + nested(128) + ",\"downloads\":[],\"speed\":0}", limit},
        {std::string("{\"x\":") + nested(100000) + ",\"downloads\":[],\"speed\":0}", limit},
        // The answer, its list and the download are three levels.
        {in_download(125), ""},
        {in_download(126), "recursion limit exceeded at line 1 column 255"},
    };
    for (const auto& c : cases) {
        auto r = list_result(c.text, args({}));
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error();
            continue;
        }
        ASSERT_FALSE(r) << c.text.substr(0, 40);
        EXPECT_EQ(r.error(), "unreadable answer: " + c.error);
        // The general parser must give the same message and position as the list reader for the
        // same text.
        EXPECT_EQ(ipc::json::parse(c.text).error().text(), c.error);
    }
}

} // namespace
} // namespace mcp
