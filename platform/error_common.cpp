/*
 * Formats a system error message with its number, after cutting white space from the end,
 * including the Unicode kinds encoded in several bytes.
 */
#include "platform/error.hpp"

namespace plat {

namespace {
// Length of the white-space character that ends `text`, 0 when it ends otherwise.
std::size_t trailing_space_length(std::string_view text) {
    if (text.empty())
        return 0;
    const auto last = static_cast<unsigned char>(text.back());
    if (last == ' ' || (last >= 0x09 && last <= 0x0D))
        return 1;
    // Whole UTF-8 sequences are compared, so a final byte that merely resembles part of a space is
    // never cut off.
    static constexpr std::string_view multi[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                                 "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                                 "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                                 "\u2029", "\u202F", "\u205F", "\u3000"};
    for (auto space : multi)
        if (text.ends_with(space))
            return space.size();
    return 0;
}
} // namespace

std::string system_error_text(std::string_view message, int code) {
    // Removes one character per round. An empty message gives length 0, which ends the loop.
    while (auto n = trailing_space_length(message))
        message.remove_suffix(n);
    std::string text(message);
    text += " (os error ";
    text += std::to_string(code);
    text += ')';
    return text;
}

} // namespace plat
