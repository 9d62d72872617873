#pragma once

#include <string_view>

namespace ipc {

// The version text of the host's settings reply and of the MCP server (build setting OT_VERSION).
std::string_view version();

} // namespace ipc
