#pragma once
// Character properties and UTF-8 decoding behind the text helpers. The tables are generated
// (tools/gen_unicode.py -> unicode_tables.cpp). Internal to ipc, but for the UTF-8 steps, which
// the MCP server's URL code shares.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ipc::unicode {

// Inclusive range of code points; tables are sorted and disjoint.
struct Range {
    char32_t first;
    char32_t last;
};

// Every stride-th code point from first to last lower-cases to itself + delta.
struct LowerRun {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint32_t stride;
};

// A code point whose lower case is several code points.
struct LowerMulti {
    char32_t code;
    char32_t lower[3];
    std::uint8_t size;
};

extern const std::string_view ucd_version;
// Shown as \u{hex} in quoted text: the general categories Cc Cf Cs Co Cn Zl Zp Zs and the
// Grapheme_Extend characters, without U+0020.
extern const std::span<const Range> quote_escaped_ranges;
extern const std::span<const Range> white_space_ranges;
extern const std::span<const Range> cased_ranges;
extern const std::span<const Range> case_ignorable_ranges;
extern const std::span<const LowerRun> lower_runs;
extern const std::span<const LowerMulti> lower_multi;

bool in_ranges(std::span<const Range> table, char32_t c);

inline bool is_quote_escaped(char32_t c) {
    return in_ranges(quote_escaped_ranges, c);
}
inline bool has_white_space_property(char32_t c) {
    return in_ranges(white_space_ranges, c);
}
inline bool is_cased(char32_t c) {
    return in_ranges(cased_ranges, c);
}
inline bool is_case_ignorable(char32_t c) {
    return in_ranges(case_ignorable_ranges, c);
}

// The full default lower case of one code point, without the final-sigma context.
struct Lowered {
    char32_t code[3];
    std::uint8_t size;
};
Lowered lower(char32_t c);

// One step of UTF-8 decoding at s[at] (at < s.size()). When the bytes there are not a
// well-formed sequence, ok is false and size is the length of the maximal subpart (at least 1),
// which stands for one U+FFFD.
struct Decoded {
    char32_t code;
    std::uint8_t size;
    bool ok;
};
Decoded decode_utf8(std::string_view s, std::size_t at);

void append_utf8(std::string& out, char32_t c);

} // namespace ipc::unicode
