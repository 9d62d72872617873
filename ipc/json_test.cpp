/*
 * Exercises a JSON reader, parser, value type and writer by comparing exact results: decoded
 * values, written bytes, and the full text of errors with their line and column. Tables of input
 * and expected text run through small helpers that flatten a result to "ok" or the error's text,
 * and the reader helpers call end() after a successful read so that left-over input counts as an
 * error too. One sample record, bound to a Point, serves both the streaming reader and the path
 * that starts from a parsed value. The global allocation functions are replaced to feed one
 * counter, which the allocation test samples before and after a read.
 */
#include "ipc/json.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <new>
#include <string>

namespace json = ipc::json;

// Counts allocations, to show that skipping costs none per value.
namespace {
// A plain, unsynchronised counter for the whole program. It only grows, so a test takes its value
// before the work and looks at the difference afterwards.
std::size_t allocations = 0;
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Replaces the global allocator for the whole test binary, so strings and containers that use
// std::allocator are counted as well. The default array form of new forwards here and is counted
// too.
void* operator new(std::size_t n) {
    ++allocations;
    // malloc(0) may return null, which would look like exhausted memory here, so a request for
    // zero bytes asks for one.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    // operator new must not return null; callers rely on the exception instead.
    throw std::bad_alloc();
}
// Has to be replaced together with operator new: the memory comes from malloc, so it must go back
// through free.
void operator delete(void* p) noexcept {
    std::free(p);
}
// The compiler may call this sized form instead of the plain one, so it needs the same pairing
// with free. The size is not needed.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

// A record shaped like the channel file's: port and token required, pid defaulted.
struct Point {
    // The 64-bit members are wider than the accepted values; the limits of u16 and u32 are applied
    // while reading, not by these types.
    std::uint64_t port = 0;
    std::string token;
    std::uint64_t pid = 0;
};

// The order matters three times: it is the index handed to the record's read function, the bit
// position in its required mask, and the element order of the array form.
constexpr std::array<std::string_view, 3> point_fields{"port", "token", "pid"};

// Builds the description that drives a record read. The read function captures p by reference, so
// the Point must outlive the returned record.
json::Record point_record(Point& p) {
    json::Record r;
    r.name = "Endpoint";
    r.fields = point_fields;
    // Bit i stands for field i. Bits 0 and 1 make port and token required; bit 2 is clear, so a
    // missing pid is accepted and keeps its 0.
    r.required = 0b011;
    // Called with the index of the field found, with the reader standing at its value. It must
    // consume that value or return the error.
    r.read = [&p](std::size_t i, json::Reader& reader) -> json::Result<void> {
        if (i == 0) {
            // The first argument is only the type name shown in messages, the second is the
            // largest value accepted: 65535 passes, while 70000 gives "integer `70000`, expected
            // u16".
            auto v = reader.read_unsigned("u16", 65535);
            if (!v)
                return std::unexpected(v.error());
            p.port = *v;
        } else if (i == 1) {
            auto v = reader.read_string();
            if (!v)
                return std::unexpected(v.error());
            p.token = *v;
        } else {
            // The same pattern with the 32-bit limit: 4294967295 is the last value accepted and
            // 4294967296 is refused.
            auto v = reader.read_unsigned("u32", 4294967295u);
            if (!v)
                return std::unexpected(v.error());
            p.pid = *v;
        }
        return {};
    };
    return r;
}

// "ok" or the error's full text.
std::string read_point(std::string_view text, Point* out = nullptr) {
    // A fresh Point for each call, so a pid read earlier cannot show up in a later result that
    // leaves it out.
    Point p;
    json::Reader reader(text);
    auto r = reader.read_record(point_record(p));
    // The check for trailing input runs only after a good record; otherwise it could replace the
    // first error with a later one.
    if (r)
        r = reader.end();
    if (!r)
        return r.error().text();
    // Copied only on success, so after a refusal the caller's Point still holds what it had
    // before.
    if (out)
        *out = p;
    return "ok";
}

// Goes through the full parse into a value tree, where read_point skips unknown fields without
// building them. Some tests run one input through both to compare their errors.
std::string parse_text(std::string_view text) {
    auto v = json::parse(text);
    return v ? "ok" : v.error().text();
}

// Reads `text` with `read` and gives "ok" or the error's text.
template <class F> std::string with_reader(std::string_view text, F read) {
    // The reader lives only for this call. The read function's value is dropped; tests that need
    // it capture a variable of their own.
    json::Reader reader(text);
    auto r = read(reader);
    if (!r)
        return r.error().text();
    auto e = reader.end();
    return e ? "ok" : e.error().text();
}

// Both members are views, which suits string literals. Tables whose texts are built at run time
// use std::string members instead, since a view of a temporary would dangle.
struct Case {
    std::string_view input;
    std::string_view expected;
};

} // namespace

TEST(JsonRecord, ReadsObjectAndArrayForms) {
    Point p;
    EXPECT_EQ(read_point(R"({"port":41000,"token":"abc"})", &p), "ok");
    EXPECT_EQ(p.port, 41000u);
    EXPECT_EQ(p.token, "abc");
    EXPECT_EQ(p.pid, 0u);

    // Fields come in another order and after an unknown one. The skipped value holds a "]" inside
    // a string, which must not close the surrounding array, and the escape in the token becomes
    // the two UTF-8 bytes C3 A9.
    EXPECT_EQ(
        read_point(R"( {"x":[1,{"y":[null,"]"]}],"pid":1234,"token":"t\u00e9","port":1} )", &p),
        "ok");
    EXPECT_EQ(p.port, 1u);
    EXPECT_EQ(p.token, "t\xc3\xa9");
    EXPECT_EQ(p.pid, 1234u);

    // In the array form a field is known by its position alone. With two elements pid is absent,
    // and since the whole Point is copied, the 1234 from before becomes 0 again.
    EXPECT_EQ(read_point(R"([41000,"abc"])", &p), "ok");
    EXPECT_EQ(p.pid, 0u);
    EXPECT_EQ(read_point("[\n  5,\n  \"a\",\n  7\n]\n", &p), "ok");
    EXPECT_EQ(p.pid, 7u);
}

TEST(JsonRecord, RefusalsCarryTheirPlace) {
    // Columns count the bytes consumed on the current line, and a newline starts the next line at
    // column 0. In {"port":70000 the number fills bytes 9 to 13, so its error is at column 13. An
    // object or array of the wrong type is not entered: for "token":{} the error stays at column
    // 18, on the colon before the brace.
    const Case cases[] = {
        {"[41000]",
         "invalid length 1, expected struct Endpoint with 3 elements at line 1 column 7"},
        {"[]", "invalid length 0, expected struct Endpoint with 3 elements at line 1 column 2"},
        {"[ 1 ,\n ]", "trailing comma at line 2 column 2"},
        {R"({"token":"x"})", "missing field `port` at line 1 column 13"},
        {R"({"port":1})", "missing field `token` at line 1 column 10"},
        {R"({"port":1,"port":2,"token":"x"})", "duplicate field `port` at line 1 column 16"},
        {R"({"port":70000,"token":"x"})",
         "invalid value: integer `70000`, expected u16 at line 1 column 13"},
        {R"({"port":-1,"token":"x"})",
         "invalid value: integer `-1`, expected u16 at line 1 column 10"},
        {R"({"port":1000.0,"token":"x"})",
         "invalid type: floating point `1000.0`, expected u16 at line 1 column 14"},
        {R"({"port":"41000","token":"x"})",
         "invalid type: string \"41000\", expected u16 at line 1 column 15"},
        {R"({"port":1,"token":null})", "invalid type: null, expected a string at line 1 column 22"},
        {R"({"port":1,"token":{}})", "invalid type: map, expected a string at line 1 column 18"},
        {R"({"port":1,"token":"x","pid":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
        {R"({"port":1,"token":"x"} {})", "trailing characters at line 1 column 24"},
        {R"([1,"x",2,3])", "trailing characters at line 1 column 10"},
        {R"([1,"x",2,])", "trailing comma at line 1 column 10"},
        {R"([1,"x",2)", "EOF while parsing a list at line 1 column 8"},
        {R"([1,"x",2 3])", "trailing characters at line 1 column 10"},
        {"\"port\"", "invalid type: string \"port\", expected struct Endpoint at line 1 column 6"},
        {"7", "invalid type: integer `7`, expected struct Endpoint at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n", "EOF while parsing a value at line 2 column 0"},
        {R"({"port":1,"token":"x",})", "trailing comma at line 1 column 23"},
        {R"({"port":1 "token":"x"})", "expected `,` or `}` at line 1 column 11"},
        {R"({"port" 1})", "expected `:` at line 1 column 9"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"port":1,"token":"x")", "EOF while parsing an object at line 1 column 21"},
        {R"({"port":)", "EOF while parsing a value at line 1 column 8"},
        {R"({"x":[1,2,}],"port":1,"token":"x"})", "expected value at line 1 column 11"},
        {R"({"x":tru})", "expected ident at line 1 column 9"},
    };
    // The input is added to the failure message because the loop gives the same source line for
    // each case.
    for (const auto& c : cases)
        EXPECT_EQ(read_point(c.input), c.expected) << c.input;
}

TEST(JsonRecord, DuplicateIsFoundBeforeTheColonAndSpellingsShareAField) {
    // A single field and no required mask, so an object without "v" is accepted too.
    constexpr std::array<std::string_view, 1> fields{"v"};
    std::string v;
    json::Record r;
    r.name = "Message";
    r.fields = fields;
    r.read = [&](std::size_t, json::Reader& reader) -> json::Result<void> {
        // read_null has three outcomes: an error, which is passed on; true, where the null was
        // consumed and v is left alone; and false, where the value is still unread and the string
        // read below takes it.
        if (auto null = reader.read_null(); !null || *null)
            return null ? json::Result<void>{} : std::unexpected(null.error());
        auto s = reader.read_string();
        if (!s)
            return std::unexpected(s.error());
        v = *s;
        return {};
    };
    // Captures r by reference, so changes made to index_of and read further down take effect in
    // later runs.
    auto run = [&](std::string_view text) {
        json::Reader reader(text);
        auto res = reader.read_record(r);
        return res ? std::string("ok") : res.error().text();
    };
    // The second key's closing quote is byte 12, so the duplicate is reported before its colon or
    // value is looked at.
    EXPECT_EQ(run(R"({"v":"1","v":"2"})"), "duplicate field `v` at line 1 column 12");
    // A null counts as having seen the field, even though it stored nothing.
    EXPECT_EQ(run(R"({"v":null,"v":"2"})"), "duplicate field `v` at line 1 column 13");
    // Field names match by exact case: "V" is not "v" and is skipped like "extra".
    EXPECT_EQ(run(R"({"V":"1","extra":{"deep":[1,2,3]}})"), "ok");

    // Takes over the lookup from key to index. Two spellings give index 0, and nullopt marks a key
    // as unknown.
    r.index_of = [](std::string_view key) -> std::optional<std::size_t> {
        if (key == "v" || key == "version")
            return 0;
        return std::nullopt;
    };
    EXPECT_EQ(run(R"({"version":"2"})"), "ok");
    EXPECT_EQ(v, "2");
    // Duplicates are tracked by index, not by spelling, and the message uses the name from fields:
    // the clash of "version" with "v" is reported as `v`.
    EXPECT_EQ(run(R"({"version":"2","v":"3"})"), "duplicate field `v` at line 1 column 18");

    // A field reader's own refusal has no place yet: it gets the one the record ends at.
    r.read = [](std::size_t, json::Reader& reader) -> json::Result<void> {
        // The string is consumed before the refusal, so the reader already stands behind the value
        // when the error is given its place.
        if (auto s = reader.read_string(); !s)
            return std::unexpected(s.error());
        return std::unexpected(json::Error{"unknown variant"});
    };
    EXPECT_EQ(run(R"({"v":"1"} )"), "unknown variant at line 1 column 9");
    // In both array runs the string ends at column 4 and the error lands on the next byte, column
    // 5, whether that is the closing bracket or a comma.
    EXPECT_EQ(run(R"(["1"])"), "unknown variant at line 1 column 5");
    EXPECT_EQ(run(R"(["1",2])"), "unknown variant at line 1 column 5");
}

TEST(JsonReader, UnpositionedReaderGivesBareMessages) {
    json::Reader reader("[1,\n]", false);
    auto v = reader.read_value();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "trailing comma");
    EXPECT_EQ(v.error().line, 0u);
}

TEST(JsonSyntax, MessagesAndPlaces) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"x", "expected value at line 1 column 1"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulL", "expected ident at line 1 column 4"},
        {"truth", "expected ident at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}\n\n x", "trailing characters at line 3 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"[-]", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12zz\"", "invalid escape at line 1 column 6"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                     "column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
                     "column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_text(c.input), c.expected) << c.input;
}

TEST(JsonSyntax, RecursionLimit) {
    // Gives depth opening brackets followed by as many closing ones, so the result is valid JSON
    // apart from the depth limit.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(parse_text(nested(128)), "ok");
    // The limit is 128 open containers. The 129th bracket is refused before it is consumed, so the
    // column is that of the byte before it.
    EXPECT_EQ(parse_text(nested(129)), "recursion limit exceeded at line 1 column 128");
    // Objects and arrays share one count: 64 arrays, one object and 64 arrays make 129 levels. The
    // last bracket is byte 133, so the error is at 132.
    EXPECT_EQ(parse_text(std::string(64, '[') + "{\"a\":" + std::string(64, '[')),
              "recursion limit exceeded at line 1 column 132");
    // A skipped value's levels count from the outermost value, the enclosing record included,
    // and meet the limit where reading the same bytes does; past the fast walk's 64 levels too.
    auto under_x = [&](std::string value) {
        return "{\"x\":" + value + ",\"port\":1,\"token\":\"t\"}";
    };
    const std::string limit = "recursion limit exceeded at line 1 column 132";
    // The two siblings of 126 levels under one array pass because closing a container gives its
    // level back. The 100000-level case must stop at the same byte as the one that is a single
    // level too deep.
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {under_x(nested(127)), "ok"},
        {under_x(std::string("[") + nested(126) + "," + nested(126) + "]"), "ok"},
        {under_x(nested(128)), limit},
        {under_x(nested(100000)), limit},
        {under_x(std::string(127, '[') + "{}" + std::string(127, ']')), limit},
        {under_x(std::string(126, '[') + "{\"a\":[]}" + std::string(126, ']')),
         "recursion limit exceeded at line 1 column 136"},
        {std::string("{\n\"x\":\n") + nested(128) + "}",
         "recursion limit exceeded at line 3 column 127"},
    };
    for (const auto& c : cases) {
        // Only the first 40 bytes go into the message, as one input is about 200000 bytes long.
        EXPECT_EQ(read_point(c.input), c.expected) << c.input.substr(0, 40);
        // The refused inputs also go through the full parse, which has to give the same message
        // and place as skipping did.
        if (c.expected != "ok") {
            EXPECT_EQ(parse_text(c.input), c.expected) << c.input.substr(0, 40);
        }
    }
}

TEST(JsonSyntax, SkippedValuesAreCheckedButNotConverted) {
    const Case cases[] = {
        {R"({"x":1e400,"port":1,"token":"t"})", "ok"},
        {R"({"x":"\ud800","port":1,"token":"t"})", "ok"},
        {R"({"x":[1,],"port":1,"token":"t"})", "expected value at line 1 column 9"},
        {R"({"x":{"a":1,},"port":1,"token":"t"})", "key must be a string at line 1 column 13"},
        {R"({"x":[1 2],"port":1,"token":"t"})", "expected `,` or `]` at line 1 column 9"},
        {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
        {R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
        {R"({"x":-})", "invalid number at line 1 column 7"},
        {R"({"x":1.})", "invalid number at line 1 column 8"},
        {R"({"x":01})", "invalid number at line 1 column 7"},
        {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
        {R"({"x":[[[)", "EOF while parsing a list at line 1 column 8"},
        {R"({"x":[[1])", "EOF while parsing a list at line 1 column 9"},
        {R"({"x":{"a":1)", "EOF while parsing an object at line 1 column 11"},
        {R"({"x":nulx})", "expected ident at line 1 column 9"},
        {"{\"x\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        {"{\"x\":\"\xff\",\"port\":1,\"token\":\"t\"}", "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_point(c.input), c.expected) << c.input;
}

TEST(JsonNumbers, KindsAtTheLimits) {
    struct NumberCase {
        std::string_view text;
        json::Value expected;
    };
    // Whole numbers from 0 to 2^64-1 become uint64, negative ones down to -2^63 become int64, and
    // one step past either limit becomes a double. A fraction or exponent also gives a double,
    // even for 1.0 or 1e3. Too small is not an error: 1e-400 becomes 0, while 1e400 is refused.
    const NumberCase cases[] = {
        {"0", json::Value{std::uint64_t{0}}},
        {"18446744073709551615", json::Value{std::numeric_limits<std::uint64_t>::max()}},
        {"18446744073709551616", json::Value{18446744073709551616.0}},
        {"-1", json::Value{std::int64_t{-1}}},
        {"-9223372036854775808", json::Value{std::numeric_limits<std::int64_t>::min()}},
        {"-9223372036854775809", json::Value{-9223372036854775809.0}},
        {"-0", json::Value{-0.0}},
        {"1.0", json::Value{1.0}},
        {"1e3", json::Value{1000.0}},
        {"25E-1", json::Value{2.5}},
        {"1E+2", json::Value{100.0}},
        {"-0.5e-3", json::Value{-0.0005}},
        {"1e-400", json::Value{0.0}},
        {"123456789012345678901234567890", json::Value{1.2345678901234568e29}},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        // ASSERT rather than EXPECT, because the next line dereferences the result.
        ASSERT_TRUE(v) << c.text << ": " << v.error().text();
        EXPECT_EQ(*v, c.expected) << c.text;
    }
    // 0.0 and -0.0 compare equal as doubles, so the table above cannot show that the sign
    // survived; the sign bit can.
    auto negative_zero = json::parse("-0");
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(std::signbit(std::get<double>(negative_zero->data)));
}

TEST(JsonNumbers, TypedReads) {
    auto u64 = [](json::Reader& r) { return r.read_unsigned(); };
    auto f64 = [](json::Reader& r) { return r.read_double(); };
    // A negative integer is the right type with a wrong value, so -1 is an "invalid value", while
    // -0 is a double and so an "invalid type". Doubles in these messages are written without an
    // exponent: 1e-7 appears as 0.0000001.
    const Case cases[] = {
        {"18446744073709551615", "ok"},
        {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, "
                                 "expected u64 at line 1 column 20"},
        {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {"-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
        {"1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
        {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
        {"1e-7", "invalid type: floating point `0.0000001`, expected u64 at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
        {"[1]", "invalid type: sequence, expected u64 at line 1 column 0"},
        {" {\"a\":1}", "invalid type: map, expected u64 at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"?", "expected value at line 1 column 1"},
        {"0", "ok"},
        {"9999999999999999999", "ok"},
        {"01", "invalid number at line 1 column 2"},
        {"0.0", "invalid type: floating point `0.0`, expected u64 at line 1 column 3"},
        {"7x", "trailing characters at line 1 column 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_reader(c.input, u64), c.expected) << c.input;
    auto u16 = [](json::Reader& r) { return r.read_unsigned("u16", 65535); };
    EXPECT_EQ(with_reader(" 65535 ", u16), "ok");
    EXPECT_EQ(with_reader("65536", u16),
              "invalid value: integer `65536`, expected u16 at line 1 column 5");
    // The values around the point where the digit count alone stops being enough: the largest
    // nineteen-digit number still fits, but among twenty-digit ones only those up to UINT64_MAX
    // do.
    for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{9999999999999999999u}, UINT64_MAX}) {
        // The bracket makes the number end at another byte instead of at the end of the input.
        // end() is not called, so the bracket left over is no error here.
        const std::string text = std::to_string(n) + "]";
        json::Reader r(text);
        EXPECT_EQ(r.read_unsigned(), n);
    }

    EXPECT_EQ(with_reader("-3", f64), "ok");
    EXPECT_EQ(with_reader("null", f64), "invalid type: null, expected f64 at line 1 column 4");
    json::Reader big("18446744073709551615");
    // Integers are accepted where a double is wanted. 2^64-1 has no exact double; both the
    // reader's result and the literal round to 2^64.
    EXPECT_EQ(*big.read_double(), 18446744073709551615.0);
}

TEST(JsonStrings, EscapesAreDecoded) {
    auto v = json::parse(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00")");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v->as_string(), "a\"b\\c/d\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // Only bytes below 0x20 are refused as control characters, so 7F may stand unescaped.
    auto raw = json::parse("\"\x7f\xe2\x82\xac\"");
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw->as_string(), "\x7f\xe2\x82\xac");
}

TEST(JsonStrings, TextsAreCheckedAndDecodedInOnePass) {
    const std::string run(40, 'a'); // longer than a vector step
    const std::string bad = "invalid unicode code point at line 1 column ";
    // Bytes and escapes are mixed on purpose. A lead byte such as C3 must be completed by raw
    // bytes: an escape right after it leaves the character broken. The column is again the closing
    // quote's, so 40 letters, two stray bytes and two quotes give 44.
    const struct {
        std::string input;
        std::string expected; // the text, or the error
    } cases[] = {
        {"\"a\\u00e9\xC3\xA9\"", "a\xC3\xA9\xC3\xA9"},
        {"\"" + run + "\xE2\x82\xAC" + run + "\"", run + "\xE2\x82\xAC" + run},
        {"\"\xF0\x9F\x98\x80\\ud83d\\ude00\"", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"\"\xC3\\n\"", bad + "5"}, // a character cut by an escape
        {"\"\\n\xA9\"", bad + "5"},
        {"\"\xE2\x82\"", bad + "4"},
        {"\"" + run + "\xE2\x82\"", bad + "44"},
        {"\"\xED\xA0\x80\"", bad + "5"},
        {"\"\xF4\x90\x80\x80\"", bad + "6"},
        {"\"\xC0\xAF\"", bad + "4"},
        {"\"" + run + "\xFF" + run + "\"", bad + "83"},
        // Other faults of the string come first.
        {"\"\xFF\\q\"", "invalid escape at line 1 column 4"},
        {"\"\xFF\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xFF", "EOF while parsing a string at line 1 column 2"},
    };
    for (const auto& c : cases) {
        // Reading moves a reader forward, so each of the two ways to read gets its own reader over
        // the same input.
        json::Reader a(c.input), b(c.input);
        // Declared before the read so that it is still alive when the viewed text is copied and
        // compared below.
        json::TextStore store;
        auto copied = a.read_string();
        auto viewed = b.read_text(store);
        // Both forms must agree on the text as well as on the error, so they share one expected
        // value.
        EXPECT_EQ(copied ? *copied : copied.error().text(), c.expected) << c.input;
        EXPECT_EQ(viewed ? std::string(*viewed) : viewed.error().text(), c.expected) << c.input;
    }
}

TEST(JsonTypes, FoundTextsOfTypedReads) {
    auto boolean = [](json::Reader& r) { return r.read_bool(); };
    auto text = [](json::Reader& r) { return r.read_string(); };
    // The value found is converted and then written out again, not quoted from the input: 2.50 is
    // reported as 2.5.
    const Case bools[] = {
        {"\"x\"", "invalid type: string \"x\", expected a boolean at line 1 column 3"},
        {"null", "invalid type: null, expected a boolean at line 1 column 4"},
        {"5", "invalid type: integer `5`, expected a boolean at line 1 column 1"},
        {"-3", "invalid type: integer `-3`, expected a boolean at line 1 column 2"},
        {"2.50", "invalid type: floating point `2.5`, expected a boolean at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"fals3", "expected ident at line 1 column 5"},
        {"false", "ok"},
    };
    for (const auto& c : bools)
        EXPECT_EQ(with_reader(c.input, boolean), c.expected) << c.input;
    // Naming a number as the wrong type needs its value first, so 1e400 fails with "number out of
    // range" before the mismatch can be reported.
    const Case texts[] = {
        {"\"a\\\"b\"", "ok"},
        {"false", "invalid type: boolean `false`, expected a string at line 1 column 5"},
        {"[\"x\"]", "invalid type: sequence, expected a string at line 1 column 0"},
        {"1e400", "number out of range at line 1 column 5"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
    };
    for (const auto& c : texts)
        EXPECT_EQ(with_reader(c.input, text), c.expected) << c.input;

    // invalid_type is called directly here. It reads the string that comes next, which moves the
    // place to byte 9, and quotes its text with the escapes put back.
    json::Reader quoted(R"("a\"b\\c")");
    EXPECT_EQ(quoted.invalid_type("a boolean").text(),
              R"(invalid type: string "a\"b\\c", expected a boolean at line 1 column 9)");
}

TEST(JsonContainers, SequencesMapsAndNull) {
    std::vector<std::string> items;
    auto strings = [&](json::Reader& r) {
        // One vector serves several runs, so it is emptied at the start of each.
        items.clear();
        // The callback runs once per element, with the reader at that element, and the first error
        // it returns ends the sequence.
        return r.read_sequence([&](json::Reader& e) -> json::Result<void> {
            auto s = e.read_string();
            if (!s)
                return std::unexpected(s.error());
            items.push_back(*s);
            return {};
        });
    };
    EXPECT_EQ(with_reader(R"([ "a" , "b" ])", strings), "ok");
    EXPECT_EQ(items, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(with_reader("[]", strings), "ok");
    EXPECT_EQ(with_reader("null", strings),
              "invalid type: null, expected a sequence at line 1 column 4");
    EXPECT_EQ(with_reader(R"(["a",null])", strings),
              "invalid type: null, expected a string at line 1 column 9");
    EXPECT_EQ(with_reader(R"(["a",])", strings), "trailing comma at line 1 column 6");
    // Returns an error without a place from the second element, to see which place the sequence
    // gives it.
    auto refuse_second = [](json::Reader& r) {
        int n = 0;
        return r.read_sequence([&](json::Reader& e) -> json::Result<void> {
            // The element is consumed before it is counted and refused, so the reader stands
            // behind the 2.
            if (auto skipped = e.skip_value(); !skipped)
                return skipped;
            if (++n == 2)
                return std::unexpected(json::Error{"invalid length 2, expected a tuple of size 1"});
            return {};
        });
    };
    // The 2 is byte 8 and the bracket byte 10: the space between them is passed before the error
    // is given its place.
    EXPECT_EQ(with_reader(" [ 1 , 2 ] ", refuse_second),
              "invalid length 2, expected a tuple of size 1 at line 1 column 10");

    std::vector<std::string> keys;
    auto map = [&](json::Reader& r) {
        keys.clear();
        // The first argument is the wording used after "expected" in a type error. Keys arrive
        // decoded, and the callback must consume the value that belongs to each.
        return r.read_map("a map", [&](std::string key, json::Reader& e) -> json::Result<void> {
            keys.push_back(key);
            return e.skip_value();
        });
    };
    EXPECT_EQ(with_reader(R"({"b":[1],"a\n":{}})", map), "ok");
    // Keys are handed over in input order, unlike the sorted order of a parsed object.
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a\n"}));
    EXPECT_EQ(with_reader("[]", map), "invalid type: sequence, expected a map at line 1 column 0");

    json::Reader r(" null");
    EXPECT_EQ(r.read_null(), true);
    json::Reader s(" 5");
    EXPECT_EQ(s.read_null(), false);
    // A false from read_null consumes nothing of the value, so the 5 can still be read.
    EXPECT_EQ(*s.read_unsigned(), 5u);
    // An "n" is enough to commit to null, so a cut-off literal is an error and not a false.
    json::Reader bad("nu");
    EXPECT_EQ(bad.read_null().error().text(), "EOF while parsing a value at line 1 column 2");
}

TEST(JsonValue, ParsesIntoByteOrderedMapsLastKeyWins) {
    auto v = json::parse(R"({"b":1,"a":[true,null,"x"],"B":{},"b":2})");
    ASSERT_TRUE(v);
    const json::Object& o = *v->as_object();
    std::string order;
    for (const auto& [k, _] : o)
        order += k;
    // Upper case sorts before lower case by byte value: B is 0x42 and a is 0x61.
    EXPECT_EQ(order, "Bab");
    // The second "b" replaced the first. The comparison also shows that a Value made from a plain
    // int equals the parsed number 2.
    EXPECT_EQ(*v->find("b"), json::Value{2});
    EXPECT_EQ(v->find("c"), nullptr);
    EXPECT_EQ(json::to_string(*v), R"({"B":{},"a":[true,null,"x"],"b":2})");
}

TEST(JsonValue, Describe) {
    const std::pair<json::Value, std::string_view> cases[] = {
        {json::Value{}, "null"},
        {json::Value{true}, "boolean `true`"},
        {json::Value{false}, "boolean `false`"},
        {json::Value{5}, "integer `5`"},
        {json::Value{-3}, "integer `-3`"},
        {json::Value{1.5}, "floating point `1.5`"},
        {json::Value{2.0}, "floating point `2.0`"},
        {json::Value{"a\"b"}, "string \"a\\\"b\""},
        {json::Value{"\t\x01\xe2\x80\x8b"}, "string \"\\t\\u{1}\\u{200b}\""},
        {json::Value{json::Array{}}, "sequence"},
        {json::Value{json::Object{}}, "map"},
    };
    for (const auto& [v, text] : cases)
        EXPECT_EQ(json::describe(v), text);
}

TEST(JsonValue, RecordFromParsedValueHasNoPosition) {
    // Parses first and then reads the record from the finished tree, which has no line or column
    // to report. The texts must be valid JSON, because the parsed value is dereferenced right
    // after the check.
    auto read = [](std::string_view text, Point* out = nullptr) {
        auto v = json::parse(text);
        EXPECT_TRUE(v) << text;
        Point p;
        auto r = json::read_record_from(*v, point_record(p));
        if (!r)
            return r.error().text();
        if (out)
            *out = p;
        return std::string("ok");
    };
    Point p;
    EXPECT_EQ(read(R"({"token":"t","port":8,"zz":[{"a":null}]})", &p), "ok");
    EXPECT_EQ(p.port, 8u);
    EXPECT_EQ(read(R"({"token":"t"})"), "missing field `port`");
    // The number's kind survives parsing, so 2.0 is still a floating point value and does not pass
    // as the integer 2.
    EXPECT_EQ(read(R"({"port":2.0,"token":"t"})"),
              "invalid type: floating point `2.0`, expected u16");
    EXPECT_EQ(read(R"({"port":-3,"token":"t"})"), "invalid value: integer `-3`, expected u16");
    EXPECT_EQ(read(R"({"port":1,"token":"7"})"), "ok");
    EXPECT_EQ(read(R"({"port":1,"token":7})"), "invalid type: integer `7`, expected a string");
    EXPECT_EQ(read("[1]"), "invalid length 1, expected struct Endpoint with 3 elements");
    EXPECT_EQ(read("null"), "invalid type: null, expected struct Endpoint");
}

TEST(JsonWriter, StringEscapesByteExact) {
    // The control-character case gives its length explicitly, because a view made from a plain
    // literal would stop at the first zero byte. The slash, 7F and UTF-8 bytes go out unchanged.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", R"("q\"b\\")"},
        {std::string_view("\b\t\n\f\r\x01\x1f\0", 8), R"("\b\t\n\f\r\u0001\u001f\u0000")"},
        {"/\x7f\xc3\xa9\xf0\x9f\x98\x80", "\"/\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) {
        std::string out;
        json::write_string(out, c.input);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(JsonWriter, Doubles) {
    // The shortest digits that read back to the same double, with ".0" added when there is neither
    // fraction nor exponent. The pairs 1e15 and 1e16, and 0.00001 and 1e-7, show plain notation
    // giving way to an exponent.
    const std::pair<double, std::string_view> shortest[] = {
        {1.0, "1.0"},
        {1.5, "1.5"},
        {1700000000.0, "1700000000.0"},
        {1700000000.25, "1700000000.25"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {0.00001, "0.00001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1e300, "1e300"},
        {-2.5e300, "-2.5e300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const auto& [d, text] : shortest) {
        EXPECT_EQ(json::format_double(d), text);
        auto back = json::parse(text);
        ASSERT_TRUE(back) << text;
        // std::get throws if the text came back as an integer, so this also checks that 1.0 keeps
        // its ".0".
        EXPECT_EQ(std::get<double>(back->data), d) << text;
    }
    // This form never switches to an exponent in these cases. 2^64 has the shortest digits
    // 18446744073709552, and zeros fill the remaining three places.
    const std::pair<double, std::string_view> positional[] = {
        {1000.0, "1000.0"},     {18446744073709551616.0, "18446744073709552000.0"},
        {-0.0, "-0.0"},         {1e-7, "0.0000001"},
        {1.5, "1.5"},           {1e21, "1000000000000000000000.0"},
        {-123.456, "-123.456"},
    };
    for (const auto& [d, text] : positional)
        EXPECT_EQ(json::format_double_positional(d), text);
}

TEST(JsonWriter, CompactAndPretty) {
    // One call sequence for both writers, so the two outputs can differ only in layout.
    auto build = [](json::Writer& w) {
        // NaN and infinity have no JSON form and become null, and number(2) is written as 2.0
        // because it takes the double path. The smallest int64 is spelled as a subtraction, since
        // 9223372036854775808 does not fit a signed literal.
        w.begin_object()
            .field("a", "x")
            .key("n")
            .unsigned_int(18446744073709551615u)
            .key("s")
            .signed_int(-9223372036854775807 - 1)
            .key("d")
            .number(std::nan(""))
            .key("i")
            .number(INFINITY)
            .key("f")
            .number(2)
            .key("e")
            .begin_object()
            .end_object()
            .key("l")
            .begin_array()
            .boolean(true)
            .null()
            .begin_array()
            .end_array()
            .begin_object()
            .key("k")
            .boolean(false)
            .end_object()
            .end_array()
            .end_object();
    };
    std::string compact;
    json::Writer c(compact);
    build(c);
    EXPECT_EQ(compact, R"({"a":"x","n":18446744073709551615,"s":-9223372036854775808,"d":null,)"
                       R"("i":null,"f":2.0,"e":{},"l":[true,null,[],{"k":false}]})");
    std::string pretty;
    json::Writer p(pretty, true);
    build(p);
    // Nested levels are indented by two spaces each, while empty containers stay on one line as {}
    // and [].
    EXPECT_EQ(pretty, "{\n"
                      "  \"a\": \"x\",\n"
                      "  \"n\": 18446744073709551615,\n"
                      "  \"s\": -9223372036854775808,\n"
                      "  \"d\": null,\n"
                      "  \"i\": null,\n"
                      "  \"f\": 2.0,\n"
                      "  \"e\": {},\n"
                      "  \"l\": [\n"
                      "    true,\n"
                      "    null,\n"
                      "    [],\n"
                      "    {\n"
                      "      \"k\": false\n"
                      "    }\n"
                      "  ]\n"
                      "}");
    EXPECT_EQ(json::to_string(json::Value{json::Array{}}, true), "[]");
}

TEST(JsonValue, RoundTripKeepsNumberKinds) {
    // The integer limits, a negative zero, a huge double, a whole-valued double and a control
    // character: values that could change kind or bytes when written and read again.
    const std::string_view text =
        R"({"a":18446744073709551615,"b":-9223372036854775808,"c":-0.0,"d":1e300,"e":1.0,"f":"\u0001"})";
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    auto again = json::parse(json::to_string(*v));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *v);
    auto pretty = json::parse(json::to_string(*v, true));
    ASSERT_TRUE(pretty);
    EXPECT_EQ(*pretty, *v);
}

TEST(JsonReader, SkippingAllocatesNothingPerValue) {
    std::string list = "{\"downloads\":[";
    // Each of the 2000 entries has escapes, a double and deep nesting, so even one allocation per
    // entry would far exceed the small bounds below. The comma goes in front of each entry but the
    // first.
    for (int i = 0; i < 2000; ++i)
        list += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) +
                R"(,"name":"a rather long file name \u00e9 \"quoted\".zip","size":1.5e300,)"
                R"("deep":[[[[[[[[[[[[[[[[[[[[{"k":null}]]]]]]]]]]]]]]]]]]]]})";
    list += "],\"port\":1,\"token\":\"t\"}";

    // A full pass before counting, so that anything set up only once is not charged to the
    // measured run.
    json::Reader warm(list);
    ASSERT_TRUE(warm.skip_value());
    std::size_t before = allocations;
    json::Reader reader(list);
    ASSERT_TRUE(reader.skip_value());
    // The bracket stack may grow once past its inline room; never once per value.
    EXPECT_LE(allocations - before, 2u);

    Point p;
    // Built before the counter is sampled, so the cost of making the record stays out of the
    // count.
    json::Record record = point_record(p);
    before = allocations;
    json::Reader fields(list);
    ASSERT_TRUE(fields.read_record(record));
    // A fixed allowance that does not depend on the 2000 skipped entries; reading the record may
    // cost slightly more than a bare skip.
    EXPECT_LE(allocations - before, 4u);
}

TEST(JsonValue, EveryAsciiCharacterRoundTrips) {
    std::string all;
    // Characters are appended one at a time because the first is a zero byte, which would end a
    // literal.
    for (int c = 0; c < 0x80; ++c)
        all += static_cast<char>(c);
    all += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    // The same text is used as key and as value, so the escaping of both is covered.
    json::Value v{json::Object{{all, json::Value{json::Array{json::Value{all}}}}}};
    for (bool pretty : {false, true}) {
        auto back = json::parse(json::to_string(v, pretty));
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, v);
    }
}
