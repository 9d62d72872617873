/*
 * Tests joining and splitting separately against fixed texts, then together as a round trip. The
 * fixed texts matter because a mistake made the same way in both directions would pass the round
 * trip.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

namespace plat {
namespace {

using Args = std::vector<std::string>;

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        Args args;
        std::string line;
    };
    const Case cases[] = {
        {{R"(C:\Program Files\app.exe)"}, R"("C:\Program Files\app.exe")"},
        {{"p", "plain", "--cli=42"}, R"("p" plain --cli=42)"},
        {{"p", ""}, R"("p" "")"},
        {{"p", "a b", "tab\there"}, "\"p\" \"a b\" \"tab\there\""},
        {{"p", R"(say "hi")"}, R"("p" "say \"hi\"")"},
        {{"p", R"(a"b)"}, R"("p" a\"b)"},
        {{"p", R"(back\slash)", R"(end\)"}, R"("p" back\slash end\)"},
        {{"p", R"(C:\dir with blank\)"}, R"("p" "C:\dir with blank\\")"},
        {{"p", R"(\\"x)"}, R"("p" \\\\\"x)"},
        {{"p", "line\nfeed"}, "\"p\" line\nfeed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_command_line(c.args), c.line);
    }
}

TEST(SplitWindowsCommandLine, FollowsTheSystemRules) {
    struct Case {
        std::string line;
        Args args;
    };
    // The fourth and the seventh case show the contrast: a backslash before a quote is plain text
    // in the program name but an escape in later arguments. Unclosed quotes run to the end of the
    // line and are not an error.
    const Case cases[] = {
        {"", {}},
        {"prog", {"prog"}},
        {R"("C:\a b\p.exe" x)", {R"(C:\a b\p.exe)", "x"}},
        // The program name knows no escapes: a backslash before its closing quote is kept.
        {R"("C:\dir\" rest)", {R"(C:\dir\)", "rest"}},
        {R"(C:\p\x.exe   a	b  )", {R"(C:\p\x.exe)", "a", "b"}},
        {R"(p "" "a b" c"d e"f)", {"p", "", "a b", "cd ef"}},
        {R"(p a\\b a\\\"b a\\\\"b c" d)", {"p", R"(a\\b)", R"(a\"b)", R"(a\\b c)", "d"}},
        {R"(p "a""b" "")", {"p", R"(a"b)", ""}},
        {R"(p "unterminated arg)", {"p", "unterminated arg"}},
        {R"("unterminated program)", {"unterminated program"}},
        {R"(p end\)", {"p", R"(end\)"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_windows_command_line(c.line), c.args) << c.line;
    }
}

TEST(WindowsCommandLine, SplittingGivesBackEveryArgument) {
    const Args tricky = {
        "",           " ",          "\t",           "a b",
        "\"",         "\"\"",       "\\",           "\\\\",
        "\\\"",       "a\\\\\"b",   "trailing\\\\", "\" \\ \"",
        "--json",     "x\"y z\"\\", "é ü 日本",     "\\\\server\\share\\",
        "a\tb\\\t\"",
    };
    for (const auto& arg : tricky) {
        // The argument under test sits between two others, so a quote left open or a lost empty
        // argument would also disturb "next".
        const Args args = {R"(C:\Program Files\x.exe)", arg, "next"};
        EXPECT_EQ(split_windows_command_line(windows_command_line(args)), args) << arg;
    }
    // All the arguments in one line show that no quoting state leaks from one into the following
    // ones.
    const Args all = [&] {
        Args a = {"prog"};
        a.insert(a.end(), tricky.begin(), tricky.end());
        return a;
    }();
    EXPECT_EQ(split_windows_command_line(windows_command_line(all)), all);
}

} // namespace
} // namespace plat
