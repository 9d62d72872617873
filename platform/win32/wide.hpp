#pragma once
// UTF-8 and UTF-16 for the Win32 layer. Both directions are lossy: every part that is not
// valid in the source encoding becomes U+FFFD.

#include <string>
#include <string_view>

namespace plat::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

} // namespace plat::win
