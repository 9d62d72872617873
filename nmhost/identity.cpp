/*
 * Supplies the identities that a caller is checked against: the extension ids in Chromium's form
 * and the Firefox add-on id, both fixed when the program is built.
 */
#include "nmhost/identity.hpp"

namespace nmhost {

std::string_view store_extension_id() {
    return OT_STORE_EXTENSION_ID;
}
std::string_view firefox_addon_id() {
    return OT_FIREFOX_ADDON_ID;
}

bool is_extension_id(std::string_view id) {
    // Chromium ids are 32 letters from a to p, one for each hexadecimal digit.
    if (id.size() != 32)
        return false;
    for (char c : id)
        if (c < 'a' || c > 'p')
            return false;
    return true;
}

// Candidates of another form are left out without an error, so the result may be empty; the order
// is kept.
std::vector<std::string> extension_ids_from(const std::vector<std::string_view>& candidates) {
    std::vector<std::string> ids;
    for (auto id : candidates)
        if (is_extension_id(id))
            ids.emplace_back(id);
    return ids;
}

std::vector<std::string> extension_ids() {
    return extension_ids_from(
        {store_extension_id(), "EDGE_ADDONS_ID_PENDING", "OPERA_ADDONS_ID_PENDING"});
}

std::string extension_origin(std::string_view id) {
    return "chrome-extension://" + std::string(id) + "/";
}

} // namespace nmhost
