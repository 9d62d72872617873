/*
 * Checks the launcher functions that only compute a value: the JSON switch, the child arguments,
 * the program path and the error texts. Each test calls its function directly and compares the
 * whole result, so neither the launcher nor the application has to be started.
 */
#include "launcher/launcher.hpp"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace launcher {
namespace {

using Args = std::vector<std::string>;

TEST(Launcher, JsonOnlyForTheExactArgument) {
    struct Case {
        Args args;
        bool json;
    };
    const Case cases[] = {
        {{}, false},         {{"--json"}, true},           {{"api", "on", "--json"}, true},
        {{"--JSON"}, false}, {{"--json2"}, false},         {{"--json "}, false},
        {{"-json"}, false},  {{"x", "--json", "y"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wants_json(c.args), c.json) << ::testing::PrintToString(c.args);
    }
}

TEST(Launcher, ChildArgumentsStartWithOwnPid) {
    EXPECT_EQ(child_arguments(42, {}), Args{"--cli=42"});
    // The outer parentheses keep the commas between the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(child_arguments(7, {"api", "", "--json"}), (Args{"--cli=7", "api", "", "--json"}));
}

TEST(Launcher, ProgramBesideTheLauncher) {
    const auto name = std::string(app_program_stem) + std::string(plat::program_suffix());
    EXPECT_EQ(app_program_beside(plat::Path("dir") / "sub" / "tool"),
              plat::Path("dir") / "sub" / name);
    // Joining with an empty part leaves a path that ends in a separator and has no file name,
    // which takes the appending branch.
    EXPECT_EQ(app_program_beside(plat::Path("dir") / ""), plat::Path("dir") / name);
}

TEST(Launcher, ErrorLines) {
    struct Case {
        bool json;
        std::string message;
        std::string line;
    };
    // The s suffix makes a std::string, so + '\0' appends a zero byte; on a bare literal it would
    // be pointer arithmetic. 0x7F comes out as it went in, since escaping ends at 0x1F, and the
    // plain form leaves tabs and quotes alone.
    const Case cases[] = {
        {false, "it broke", "Error: it broke\n"},
        {false, "tab\tand \"q\"", "Error: tab\tand \"q\"\n"},
        {true, "it broke", "{\"error\":\"it broke\"}\n"},
        {true, R"(C:\a "b")",
         R"({"error":"C:\\a \"b\""})"
         "\n"},
        {true, "lf\ntab\tnul"s + '\0' + "\x1f\x7f",
         R"({"error":"lf\u000atab\u0009nul\u0000\u001f)"
         "\x7f\"}\n"},
        {true, "é ü 日本 \xF0\x9F\x98\x80", "{\"error\":\"é ü 日本 \xF0\x9F\x98\x80\"}\n"},
        {true, "", "{\"error\":\"\"}\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_line(c.json, c.message), c.line);
    }
}

TEST(Launcher, CantStartMessage) {
    EXPECT_EQ(cant_start_message(plat::Path("dir") / "app", "Access is denied. (os error 5)"),
              "can't start " + plat::path_text(plat::Path("dir") / "app") +
                  " (Access is denied. (os error 5))");
}

} // namespace
} // namespace launcher
