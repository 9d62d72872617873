// Test peer of the URL differential test: reads one JSON string per line and answers 1 when the
// server takes the address as a URL (http, https, ftp or ftps with a host), else 0.
#include "ipc/json.hpp"
#include "mcp/url.hpp"

#include <iostream>
#include <string>

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        auto value = ipc::json::parse(line);
        const std::string* text = value ? value->as_string() : nullptr;
        bool taken = false;
        if (text) {
            auto v = mcp::url_verdict(*text);
            taken = v.parses && v.has_host &&
                    (v.scheme == "http" || v.scheme == "https" || v.scheme == "ftp" ||
                     v.scheme == "ftps");
        }
        std::cout << (taken ? "1" : "0") << std::endl;
    }
}
