/*
 * Tests the trimming with fixed messages and the system lookup with real codes, whose wording
 * differs between systems.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(ErrorText, TrimsTrailingWhiteSpaceAndAddsTheCode) {
    struct Case {
        const char* message;
        int code;
        const char* text;
    } cases[] = {
        {"File not found.\r\n", 2, "File not found. (os error 2)"},
        {"  leading kept \t\u00A0\u3000\u2029", 5, "  leading kept (os error 5)"},
        {"", 7, " (os error 7)"},
        {"\r\n", 10060, " (os error 10060)"},
        {"no space", -1, "no space (os error -1)"},
        {"ends in a non-space \xE3\x80", 3, "ends in a non-space \xE3\x80 (os error 3)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::system_error_text(c.message, c.code), c.text) << c.message;
}

TEST(ErrorText, EverySystemCodeGetsAMessageAndItsNumber) {
    // Whatever the system's words, known and unknown codes alike end in the number.
    for (int code : {1, 2, 5, 13, 10035, 10060, 10061, 123456789}) {
        const auto text = plat::os_error_text(code);
        const auto suffix = " (os error " + std::to_string(code) + ")";
        // Asserted rather than expected, since the `substr` below would compute a wrong length if
        // the suffix were missing.
        ASSERT_TRUE(text.ends_with(suffix)) << text;
        const auto message = text.substr(0, text.size() - suffix.size());
        EXPECT_FALSE(message.empty()) << code;
        EXPECT_NE(message.back(), ' ') << code;
        EXPECT_NE(message.back(), '\n') << code;
    }
}

} // namespace
