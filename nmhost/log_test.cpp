/*
 * Checks the log texts without touching the log file: cleaning and cutting, the choice of
 * description, and the frame around a message.
 */
#include "nmhost/log.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace nmhost {
namespace {

TEST(SanitizeText, CutsCharactersAndBlanksControls) {
    const std::string long_name = std::string(150, 'a') + std::string(60, 'e') + "\xc3\xa9";
    struct Case {
        std::string text;
        std::size_t n;
        std::string expect;
    };
    // The last case has 190 letters and 11 two-byte characters; a limit of 200 keeps ten of those,
    // giving 210 bytes. The literal after \x7f is split because a following e would be read as
    // another hex digit.
    const Case cases[] = {
        {"abc", 32, "abc"},
        {"a\tb\nc\rd\x7f"
         "e",
         32, "a b c d e"},
        {"x\xc2\x85y\xc2\x9fz\xc2\xa0", 32, "x y z\xc2\xa0"},
        {std::string(40, 'q'), 32, std::string(32, 'q')},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},
        {"\xf0\x9f\x98\x80z", 1, "\xf0\x9f\x98\x80"},
        {std::string(190, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3"
                                 "\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         200,
         std::string(190, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3"
                                 "\xa9\xc3\xa9\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_text(c.text, c.n), c.expect) << c.text;
}

// A private window wins over a given site and name. Blank text counts as missing, yet " n " and "
// s " keep their blanks when shown. The tab in "a\tb.zip" turns into a blank, and a name of 250
// letters stops at 200.
TEST(KeptDownloadLine, Descriptions) {
    const std::string reason = "its type isn't in Options > File types";
    struct Case {
        std::string browser, site, name;
        bool private_window;
        std::string expect_middle;
    };
    const Case cases[] = {
        {"Google Chrome", "example.com", "a.zip", false,
         "Google Chrome keeps a.zip from example.com"},
        {"Google Chrome", "example.com", "a.zip", true,
         "Google Chrome keeps a download from a private window"},
        {"", "example.com", "   ", false, "a browser keeps a download from example.com"},
        {"Opera", " ", "\t", false, "Opera keeps a download"},
        {"Opera", "", "a\tb.zip", false, "Opera keeps a b.zip"},
        {"Opera", " s ", " n ", false, "Opera keeps  n  from  s "},
        {"Opera", "", std::string(250, 'n'), false, "Opera keeps " + std::string(200, 'n')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kept_download_line(c.browser, c.site, c.name, reason, c.private_window),
                  "browser integration: " + c.expect_middle + ": " + reason);
}

// The message goes in unchanged, so the control character survives: cleaning belongs to
// kept_download_line, not to log_line.
TEST(LogLine, TimeThenFixedText) {
    auto line = log_line("m\x01");
    EXPECT_TRUE(std::regex_match(
        line,
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO nmhost kiv_nmhost: m\x01\n)")))
        << line;
}

} // namespace
} // namespace nmhost
