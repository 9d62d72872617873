/*
 * Checks nfc, the Punycode pair and to_ascii in two ways: against small tables of known answers,
 * and against independent judges. Punycode results are compared with a plain second codec in the
 * nested reference namespace, over generated labels and random digit strings, refusals included.
 * The conformance test parses text files with the helpers at the top, filters out the lines that
 * two mapping tables judge differently, and runs to_ascii on the rest. Random input comes from
 * fixed seeds, and a missing data file skips the conformance test instead of failing it.
 */
#include "ipc/idna.hpp"
#include "ipc/unicode.hpp"
#include "platform/fs.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <vector>

namespace ipc::idna {
namespace {

std::string utf8(std::u32string_view s) {
    std::string out;
    for (char32_t c : s)
        unicode::append_utf8(out, c);
    return out;
}

// Moves on by the size that decode_utf8 reports, so the loop ends only if each decoding step takes
// at least one byte.
std::u32string points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto d = unicode::decode_utf8(s, i);
        out.push_back(d.code);
        i += d.size;
    }
    return out;
}

// Strips spaces and tabs only. The early return for blank text matters, since substr with npos as
// its start would throw.
std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return "";
    return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

// Splits at semicolons and keeps empty fields, so that column numbers stay fixed: "a; ;b" gives
// "a", "" and "b". The result has at least one element, even for an empty line.
std::vector<std::string> fields(std::string_view line) {
    std::vector<std::string> out;
    for (;;) {
        const auto semi = line.find(';');
        out.push_back(trim(line.substr(0, semi)));
        if (semi == std::string_view::npos)
            return out;
        line.remove_prefix(semi + 1);
    }
}

// Cuts each line at its first '#' and drops those with nothing left. Without a '#', find gives
// npos and the whole line is kept.
std::vector<std::string> data_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = trim(line.substr(0, line.find('#')));
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

// A mapping table as written: status and mapping of each range, the IDNA2008 column left out.
struct Row {
    // Both ends are inclusive, and a single code point has first equal to last.
    char32_t first, last;
    std::string status, mapping;
};

// Reads lines such as "0041..005A ; mapped ; ...", with the bounds in hexadecimal. Each line needs
// at least two fields, as the status is taken unchecked; an absent third field becomes an empty
// mapping. The mapping stays as text, which is enough for comparing two tables.
std::vector<Row> read_table(const std::string& text) {
    std::vector<Row> rows;
    for (const auto& line : data_lines(text)) {
        const auto f = fields(line);
        const auto dots = f[0].find("..");
        const auto first = static_cast<char32_t>(std::stoul(f[0].substr(0, dots), nullptr, 16));
        const auto last =
            dots == std::string::npos
                ? first
                : static_cast<char32_t>(std::stoul(f[0].substr(dots + 2), nullptr, 16));
        rows.push_back({first, last, f[1], f.size() > 2 ? f[2] : ""});
    }
    return rows;
}

// Binary search for the first row whose last is not below c. The rows must be in ascending order
// and reach at least as far as c, because the result is dereferenced without a test for the end;
// gaps between rows would go unnoticed too.
const Row& row_of(const std::vector<Row>& rows, char32_t c) {
    return *std::lower_bound(rows.begin(), rows.end(), c,
                             [](const Row& r, char32_t v) { return r.last < v; });
}

TEST(Nfc, ComposesReordersAndKeepsExclusions) {
    struct Case {
        std::u32string_view in, out;
    } cases[] = {
        {U"a\u0308", U"\u00E4"},
        {U"\u00E4", U"\u00E4"},
        {U"<\u0338", U"\u226E"},
        {U"u\u0308\u0301", U"\u01D8"},            // two steps
        {U"a\u0323\u0302", U"\u1EAD"},            // below, then above
        {U"a\u0302\u0323", U"\u1EAD"},            // reordered first
        {U"a\u0301\u0301", U"\u00E1\u0301"},      // the second one is blocked
        {U"\u0308a", U"\u0308a"},                 // no starter before the mark
        {U"\u1100\u1161\u11A8", U"\uAC01"},       // Hangul L V T
        {U"\uAC00\u11A8", U"\uAC01"},             // LV + T
        {U"\u0958", U"\u0915\u093C"},             // a composition exclusion
        {U"\u212B", U"\u00C5"},                   // a singleton
        {U"\U0001D15E", U"\U0001D157\U0001D165"}, // excluded after its version
        {U"\u0344", U"\u0308\u0301"},             // a non-starter decomposition
    };
    for (const auto& c : cases)
        EXPECT_EQ(nfc(c.in), c.out) << utf8(c.in);

    // One run of non-starters as long as the text, classes 230 and 220 alternating.
    std::u32string marks, ordered(20000, U'\u0323');
    // Sorting by class must bring every U+0323 (220) in front of every U+0301 (230). The n-th
    // U+0323 has n marks to pass, so swapping neighbours one at a time would take about 200
    // million swaps; the case therefore also exercises the cost of reordering.
    for (int i = 0; i < 20000; ++i)
        marks += U"\u0301\u0323";
    ordered.append(20000, U'\u0301');
    EXPECT_EQ(nfc(marks), ordered);
}

TEST(Punycode, KnownLabels) {
    struct Case {
        std::u32string_view unicode;
        std::string_view encoded;
    } cases[] = {
        {U"b\u00FCcher", "bcher-kva"},
        {U"\u4F8B\u3048", "r8jz45g"},
        {U"\u0646\u0627\u0645\u0647\u200C\u0627\u06CC", "mgba3gch31f060k"},
        {U"ascii", "ascii-"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(punycode_encode(c.unicode, out));
        EXPECT_EQ(out, c.encoded);
        std::u32string back;
        ASSERT_TRUE(punycode_decode(c.encoded, back));
        EXPECT_EQ(back, c.unicode);
    }
    // In turn: a character that is no digit; a number cut off, since "0" stands for 26 and calls
    // for another digit; a number that outgrows 32 bits at its eighth digit; and a non-ASCII byte
    // before the delimiter.
    for (std::string_view bad : {"a!", "0", "99999999999", "\xC3\xA4-a"}) {
        std::u32string back;
        EXPECT_FALSE(punycode_decode(bad, back)) << bad;
    }
}

// RFC 3492 step by step, as the RFC writes it: a scan of the whole label for each code point
// encoded, and an insertion into the text for each one decoded.
namespace reference {
constexpr std::uint32_t base = 36, tmin = 1, tmax = 26;

// Sets the bias for the next number from the size of the last delta. The loop divides by 35 while
// delta is above 455, adding 36 to k each time. points must not be zero. For a first delta of 745
// with 6 points, 745 / 700 leaves 1, and 36 * 1 / 39 gives a bias of 0.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / 700 : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    for (; delta > ((base - tmin) * tmax) / 2; k += base)
        delta /= base - tmin;
    return k + (base - tmin + 1) * delta / (delta + 38);
}

// Clamps k - bias to the range 1 to 26. With a bias of 72, k = 36 and k = 72 give 1 and k = 108
// gives 26. Testing k <= bias first keeps the unsigned subtraction from wrapping.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    return k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
}

std::optional<std::string> encode(std::u32string_view input) {
    std::string out;
    std::uint32_t n = 128, delta = 0, bias = 72;
    for (char32_t c : input)
        if (c < 0x80)
            out += static_cast<char>(c);
    const std::size_t basic = out.size();
    std::size_t h = basic;
    if (basic > 0)
        out += '-';
    while (h < input.size()) {
        // Finds the smallest code point not yet handled. The loop condition guarantees that there
        // is one, so m does not keep its starting value.
        auto m = static_cast<char32_t>(UINT32_MAX);
        for (char32_t c : input)
            if (c >= n && c < m)
                m = c;
        // Raising n by one passes h + 1 insertion positions. The division tests whether the
        // product still fits before it is computed.
        if ((m - n) > (UINT32_MAX - delta) / (h + 1))
            return std::nullopt;
        delta += (m - n) * static_cast<std::uint32_t>(h + 1);
        n = m;
        for (char32_t c : input) {
            // Each smaller code point before the next insertion is one more position to pass. A
            // delta that wraps to 0 has left 32 bits.
            if (c < n && ++delta == 0)
                return std::nullopt;
            if (c != n)
                continue;
            std::uint32_t q = delta;
            // Writes delta with the lowest digit first. A digit below its threshold ends the
            // number, which is why no separator is needed. For 745 the digits are 10, 21 and 0: k,
            // v and a.
            for (std::uint32_t k = base;; k += base) {
                const auto t = threshold(k, bias);
                if (q < t)
                    break;
                const auto d = t + (q - t) % (base - t);
                out += static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26);
                q = (q - t) / (base - t);
            }
            out += static_cast<char>(q < 26 ? 'a' + q : '0' + q - 26);
            bias = adapt(delta, static_cast<std::uint32_t>(h + 1), h == basic);
            delta = 0;
            ++h;
        }
        // Takes the decoder from the end of the text at this n to position 0 of the next n, so
        // both advance together.
        ++delta;
        ++n;
    }
    return out;
}

// Reads the numbers back and inserts one code point for each. The last dash is the delimiter, so
// earlier ones are literal text; with no dash, the whole input is digits. Empty input gives empty
// text.
std::optional<std::u32string> decode(std::string_view input) {
    std::u32string out;
    std::uint32_t n = 128, i = 0, bias = 72;
    std::size_t p = 0;
    if (const auto dash = input.rfind('-'); dash != std::string_view::npos) {
        for (; p < dash; ++p) {
            if (static_cast<unsigned char>(input[p]) >= 0x80)
                return std::nullopt;
            out += static_cast<char32_t>(input[p]);
        }
        ++p;
    }
    while (p < input.size()) {
        const std::uint32_t old = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (p == input.size())
                return std::nullopt;
            const char c = input[p++];
            // Upper and lower case letters have the same value, and 36 marks a character that is
            // no digit.
            const auto digit = c >= 'a' && c <= 'z'   ? c - 'a'
                               : c >= 'A' && c <= 'Z' ? c - 'A'
                               : c >= '0' && c <= '9' ? c - '0' + 26
                                                      : 36;
            // Tested before the sum, so i cannot wrap; w starts at 1 and only grows, which rules
            // out a division by zero.
            if (digit == 36 || static_cast<std::uint32_t>(digit) > (UINT32_MAX - i) / w)
                return std::nullopt;
            i += static_cast<std::uint32_t>(digit) * w;
            const auto t = threshold(k, bias);
            if (static_cast<std::uint32_t>(digit) < t)
                break;
            if (w > UINT32_MAX / (base - t))
                return std::nullopt;
            w *= base - t;
        }
        const auto count = static_cast<std::uint32_t>(out.size() + 1);
        // old is 0 only in the first pass, because i is at least 1 after every insertion. It
        // therefore serves as the flag for the first delta.
        bias = adapt(i - old, count, old == 0);
        if (i / count > 0x10FFFF - n)
            return std::nullopt;
        n += i / count;
        i %= count;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return std::nullopt;
        out.insert(out.begin() + i, n);
        // Steps past the inserted code point, as the next delta counts from there.
        ++i;
    }
    return out;
}
} // namespace reference

// Labels of every shape: mixed, long, with few or many distinct code points, and around the
// points where a delta no longer fits in 32 bits.
std::vector<std::u32string> sample_labels() {
    std::vector<std::u32string> labels = {U"", U"abc", U"\u00FC", U"\U0010FFFF", U"a\u00FCa\u00FC"};
    // The fixed seed gives the same labels on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(7);
    auto text = [&](std::size_t size, char32_t low, char32_t high, int ascii_percent) {
        std::uniform_int_distribution<char32_t> pick(low, high), letter('a', 'z');
        std::uniform_int_distribution<int> percent(0, 99);
        std::u32string s;
        // A draw that lands on a surrogate is dropped and drawn again. The decoder refuses
        // surrogates, so such a label could not survive the round trip.
        while (s.size() < size)
            if (const char32_t c = percent(random) < ascii_percent ? letter(random) : pick(random);
                c < 0xD800 || c > 0xDFFF)
                s += c;
        return s;
    };
    for (std::size_t size : {1, 2, 5, 17, 63, 64, 65, 200})
        for (int ascii : {0, 30, 90}) {
            labels.push_back(text(size, 0x80, 0x2FF, ascii));
            labels.push_back(text(size, 0x80, 0x10FFFF, ascii));
        }
    labels.push_back(text(3000, 0x4E00, 0x9FFF, 0));     // long, mostly distinct
    labels.push_back(text(3000, 0x10000, 0x10FFFF, 10)); // long, deltas near the limit
    labels.push_back(text(20000, 0x3041, 0x3045, 20));   // long, five distinct
    // Many basic code points and one more, before or after them: one step past where its first
    // delta fits in 32 bits, just there (where the steps over the basic ones before it carry
    // the delta past 32 bits), and below.
    for (std::uint32_t basic : {3855u, 4000u, 100000u})
        for (int offset : {1, 0, -1, -2}) {
            // 3855 is the smallest count for which this limit is a real code point: 128 +
            // 4294967295 / 3856 is 1113968, or U+10FF70, while 3854 would give 1114257, past
            // U+10FFFF. Smaller counts would not reach the overflow with one added code point.
            const char32_t top = 128 + UINT32_MAX / (basic + 1) + offset;
            labels.push_back(std::u32string(basic, 'a') + top);
            labels.push_back(top + std::u32string(basic, 'a'));
        }
    return labels;
}

// Both codecs must agree on refusal as well as on output, and each encoded label must decode to
// itself. The encoded forms are kept and join the random strings for the second half, where the
// two decoders are compared.
TEST(Punycode, AgreesWithTheStepByStepProcedure) {
    int overflows = 0;
    std::vector<std::string> encoded_forms;
    for (const auto& label : sample_labels()) {
        std::string got;
        const bool ok = punycode_encode(label, got);
        const auto want = reference::encode(label);
        ASSERT_EQ(ok, want.has_value()) << "encoding " << utf8(label.substr(0, 20));
        if (!ok) {
            ++overflows;
            continue;
        }
        ASSERT_EQ(got, *want) << "encoding " << utf8(label.substr(0, 20));
        encoded_forms.push_back(got);
        std::u32string back;
        ASSERT_TRUE(punycode_decode(got, back)) << got.substr(0, 40);
        ASSERT_EQ(back, label) << got.substr(0, 40);
    }
    // Makes sure the samples did reach the overflow branch, which the comparison alone would not
    // show.
    EXPECT_GT(overflows, 0);

    // Arbitrary digit strings, most of them good Punycode, some past 32 bits or U+10FFFF.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> length(1, 400), digit(0, 36);
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        for (int k = length(random); k > 0; --k) {
            const int d = digit(random);
            s += d == 36  ? '-'
                 : d < 26 ? static_cast<char>('a' + d)
                          : static_cast<char>('0' + d - 26);
        }
        encoded_forms.push_back(s);
    }
    // Each a is a delta of 0 and appends U+0080. The first b wraps the position to the front and
    // raises n to U+0081; each later b inserts two places further on. The result is 3000
    // insertions inside a long text, with the two code points alternating.
    encoded_forms.push_back(std::string(3000, 'a') + std::string(3000, 'b'));
    int refused = 0;
    for (const auto& s : encoded_forms) {
        std::u32string got;
        const bool ok = punycode_decode(s, got);
        const auto want = reference::decode(s);
        ASSERT_EQ(ok, want.has_value()) << "decoding " << s.substr(0, 40);
        refused += !ok;
        if (ok) {
            ASSERT_EQ(got, *want) << "decoding " << s.substr(0, 40);
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(ToAscii, Verdicts) {
    // Several literals are broken after an escape because a following b, c, e or 1 would be read
    // as further hexadecimal digits of that escape.
    struct Case {
        std::string_view domain;
        std::string_view ascii; // empty: refused
    } cases[] = {
        {"B\xC3\xBC"
         "cher.DE",
         "xn--bcher-kva.de"},
        {"a\xC2\xAD"
         "b",
         "ab"}, // ignored
        {"\xEF\xBC\xA1\xE3\x80\x82"
         "b",
         "a.b"}, // mapped, ideographic full stop
        {"stra\xC3\x9F"
         "e",
         "xn--strae-oqa"}, // a deviation stays
        {"xn--bcher-kva", "xn--bcher-kva"},
        {"a\xCD\xB8"
         "b",
         ""},                 // unassigned
        {"\xE1\xA0\x8E", ""}, // disallowed, not ignored
        {"xn--u-ccb", ""},    // decodes to a text not in NFC
        {"xn--a-ecp.ru", ""}, // decodes to a mapped code point
        {"xn--ascii-", "xn--ascii-"},
        {"xn--xn--a--gua", "xn--xn--a--gua"},
        {"xn--", ""},
        {"a.xn--.b", ""},
        {"xn--a-\xC3\xA4", ""},
        {"\xCC\x81"
         "a",
         ""}, // leading combining mark
        {"\xD8\xA7"
         "1\xD9\xA1",
         ""}, // EN and AN in one right-to-left label
        {"\xD8\xA7\xD9\xA1", "xn--mgb0j"},
        {"\xD8\xA8\xE2\x80\x8C\xD8\xA8", "xn--ngba799q"}, // joining context
        {"a\xE2\x80\x8C"
         "b",
         ""},
        {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D", "xn--11b6iy14e"}, // after a virama
        {"a\xEF\xBF\xBD", ""},
    };
    for (const auto& c : cases) {
        auto got = to_ascii(c.domain);
        if (c.ascii.empty())
            EXPECT_FALSE(got) << c.domain << " -> " << got.value_or("");
        else
            EXPECT_EQ(got.value_or("refused: " + got.error()), c.ascii) << c.domain;
    }
}

// Turns any read error into an empty optional, which the caller treats as a file that is not
// installed.
std::optional<std::string> read_text(const char* path) {
    auto text = plat::read_file(plat::Path(path));
    return text ? std::optional(*text) : std::nullopt;
}

// The conformance file of an earlier version, kept to the lines whose every code point the
// current table treats alike and that do not depend on the STD3 rules.
TEST(ToAscii, ConformanceFile) {
    auto tests = read_text(OT_IDNA_TEST_FILE);
    auto old_table = read_text(OT_IDNA_OLD_TABLE);
    auto table = read_text(OT_IDNA_TABLE);
    if (!tests || !old_table || !table)
        GTEST_SKIP() << "the IDNA conformance file or a mapping table is not installed";
    const auto old_rows = read_table(*old_table);
    const auto rows = read_table(*table);

    std::map<std::string, int> left_out;
    int kept = 0;
    std::vector<std::string> wrong;
    for (const auto& line : data_lines(*tests)) {
        const auto f = fields(line);
        ASSERT_GE(f.size(), 5u) << line;
        const auto source = points(f[0]);
        // Holds the source and the decoded text of each xn-- label, so that code points hidden in
        // Punycode are checked against the tables too.
        std::u32string seen = source;
        std::u32string label;
        auto add_decoded = [&] {
            std::string ascii;
            // Lowers ASCII capitals so that "XN--" is recognised as well. A code point outside
            // ASCII becomes a NUL, which keeps it from being cut down to a char that looks like a
            // letter.
            for (char32_t c : label)
                ascii += static_cast<char>(c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : 0);
            std::u32string decoded;
            if (ascii.starts_with("xn--") && punycode_decode(ascii.substr(4), decoded))
                seen += decoded;
            label.clear();
        };
        for (char32_t c : source) {
            // The three other full stops end a label just as '.' does, so an xn-- label next to
            // one is still found.
            if (c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61)
                add_decoded();
            else
                label.push_back(c);
        }
        // The last label has no full stop after it and would otherwise be left undecoded.
        add_decoded();

        std::string why_left_out;
        for (char32_t c : seen) {
            // The file holds this Khitan letter disallowed, against its own table.
            if (c == 0x18C4E) {
                why_left_out = "a code point the file judges against its own table";
                break;
            }
            const auto& now = row_of(rows, c);
            if (now.status.starts_with("disallowed_STD3")) {
                why_left_out = "a code point under the STD3 rules";
                break;
            }
            const auto& then = row_of(old_rows, c);
            // There is no break here, so a later code point with one of the two reasons above can
            // replace this one, and the line is then counted under that reason.
            if (now.status != then.status || now.mapping != then.mapping)
                why_left_out = "a code point treated otherwise in the older table";
        }
        if (!why_left_out.empty()) {
            ++left_out[why_left_out];
            continue;
        }
        ++kept;

        // A blank ASCII status means the same status as column 2.
        auto status = f[4].empty() ? f[2] : f[4];
        std::set<std::string> codes;
        std::string code;
        // The added comma flushes the last code: "[P1, V6]" gives P1 and V6, and "[]" gives none.
        for (char ch : status + ",") {
            if (ch == '[' || ch == ']' || ch == ' ')
                continue;
            if (ch == ',') {
                // V2 and V3 are hyphen checks and A4_1 and A4_2 are length checks, which to_ascii
                // does not apply. A line with no codes but those dropped here is expected to
                // succeed.
                if (!code.empty() && code != "V2" && code != "V3" && code != "A4_1" &&
                    code != "A4_2" && code != "X4_2")
                    codes.insert(code);
                code.clear();
            } else {
                code += ch;
            }
        }
        const auto got = to_ascii(f[0]);
        // Column 4, or column 2 when it is blank, or the source when both are.
        const auto& ascii = !f[3].empty() ? f[3] : !f[1].empty() ? f[1] : f[0];
        // Wrong if success and failure are mixed up, or if the text differs. Which code caused a
        // refusal is not compared, only that there was one.
        if (codes.empty() != got.has_value() || (got && *got != ascii)) {
            std::string expected;
            for (const auto& c : codes)
                expected += c + " ";
            wrong.push_back(f[0] + " (" + status + "): expected " +
                            (codes.empty() ? ascii : "failure " + expected) + ", got " +
                            (got ? *got : "failure: " + got.error()));
        }
    }
    std::cout << "conformance lines kept: " << kept << "\n";
    for (const auto& [why, count] : left_out)
        std::cout << "conformance lines left out for " << why << ": " << count << "\n";
    // Guards against a filter or a data file that leaves nothing to test, which would otherwise
    // pass.
    EXPECT_GT(kept, 0);
    // Prints at most 40 mismatches; the size check after it still reports how many there were.
    for (std::size_t i = 0; i < wrong.size() && i < 40; ++i)
        ADD_FAILURE() << wrong[i];
    EXPECT_EQ(wrong.size(), 0u);
}

} // namespace
} // namespace ipc::idna
