#pragma once
// Text helpers shared by every program: Unicode white space, ASCII case, the quoted form of a
// text in messages, and the full default lower-case mapping. All texts are UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace ipc::text {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
bool is_white_space(char32_t c);

// Trimming by the White_Space property; invalid UTF-8 is never trimmed.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Pieces between runs of white space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view s);
// The first of those pieces, with `rest` moved past it; empty once only white space is left.
// Walks a text word by word without allocating.
std::string_view next_word(std::string_view& rest);

// Only a-z and A-Z change.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);

// The quoted text of messages: "..." with \" \\ \t \n \r \0, and \u{hex} for the other
// characters of the categories Cc Cf Cs Co Cn Zl Zp Zs (but the space) and for every
// grapheme-extending character. Broken UTF-8 shows as U+FFFD, so the result is always valid.
// Call it qualified: with a std::string argument, argument-dependent lookup finds std::quoted.
std::string quoted(std::string_view s);

// The full default lower-case mapping (SpecialCasing included, final sigma by its context).
// Bytes that are not valid UTF-8 are kept as they are.
std::string to_lower(std::string_view s);

// Valid UTF-8 check (no overlong forms, surrogates or code points above U+10FFFF), and repair
// with one U+FFFD for each maximal invalid subpart.
bool is_valid_utf8(std::string_view s);
std::string to_valid_utf8(std::string_view s);

} // namespace ipc::text
