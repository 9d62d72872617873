/*
 * Pins the exact refusal texts and the edge cases of the argument decoders, the schema root check
 * and the route table. Decoder cases start as JSON text, which object() parses; the matching
 * decoder runs on the result and error_of() flattens its answer to a string, so one table can
 * cover every record. Messages are compared whole, so a change of wording in a decoder or in
 * check_schema fails here.
 */
#include "mcp/tools.hpp"

#include <gtest/gtest.h>

namespace mcp {
namespace {

// Text that is no JSON object fails the case and yields an empty object, so a bad table row is
// reported without dereferencing a failed parse and the later rows still run.
json::Object object(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v && v->as_object()) << text;
    return v && v->as_object() ? *v->as_object() : json::Object{};
}

// No row expects the text `decoded`, so a call that is wrongly accepted shows up as a plain
// mismatch.
std::string error_of(auto result) {
    return result ? std::string("decoded") : result.error();
}

TEST(ArgumentDecoding, RefusalTexts) {
    // Numbers are judged by their written form: 2.0 and 1e3 are refused as floating point although
    // they are whole. 18446744073709551616 is 2^64, one above the largest u64, so it too is
    // expected to arrive as floating point. Where both `later` and `url` have the wrong type, only
    // the fault of `later` is reported.
    struct Case {
        std::string_view record, arguments, text;
    } cases[] = {
        {"add", "{}", "missing field `url`"},
        {"add", R"({"URL":"http://h/"})", "missing field `url`"},
        {"add", R"({"later":"yes","url":5})", "invalid type: string \"yes\", expected a boolean"},
        {"add", R"({"url":5})", "invalid type: integer `5`, expected a string"},
        {"add", R"({"url":"u","later":null})", "invalid type: null, expected a boolean"},
        {"add", R"({"url":"u","folder":[]})", "invalid type: sequence, expected a string"},
        {"add", R"({"url":"u","file_name":{}})", "invalid type: map, expected a string"},
        {"add", R"({"url":null})", "invalid type: null, expected a string"},
        {"ids", "{}", "missing field `ids`"},
        {"ids", R"({"ids":"7"})", "invalid type: string \"7\", expected a sequence"},
        {"ids", R"({"ids":[3,-1]})", "invalid value: integer `-1`, expected u64"},
        {"ids", R"({"ids":[2.0]})", "invalid type: floating point `2.0`, expected u64"},
        {"ids", R"({"ids":[1.5]})", "invalid type: floating point `1.5`, expected u64"},
        {"ids", R"({"ids":[18446744073709551616]})",
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {"ids", R"({"ids":null})", "invalid type: null, expected a sequence"},
        {"remove", R"({"delete_files":1,"ids":[1]})",
         "invalid type: integer `1`, expected a boolean"},
        {"remove", R"({"delete_files":true})", "missing field `ids`"},
        {"list", R"({"limit":-5})", "invalid value: integer `-5`, expected usize"},
        {"list", R"({"limit":"5"})", "invalid type: string \"5\", expected usize"},
        {"list", R"({"limit":1e3})", "invalid type: floating point `1000.0`, expected usize"},
        {"list", R"({"status":true})", "invalid type: boolean `true`, expected a string"},
        {"list", R"({"search":-0})", "invalid type: floating point `-0.0`, expected a string"},
    };
    for (const auto& c : cases) {
        auto args = object(c.arguments);
        // A record name other than add, ids or list falls through to the remove decoder, so a new
        // record needs its own branch here.
        std::string got = c.record == "add"    ? error_of(decode_add_args(args))
                          : c.record == "ids"  ? error_of(decode_ids_args(args))
                          : c.record == "list" ? error_of(decode_list_args(args))
                                               : error_of(decode_remove_args(args));
        EXPECT_EQ(got, c.text) << c.record << " " << c.arguments;
    }
}

TEST(ArgumentDecoding, AcceptedForms) {
    // Unknown keys are skipped whatever they hold, a null `folder` counts as absent, and the
    // spaces around the url are kept.
    auto add =
        decode_add_args(object(R"({"url":" u ","folder":null,"x":{"y":[null]},"later":true})"));
    ASSERT_TRUE(add);
    EXPECT_EQ(add->url, " u ");
    EXPECT_FALSE(add->folder);
    EXPECT_TRUE(add->later);
    EXPECT_FALSE(decode_add_args(object(R"({"url":"u"})"))->later);

    // Order and duplicates survive decoding, and 18446744073709551615 is the largest id that still
    // fits.
    auto ids = decode_ids_args(object(R"({"ids":[5,5,18446744073709551615],"other":null})"));
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->ids, (std::vector<std::uint64_t>{5, 5, UINT64_MAX}));
    // An empty list decodes; only a missing, null or otherwise mistyped `ids` is refused.
    EXPECT_TRUE(decode_ids_args(object(R"({"ids":[]})")));

    auto list = decode_list_args(object(R"({"limit":null,"status":null,"search":"a"})"));
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->limit);
    EXPECT_FALSE(list->status);
    EXPECT_EQ(list->search, "a");
    // A limit of 0 is a value of its own and must not be folded into "no limit given".
    EXPECT_EQ(decode_list_args(object(R"({"limit":0})"))->limit, 0u);
    EXPECT_FALSE(decode_remove_args(object(R"({"ids":[1]})"))->delete_files);
}

TEST(Schemas, RootCheckTexts) {
    EXPECT_TRUE(check_schema("A", R"({"type":"object"})"));
    EXPECT_EQ(check_schema("A", "{}").error(),
              "Invalid input schema for `A`: Schema is missing 'type' field. MCP specification "
              "requires inputSchema to have root type 'object'.");
    EXPECT_EQ(check_schema("A", R"({"type":"array"})").error(),
              "Invalid input schema for `A`: MCP specification requires tool inputSchema to have "
              "root type 'object', but found 'array'.");
    EXPECT_EQ(check_schema("A", R"({"type":["object"]})").error(),
              "Invalid input schema for `A`: Schema 'type' field has unexpected format: "
              "[\"object\"]. Expected \"object\".");
    // The quick verdict agrees with the parsed one: the last "type" counts, a nested one does
    // not, and only a whole object passes. Each schema fails as its plainer twin does.
    EXPECT_TRUE(check_schema("A", R"({"type":"array","x":[{"type":1}],"type":"object"})"));
    // Each pair must agree in verdict and in message, as the whole results are compared.
    const struct {
        const char* schema;
        const char* twin;
    } twins[] = {
        {R"({"type":"object","type":"array"})", R"({"type":"array"})"},
        {R"({"properties":{"type":"object"}})", "{}"},
        {R"({"type":"object"} x)", "[]"},
        {R"([{"type":"object"}])", "[]"},
        {R"({"type":"object")", "[]"},
    };
    // The text for `[]` is pinned before the loop, since the loop alone would pass if a schema and
    // its twin were wrong in the same way. The other two twins are pinned above.
    EXPECT_EQ(check_schema("A", "[]").error(),
              "Invalid input schema for `A`: Schema is not a JSON object.");
    for (const auto& t : twins)
        EXPECT_EQ(check_schema("A", t.schema), check_schema("A", t.twin)) << t.schema;
}

TEST(Schemas, BuiltOnceAndShared) {
    // No handler is started here, so a null backend is enough to build the table.
    auto routes = tool_routes(nullptr);
    // Equal pointers, not just equal text, show that both calls hand out the same storage.
    EXPECT_EQ(ids_args_schema().data(), ids_args_schema().data());
    ASSERT_NE(routes.find("pause_downloads"), nullptr);
    EXPECT_EQ(routes.find("List_downloads"), nullptr);
    EXPECT_EQ(routes.routes.size(), 6u);
}

} // namespace
} // namespace mcp
