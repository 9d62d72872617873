#pragma once
// UTF-16 and WTF-8 (UTF-8 that also encodes lone surrogates) for the Win32 layer. `narrow` and
// `widen` are exact inverses on what `narrow` gives, so any text from Windows survives the trip
// through our 8-bit strings; `widen` turns every other byte sequence that is not UTF-8 into
// U+FFFD. `narrow_shown` is the form for people: each lone surrogate becomes one U+FFFD.

#include <string>
#include <string_view>

namespace plat::win {

std::wstring widen(std::string_view wtf8);
std::string narrow(std::wstring_view utf16);
std::string narrow_shown(std::wstring_view utf16);

} // namespace plat::win
