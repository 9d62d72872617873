#pragma once
// Who the host is and which extensions may start it.

#include <string>
#include <string_view>
#include <vector>

namespace nmhost {

inline constexpr std::string_view native_host_name = "com.ostreltessarodownloadmanager.host";

// Build settings (CMake cache variables store_extension_id and firefox_addon_id).
std::string_view store_extension_id();
std::string_view firefox_addon_id();

// Exactly 32 characters, each a lower-case letter from a to p.
bool is_extension_id(std::string_view id);

// Filters the candidates (store id, Edge id, Opera id) down to real extension ids, in order.
std::vector<std::string> extension_ids_from(const std::vector<std::string_view>& candidates);
// The ids that may start the host; the two placeholders drop out until they are replaced.
std::vector<std::string> extension_ids();

// "chrome-extension://<id>/"
std::string extension_origin(std::string_view id);

} // namespace nmhost
