// Texts from Windows through our 8-bit strings and back: exact, lone surrogates included.
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/win32/wide.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

using plat::win::narrow;
using plat::win::narrow_shown;
using plat::win::widen;

// One text in three forms: native UTF-16, the lossless bytes, and the bytes for people. The last
// two differ exactly in the rows with a lone surrogate.
struct Case {
    std::wstring utf16;
    std::string wtf8;
    std::string shown;
};

// Must stay above `cases`, whose initialisers concatenate it: globals of one file are initialised
// in the order they are defined.
const std::string fffd = "\xEF\xBF\xBD";

// Literals are split where a hex digit follows an escape: L"\xD800b" would be read as one longer
// number. The pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600, hence four bytes, while
// a lone surrogate takes three.
const Case cases[] = {
    {L"", "", ""},
    {L"plain", "plain", "plain"},
    {L"gr\xFC\xDF \x2713", "gr\xC3\xBC\xC3\x9F \xE2\x9C\x93", "gr\xC3\xBC\xC3\x9F \xE2\x9C\x93"},
    {L"\xD83D\xDE00", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {L"a\xD800"
     L"b",
     "a\xED\xA0\x80"
     "b",
     "a" + fffd + "b"},
    {L"\xDC00", "\xED\xB0\x80", fffd},
    {L"\xDBFF", "\xED\xAF\xBF", fffd},
    {L"\xDFFF", "\xED\xBF\xBF", fffd},
    // A low surrogate before a high one is two lone ones, not a pair.
    {L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80", fffd + fffd},
    {L"x\xD83D", "x\xED\xA0\xBD", "x" + fffd},
    {L"\xD83D\xD83D\xDE00", "\xED\xA0\xBD\xF0\x9F\x98\x80", fffd + "\xF0\x9F\x98\x80"},
};

TEST(Wide, NarrowAndWidenAreExactInverses) {
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(c.utf16), c.wtf8);
        EXPECT_EQ(widen(c.wtf8), c.utf16);
        EXPECT_EQ(widen(narrow(c.utf16)), c.utf16);
        EXPECT_EQ(narrow_shown(c.utf16), c.shown);
        EXPECT_EQ(plat::shown_text(c.wtf8), c.shown);
    }
}

TEST(Wide, BytesThatAreNotWtf8BecomeReplacement) {
    // One U+FFFD stands for the longest piece that could still have begun a character. ED A0 is a
    // cut-off start and gives one; F4 90 would pass U+10FFFF, so F4 and the three bytes after it
    // give one each.
    const std::pair<std::string, std::wstring> broken[] = {
        {"a\xFF"
         "b",
         L"a\xFFFD"
         L"b"},
        {"\xC0\xAF", L"\xFFFD\xFFFD"},
        {"\xED\xA0", L"\xFFFD"},
        {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},
    };
    for (const auto& [bytes, utf16] : broken)
        EXPECT_EQ(widen(bytes), utf16);
}

TEST(Wide, EnvironmentAndPathsKeepLoneSurrogates) {
    const std::string name = "OT_WIDE_TEST_VARIABLE";
    for (const auto& c : cases) {
        ASSERT_TRUE(plat::set_env(name, c.wtf8));
        EXPECT_EQ(plat::get_env(name), std::optional<std::string>(c.wtf8));
        wchar_t raw[64] = {};
        // Read straight from the system, so that matching errors in set_env and get_env cannot
        // cancel out. The count leaves out the terminating zero as long as the value fits, so a
        // new case must stay below 64 units.
        const DWORD n = GetEnvironmentVariableW(L"OT_WIDE_TEST_VARIABLE", raw, 64);
        EXPECT_EQ(std::wstring(raw, n), c.utf16);
        EXPECT_EQ(plat::path_from_utf8(c.wtf8).native(), c.utf16);
        EXPECT_EQ(plat::path_text(plat::Path(c.utf16)), c.shown);
    }
    ASSERT_TRUE(plat::unset_env(name));
}

} // namespace
