#pragma once
// The tools that change something in the application.

#include "mcp/tools.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mcp {

ToolOperation start_queue(const ToolServer& server);
ToolOperation add_download(const ToolServer& server, AddArgs args);
ToolOperation act_on_ids(const ToolServer& server, std::vector<std::uint64_t> ids,
                         std::string action);
ToolOperation pause_downloads(const ToolServer& server, IdsArgs args);
ToolOperation resume_downloads(const ToolServer& server, IdsArgs args);
ToolOperation remove_downloads(const ToolServer& server, RemoveArgs args);

// A magnet link, or an absolute http, https, ftp or ftps URL with a host.
bool downloadable_address(std::string_view address);

// The request add_download sends, or the refusal of its address.
std::expected<ipc::AppRequest, std::string> add_request(const AddArgs& args);

} // namespace mcp
