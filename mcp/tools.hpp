#pragma once
// The route table of the six tools: what the assistant sees of each tool, and how a call's
// arguments are decoded into the tool's argument record.

#include "ipc/json.hpp"
#include "mcp/backend.hpp"
#include "mcp/rpc.hpp"

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcp {

struct ListArgs {
    std::optional<std::string> status;
    std::optional<std::string> search;
    std::optional<std::uint64_t> limit;
};

struct AddArgs {
    std::string url;
    std::optional<std::string> folder;
    std::optional<std::string> file_name;
    bool later = false;
};

struct IdsArgs {
    std::vector<std::uint64_t> ids;
};

struct RemoveArgs {
    std::vector<std::uint64_t> ids;
    bool delete_files = false;
};

// Decoders of a call's arguments; the error is the decoder's text ("missing field `url`").
using Decoded = std::expected<void, std::string>;
std::expected<ListArgs, std::string> decode_list_args(const json::Object& arguments);
std::expected<AddArgs, std::string> decode_add_args(const json::Object& arguments);
std::expected<IdsArgs, std::string> decode_ids_args(const json::Object& arguments);
std::expected<RemoveArgs, std::string> decode_remove_args(const json::Object& arguments);

// "failed to deserialize parameters: " + text, as the -32602 error a route gives.
RpcError argument_error(std::string_view text);

struct ToolServer;
using ToolOperation = asio::awaitable<TextResult>;
// Decodes the arguments and gives the started tool, or the argument error.
using ToolHandler = std::function<std::expected<ToolOperation, RpcError>(
    const ToolServer& server, const json::Object& arguments)>;

struct Route {
    std::string name;
    ToolHandler handler;
};

struct ToolServer {
    AppBackend backend;
    std::map<std::string, Route, std::less<>> routes;
    // What the tool list says of the routes, in name order (compact JSON), a constant.
    std::string_view listing = "[]";

    const Route* find(std::string_view name) const;
};

ToolServer tool_routes(AppBackend backend);

// The published input schemas (compact JSON): constants, checked once for the process.
std::string_view list_args_schema();
std::string_view add_args_schema();
std::string_view ids_args_schema();
std::string_view remove_args_schema();
std::string_view empty_schema();

// Root check of a derived schema; the error is the start-up stop message.
std::expected<void, std::string> check_schema(std::string_view type_name, std::string_view schema);

} // namespace mcp
