#pragma once
// Answering one decoded request: the checks the protocol version asks for, the method table,
// the server description and the tool calls.

#include "mcp/rpc.hpp"
#include "mcp/tools.hpp"

#include <array>
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mcp {

inline constexpr std::array<std::string_view, 5> known_versions{
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
inline constexpr std::string_view newest_version = "2026-07-28";
inline constexpr std::string_view version_key = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view capabilities_key = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view server_info_key = "io.modelcontextprotocol/serverInfo";

// What initialize stores for the rest of the run.
struct Session {
    json::Value client_params;
    std::optional<std::string> requested_version;
};

using Answer = std::expected<ResultObject, RpcError>;

// protocolVersion, capabilities, serverInfo, instructions.
ResultObject describe_server();
// The version answered to an initialize that asked for `requested`.
std::string negotiate(std::string_view requested);

// The version a request other than initialize is answered under.
std::optional<std::string> request_version(const Request& request, const Session& session);
bool is_current(const std::optional<std::string>& version);

// -32022 when _meta names an unknown version.
std::optional<RpcError> unsupported_version_error(const Request& request);
// -32602 naming the required _meta keys that are missing or malformed.
std::optional<RpcError> meta_error(const Request& request);

// A tool result: one text item and isError.
ResultObject tool_result(std::string_view text, bool is_error);
Answer argument_error_to_result(RpcError error);

// The answer to `request`; a current request's result gets what its revision requires.
asio::awaitable<Answer> dispatch_request(const ToolServer& server, const Request& request,
                                         Session& session);

} // namespace mcp
