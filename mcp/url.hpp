#pragma once
// The verdict of the URL Standard's basic URL parser (no base URL) on an address: whether it
// parses, its scheme and whether it has a host. Nothing of the parsed form is kept.

#include <string>
#include <string_view>

namespace mcp {

struct UrlVerdict {
    bool parses = false;
    std::string scheme;    // lower case
    bool has_host = false; // a host that is neither null nor empty
};

// Exact for the schemes the server takes (http, https, ftp, ftps); for other schemes only the
// scheme is read and the rest is not judged.
UrlVerdict url_verdict(std::string_view input);

// The URL Standard's domain to ASCII (not strict), forbidden domain code points included: the
// ASCII form, or false when it fails.
bool domain_to_ascii(std::string_view domain, std::string& ascii);

} // namespace mcp
