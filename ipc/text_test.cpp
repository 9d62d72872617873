/*
 * Checks the text helpers with tables of inputs and expected results, then the generated character
 * tables that classification and case mapping rest on. The white-space predicate is pinned twice:
 * by hand-picked boundary values and by comparison with the generated property over the whole code
 * space. Broken UTF-8 runs through several tables, because the helpers must treat it as content,
 * keep it or replace it, depending on their job. The last two tests guard what the lookups rely
 * on: sorted tables with gaps between the ranges, and fixed answers for ASCII.
 */
#include "ipc/text.hpp"
#include "ipc/unicode.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace ipc::text;
namespace uc = ipc::unicode;

TEST(TextWhiteSpace, ListBoundaries) {
    struct Case {
        char32_t c;
        bool white;
    };
    // Members stand next to close non-members, so a range bound that is off by one shows up: 0x08
    // is out and 0x09 is in, 0x0D is in and 0x0E is out.
    const Case cases[] = {
        {0x08, false},   {0x09, true},    {0x0D, true},   {0x0E, false},  {0x1F, false},
        {0x20, true},    {0x84, false},   {0x85, true},   {0xA0, true},   {0x1680, true},
        {0x180E, false}, {0x1FFF, false}, {0x2000, true}, {0x200A, true}, {0x200B, false},
        {0x2028, true},  {0x2029, true},  {0x202F, true}, {0x205F, true}, {0x2060, false},
        {0x3000, true},  {0xFEFF, false},
    };
    for (const auto& [c, white] : cases)
        EXPECT_EQ(is_white_space(c), white) << std::hex << static_cast<unsigned>(c);
}

TEST(TextWhiteSpace, ListAgreesWithTheProperty) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // ASSERT ends the test at the first mismatch; EXPECT could print a failure for each of the
        // 1,114,112 values. Surrogates are compared too, since a char32_t can hold them although
        // UTF-8 cannot.
        ASSERT_EQ(is_white_space(c), uc::has_white_space_property(c))
            << std::hex << static_cast<unsigned>(c);
    }
}

TEST(TextTrim, RemovesOnlyWholeWhiteSpaceCharacters) {
    struct Case {
        std::string in, start, end;
    };
    // U+00A0 is C2 A0 in UTF-8 and U+3000 is E3 80 80, so code that steps back byte by byte could
    // take a lone A0 or 80 80 for the tail of a space. In the last row the final C2 A0 goes as a
    // whole and the stray C2 before it stays.
    const Case cases[] = {
        {"", "", ""},
        {" \t\n", "", ""},
        {"\u00A0\u3000x y\u2009\u0085", "x y\u2009\u0085", "\u00A0\u3000x y"},
        {"\u1680\u202F\u205F\u2028x\u2029", "x\u2029", "\u1680\u202F\u205F\u2028x"},
        {"\u200Bx\uFEFF", "\u200Bx\uFEFF", "\u200Bx\uFEFF"},
        {"\u180Ex", "\u180Ex", "\u180Ex"},
        // Broken sequences are content, even when their bytes end a white-space character.
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
        {" \x80\xA0 ", "\x80\xA0 ", " \x80\xA0"},
        {"\xE3\x80 x \x80\x80", "\xE3\x80 x \x80\x80", "\xE3\x80 x \x80\x80"},
        {"x\xC2\xC2\xA0", "x\xC2\xC2\xA0", "x\xC2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_start(c.in), c.start) << c.in;
        EXPECT_EQ(trim_end(c.in), c.end) << c.in;
        // trim must equal the two halves applied in turn, so the table needs no third column.
        EXPECT_EQ(trim(c.in), trim_end(c.start)) << c.in;
    }
}

TEST(TextTrim, ReturnsAViewIntoTheInput) {
    const std::string s = "\u3000 abc \u00A0";
    const auto t = trim(s);
    EXPECT_EQ(t, "abc");
    // U+3000 takes three bytes and the space one, so the view begins at byte 4. Comparing
    // addresses shows that nothing was copied; the view is usable only while s lives.
    EXPECT_EQ(t.data(), s.data() + 4);
}

TEST(TextSplit, DropsEmptyPieces) {
    struct Case {
        std::string in;
        // The expected views point into string literals, which last for the whole program, so the
        // table need not own their text.
        std::vector<std::string_view> pieces;
    };
    // A run of white space is one separator, and blanks at either end add no piece, so blank input
    // gives an empty list and not one empty string. U+200B is not white space and stays inside its
    // piece, while U+2002 splits.
    const std::vector<Case> cases = {
        {"", {}},
        {" \u00A0\u3000 ", {}},
        {"a", {"a"}},
        {"  a\u3000b\t\t c\n", {"a", "b", "c"}},
        {"a\u200Bb\u2002c", {"a\u200Bb", "c"}},
        {"\xFF a\xE2\x80 b", {"\xFF", "a\xE2\x80", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_white_space(c.in), c.pieces) << c.in;
}

TEST(TextAscii, ChangesOnlyAsciiLetters) {
    // The characters @ [ ` { are the direct neighbours of A, Z, a and z, so a letter range that is
    // one too wide would change them.
    EXPECT_EQ(ascii_lower("AZaz@[`{ ÀÉ-İ"), "azaz@[`{ ÀÉ-İ");
    EXPECT_EQ(ascii_upper("AZaz@[`{ àé-ı"), "AZAZ@[`{ àé-ı");

    struct Case {
        std::string a, b;
        bool equal, starts;
    };
    // '@' (0x40) and '`' (0x60) differ only in bit 0x20, as the two cases of a letter do, and so
    // do '[' and '{'. A comparison that merely masks this bit would call them equal.
    const Case cases[] = {
        {"Content-Type", "content-TYPE", true, true},
        {"", "", true, true},
        {"abc", "", false, true},
        {"abc", "ABCD", false, false},
        {"ä", "Ä", false, false},
        {"@", "`", false, false},
        {"[x", "{X", false, false},
        {"HTTPS://x", "https:", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ascii_istarts_with(c.a, c.b), c.starts) << c.a << " / " << c.b;
    }
}

TEST(TextQuoted, EscapesByCategory) {
    struct Case {
        std::string in, out;
    };
    // Quote, backslash, tab, line feed, return and NUL have short forms; other escaped characters
    // are written in lower-case hex without leading zeros. The row with NUL passes its length,
    // because a string built from the bare literal would end at the zero byte.
    const Case cases[] = {
        {"", R"("")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {"\t\n\r", R"("\t\n\r")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},
        {"a b", R"("a b")"},
        {"\u00A0", R"("\u{a0}")"},                      // Zs
        {"\u3000", R"("\u{3000}")"},                    // Zs
        {"\u0085", R"("\u{85}")"},                      // Cc
        {"soft\u00ADhyphen", R"("soft\u{ad}hyphen")"},  // Cf
        {"\u200D\uFEFF", R"("\u{200d}\u{feff}")"},      // Cf
        {"\u2028\u2029", R"("\u{2028}\u{2029}")"},      // Zl, Zp
        {"e\u0301", R"("e\u{301}")"},                   // Grapheme_Extend
        {"\uFE0F", R"("\u{fe0f}")"},                    // Grapheme_Extend
        {"\uE000", R"("\u{e000}")"},                    // Co
        {"\U0010FFFD", R"("\u{10fffd}")"},              // Co
        {"\u0378", R"("\u{378}")"},                     // unassigned
        {"\U000E0080\uFFFF", R"("\u{e0080}\u{ffff}")"}, // unassigned, noncharacter
        {"\U0001F600 é ü 漢 \u00B7", "\"\U0001F600 é ü 漢 \u00B7\""},
        {"\u0903", "\"\u0903\""}, // spacing mark, not extending
        // Broken UTF-8 is shown as U+FFFD, one per maximal subpart.
        {"a\xFF\xE2\x80z", "\"a\uFFFD\uFFFDz\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ipc::text::quoted(c.in), c.out) << c.in;
}

TEST(TextToLower, FullMappingWithFinalSigma) {
    struct Case {
        std::string in, out;
    };
    // A capital sigma takes its final form when, past case-ignorable characters, a cased letter
    // stands before it and none after. In ΑΣΣ the first sigma has a letter after it and gives σ;
    // the second has one only before it and gives ς. The byte length can change both ways: U+0130
    // grows from two bytes to three, U+212A shrinks from three to one.
    const Case cases[] = {
        {"", ""},
        {"ÀB", "àb"},
        {"Straße", "straße"},
        {"\u1E9E", "ß"},
        {"İ", "i\u0307"},
        {"xİy", "xi\u0307y"},
        {"IÌ", "iì"},
        {"ΑΣ", "ας"},
        {"Σ", "σ"},
        {"ΣΑ", "σα"},
        {"ΑΣΑ", "ασα"},
        {"ΑΣ Β", "ας β"},
        {"ΟΔΟΣ.", "οδος."},
        {"Α'Σ", "α'ς"},   // case-ignorable between letter and sigma
        {"ΑΣ'Α", "ασ'α"}, // a letter follows after a case-ignorable
        {"Α\u0301Σ", "α\u0301ς"},
        {"1Σ", "1σ"},
        {"ΑΣΣ", "ασς"},
        // Characters both cased and case-ignorable count as ignorable.
        {"\u0345Σ", "\u0345σ"},
        {"ΑΣ\u02B0", "ας\u02B0"},
        {"ΑΣ\u02B0Α", "ασ\u02B0α"},
        {"A\xFFΣ", "a\xFFσ"}, // a broken sequence is not a letter
        {"\u01C4\u01C5\u01C6", "\u01C6\u01C6\u01C6"},
        {"\u0100\u0101\u0102", "\u0101\u0101\u0103"},
        {"ПРИВЕТ", "привет"},
        {"\u24B6", "\u24D0"},
        {"\u212A", "k"},
        {"\U00010400", "\U00010428"},
        {"\U0001F600", "\U0001F600"},
        {"A\xFF\xC3", "a\xFF\xC3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(TextUtf8, MaximalSubpartsBecomeOneReplacementEach) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\uFFFD";
    // Some literals are split before A, b, c or d because a \x escape takes in every hex digit
    // that follows. E0 80 80 gives three replacements, since 80 may not follow E0 and each byte
    // then fails alone; F0 9F 98 is a correct beginning and gives one.
    const Case cases[] = {
        {"", ""},
        {"abc é 漢 \U0001F600 \U0010FFFF", "abc é 漢 \U0001F600 \U0010FFFF"},
        {"\x80", r},
        {"\xBF\x80", r + r},
        {"\xC0\xAF", r + r}, // overlong lead
        {"\xC1\xBF", r + r},
        {"\xE0\x80\x80", r + r + r},         // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"\xF5\x80", r + r},
        {"\xFE\xFF", r + r},
        {"\xE2\x82", r}, // cut short at the end
        {std::string("\xE2\x82") + "A", r + "A"},
        {"\xF0\x9F\x98", r},
        {"\xF0\x9F\x98\xC3\xA9", r + "é"},
        {std::string("a\xF1\x80\x80\xE1\x80\xC2") + "b\x80" + "c\x80\xBF" + "d",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& c : cases) {
        // Repair leaves well-formed text alone and changes broken text, so equality of input and
        // expected output also gives the expected validity.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
        EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
    }
}

TEST(UnicodeTables, SortedAndDisjoint) {
    const std::span<const uc::Range> tables[] = {uc::quote_escaped_ranges, uc::white_space_ranges,
                                                 uc::cased_ranges, uc::case_ignorable_ranges};
    for (const auto table : tables) {
        ASSERT_FALSE(table.empty());
        for (std::size_t i = 0; i < table.size(); ++i) {
            EXPECT_LE(table[i].first, table[i].last);
            if (i > 0) {
                // The + 1 also demands a gap: a range ending at 0x0D followed by one starting at
                // 0x0E fails, as the two belong in one range.
                EXPECT_LT(table[i - 1].last + 1, table[i].first);
            }
        }
    }
    EXPECT_FALSE(uc::ucd_version.empty());
}

TEST(UnicodeTables, AsciiShortcutsAgreeWithTables) {
    // Pins what the tables say about ASCII, so that code which decides ASCII without a search can
    // rely on it: just the letters are cased, and just five marks are case-ignorable.
    for (char32_t c = 0; c < 0x80; ++c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        EXPECT_EQ(uc::is_cased(c), letter) << static_cast<unsigned>(c);
        const bool ignorable = c == '\'' || c == '.' || c == ':' || c == '^' || c == '`';
        EXPECT_EQ(uc::is_case_ignorable(c), ignorable) << static_cast<unsigned>(c);
    }
}

} // namespace
