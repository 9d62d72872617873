#pragma once
// The host's one answer to each frame.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nmhost {

// Fields in encoding order; absent fields are left out of the JSON.
struct Reply {
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::string> why;
    std::optional<std::string> version;
    std::optional<std::string> types;
    std::optional<bool> capture;
    std::optional<std::string> excluded_sites;                  // excludedSites
    std::optional<std::vector<std::string>> excluded_addresses; // excludedAddresses
    std::optional<bool> opened;
    std::optional<std::uint64_t> min_kb;    // minKb
    std::optional<std::string> capture_off; // captureOff
    std::optional<std::string> declined;

    friend bool operator==(const Reply&, const Reply&) = default;
};

Reply ok_reply();
Reply error_reply(std::string_view why, std::string_view error);

// Compact JSON, members in field order.
std::string encode_reply(const Reply& reply);

} // namespace nmhost
