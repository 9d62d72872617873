#pragma once
// The data behind domain to ASCII, generated (tools/gen_unicode.py -> idna_tables.cpp) from
// the IDNA mapping table and the Unicode Character Database. Internal to ipc/idna.cpp and its
// tests.

#include "ipc/unicode.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace ipc::idna {

enum class MapKind : std::uint8_t {
    valid,
    ignored,
    disallowed,
    shifted,           // each code point maps to itself + value
    shifted_alternate, // first, first + 2, ... are shifted; the code points between are valid
    replaced,          // each code point maps to the size code points at mapping_pool[value]
};

// Covers the code points from first up to the next entry's first.
struct MapEntry {
    char32_t first;
    MapKind kind;
    std::int32_t value;
    std::uint8_t size;
};

struct ValueRange {
    char32_t first;
    char32_t last;
    std::uint8_t value;
};

// One canonical decomposition step; second is 0 for a single code point.
struct Decomposition {
    char32_t code;
    char32_t first;
    char32_t second;
};

struct Composition {
    char32_t first;
    char32_t second;
    char32_t composed;
};

enum class BidiClass : std::uint8_t {
    L,
    R,
    AL,
    EN,
    ES,
    ET,
    AN,
    CS,
    NSM,
    BN,
    B,
    S,
    WS,
    ON,
    LRE,
    LRO,
    RLE,
    RLO,
    PDF,
    LRI,
    RLI,
    FSI,
    PDI,
};

// Covers the code points from first up to the next entry's first.
struct BidiEntry {
    char32_t first;
    BidiClass bidi;
};

enum class JoiningType : std::uint8_t { U, C, D, L, R, T };

struct JoiningRange {
    char32_t first;
    char32_t last;
    JoiningType type;
};

extern const std::string_view idna_version;
extern const std::span<const MapEntry> map_table;
extern const std::span<const char32_t> mapping_pool_table;
extern const std::span<const ValueRange> combining_class_table;
extern const std::span<const Decomposition> decomposition_table; // by code
extern const std::span<const Composition> composition_table;     // by first, then second
extern const std::span<const unicode::Range> mark_table;
extern const std::span<const BidiEntry> bidi_table;
extern const std::span<const JoiningRange> joining_table;

} // namespace ipc::idna
