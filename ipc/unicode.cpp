/*
 * Looks code points up in sorted tables by binary search and converts between UTF-8 bytes and code
 * points. A caller can walk a text by decoding at an offset and advancing by the returned size,
 * then map each code point and append it again. A failed decoding step still reports at least one
 * byte, so such a walk always moves on. The functions keep no state between calls.
 */
#include "ipc/unicode.hpp"

#include <algorithm>

namespace ipc::unicode {

bool in_ranges(std::span<const Range> table, char32_t c) {
    // First range that ends at or after c; c is in it when it also starts at or before c.
    auto it = std::lower_bound(table.begin(), table.end(), c,
                               [](const Range& r, char32_t v) { return r.last < v; });
    // The end check must come first: for a c above the last range there is no element to look at.
    return it != table.end() && it->first <= c;
}

Lowered lower(char32_t c) {
    if (c < 0x80)
        return {{c >= U'A' && c <= U'Z' ? c + 32 : c, 0, 0}, 1};
    auto multi = std::lower_bound(lower_multi.begin(), lower_multi.end(), c,
                                  [](const LowerMulti& m, char32_t v) { return m.code < v; });
    // Mappings to several code points are looked up before the runs, so they win if a run covers
    // the same code point.
    if (multi != lower_multi.end() && multi->code == c)
        return {{multi->lower[0], multi->lower[1], multi->lower[2]}, multi->size};
    auto run = std::lower_bound(lower_runs.begin(), lower_runs.end(), c,
                                [](const LowerRun& r, char32_t v) { return r.last < v; });
    // The stride picks members inside a run: with first 0x100, stride 2 and delta 1, 0x102 gives
    // 0x103, while 0x101 has an odd offset and is returned unchanged.
    if (run != lower_runs.end() && run->first <= c && (c - run->first) % run->stride == 0)
        return {{static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta), 0, 0}, 1};
    return {{c, 0, 0}, 1};
}

Decoded decode_utf8(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80)
        return {b0, 1, true};
    // Length and the allowed range of the second byte, by the lead byte (well-formed UTF-8:
    // no overlong forms, no surrogates, nothing above U+10FFFF).
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t code = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        code = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        code = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    // Counts the accepted bytes. A rejected byte is not counted, so the next step starts at it: in
    // F0 9F 98 C3 the C3 fails with size 3 and may begin a character of its own.
    std::uint8_t size = 1;
    for (std::size_t k = 0; k < need; ++k) {
        if (at + size >= s.size())
            return {0xFFFD, size, false};
        const unsigned char b = byte(at + size);
        if (b < lo || b > hi)
            return {0xFFFD, size, false};
        code = (code << 6) | (b & 0x3F);
        ++size;
        // The narrowed bounds hold for the second byte only; later ones may be any continuation
        // byte.
        lo = 0x80;
        hi = 0xBF;
    }
    return {code, size, true};
}

// The branches choose the length by size alone, so c must be a Unicode scalar value for the output
// to be valid UTF-8.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace ipc::unicode
