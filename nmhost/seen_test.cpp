/*
 * Checks the parsing and updating of the seen-versions text with plain strings, without touching
 * the data folder.
 */
#include "nmhost/seen.hpp"

#include <gtest/gtest.h>

namespace nmhost {
namespace {

TEST(SeenLines, SplitsAtFirstTabSkipsBlankLines) {
    // One input covers the line rules: a line without a tab gets an empty version, later tabs and
    // a CR inside a line stay in the version, and the last line needs no line break.
    EXPECT_EQ(seen_lines("A\t1\r\n\n  \r\nB\r\nC\t2\t3\rx\nD\t4"),
              (std::vector<SeenEntry>{{"A", "1"}, {"B", ""}, {"C", "2\t3\rx"}, {"D", "4"}}));
    EXPECT_EQ(seen_lines(" A \t1\n"), (std::vector<SeenEntry>{{" A ", "1"}}));
    EXPECT_TRUE(seen_lines("").empty());
}

TEST(UpdatedSeenText, WritesOnlyWhatChanged) {
    using Text = std::optional<std::string>;
    struct Case {
        Text current; // none: the file could not be read
        std::string browser, version;
        Text expect; // none: nothing written
    };
    // With two lines for X, a new version replaces both, but a version that matches either one
    // writes nothing and leaves the duplicates. The last two cases belong together: the text
    // written for a version with line breaks must count as unchanged when the same version is
    // reported again.
    const Case cases[] = {
        {std::nullopt, "Google Chrome", "1.2", "Google Chrome\t1.2\n"},
        {"Google Chrome\t1.2\n", "Google Chrome", "1.2", std::nullopt},
        {"Google Chrome\t1.2\nOpera\t9\n", "Google Chrome", "1.3",
         "Opera\t9\nGoogle Chrome\t1.3\n"},
        {"X\t1\nOpera\t9\nX\t2\n", "X", "3", "Opera\t9\nX\t3\n"},
        {"X\t1\nX\t3\n", "X", "3", std::nullopt},
        {"Opera\t9\n", "", "5", std::nullopt},
        {std::nullopt, "", "5", "\t5\n"},
        {"A\t1\r\n\r\n\nB\r\n", "C", "2", "A\t1\nB\t\nC\t2\n"},
        {"A\t1\n", "A", "2\nB\t3\r", "A\t2 B\t3 \n"},
        {"A\t2 B\t3 \n", "A", "2\nB\t3\r", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updated_seen_text(c.current, c.browser, c.version), c.expect)
            << c.current.value_or("<unread>") << " + " << c.browser;
}

} // namespace
} // namespace nmhost
