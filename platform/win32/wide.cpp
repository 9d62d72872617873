#include "platform/win32/wide.hpp"

namespace plat::win {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one code point from the front of `s`, consuming a well-formed sequence or the
// maximal ill-formed part of one (which decodes as U+FFFD). The three-byte forms of the
// surrogates (ED A0..BF xx) count as well formed: they are how WTF-8 keeps a lone surrogate.
char32_t next_code_point(std::string_view& s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        s.remove_prefix(1);
        return b0;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        s.remove_prefix(1);
        return replacement;
    }
    std::size_t used = 1;
    for (; used <= need; ++used) {
        if (used >= s.size())
            break;
        const auto b = static_cast<unsigned char>(s[used]);
        if (b < lo || b > hi)
            break;
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    s.remove_prefix(used);
    return used == need + 1 ? cp : replacement;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::wstring widen(std::string_view utf8) {
    std::wstring out;
    // Enough for any input, as no sequence yields more units than it has bytes.
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const char32_t cp = next_code_point(utf8);
        if (cp < 0x10000) {
            out += static_cast<wchar_t>(cp);
        } else {
            // 1F600 less 10000 is F600: its upper bits 3D give D83D, its low ten bits 200 give
            // DE00.
            out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

namespace {

std::string narrow_with(std::wstring_view utf16, bool keep_lone_surrogates) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char32_t unit = static_cast<char16_t>(utf16[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size()) {
            const char32_t low = static_cast<char16_t>(utf16[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        const bool lone = unit >= 0xD800 && unit <= 0xDFFF;
        append_utf8(out, lone && !keep_lone_surrogates ? replacement : unit);
    }
    return out;
}

} // namespace

std::string narrow(std::wstring_view utf16) {
    return narrow_with(utf16, true);
}

std::string narrow_shown(std::wstring_view utf16) {
    return narrow_with(utf16, false);
}

} // namespace plat::win
