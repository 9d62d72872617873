#pragma once
// Domain to ASCII as URLs need it: UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules,
// Transitional_Processing and VerifyDnsLength false and CheckBidi and CheckJoiners true, from
// generated Unicode 15.0 tables (the mapping table, NFC, bidi classes, joining types).

#include <expected>
#include <string>
#include <string_view>

namespace ipc::idna {

// The ASCII form of a domain given in UTF-8 (each ill-formed run counts as one U+FFFD), or why
// it has none.
std::expected<std::string, std::string> to_ascii(std::string_view domain);

// Normalisation form C.
std::u32string nfc(std::u32string_view text);

// RFC 3492 for one label's code points (no prefix); false on overflow or bad input.
bool punycode_encode(std::u32string_view input, std::string& out);
bool punycode_decode(std::string_view input, std::u32string& out);

} // namespace ipc::idna
