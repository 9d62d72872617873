#pragma once
// JSON-RPC 2.0 messages as they come in on a line and go out as one.

#include "ipc/json.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mcp {

namespace json = ipc::json;

struct RpcError {
    int code = 0;
    std::string message;
    std::optional<std::string> data; // JSON text
};

inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int invalid_request = -32600;
inline constexpr int unsupported_version = -32022;

// A member's JSON text: made for its answer, or a constant of the program, which is not copied.
struct JsonText {
    std::string made;
    std::string_view constant;

    std::string_view view() const { return constant.data() ? constant : std::string_view(made); }
};

// A result object whose members are written in the order they were added; values are JSON text.
struct ResultObject {
    std::vector<std::pair<std::string, JsonText>> members;

    ResultObject& add(std::string key, std::string json_text) {
        members.emplace_back(std::move(key), JsonText{std::move(json_text), {}});
        return *this;
    }
    // `json_text` must outlive the object: a constant.
    ResultObject& add_constant(std::string key, std::string_view json_text) {
        members.emplace_back(std::move(key), JsonText{{}, json_text});
        return *this;
    }
    bool has(std::string_view key) const;
    std::string text() const;
    // Appends the text to `out`; `size_hint` is about its length.
    void append_text(std::string& out) const;
    std::size_t size_hint() const;
};

// A text made at compile time, kept as a constant of the program: `make` gives a std::string.
template <auto make> consteval auto freeze() {
    constexpr std::size_t size = make().size();
    std::array<char, size> text{};
    const std::string made = make();
    for (std::size_t i = 0; i < size; ++i)
        text[i] = made[i];
    return text;
}

template <auto make> std::string_view frozen() {
    static constexpr auto text = freeze<make>();
    return {text.data(), text.size()};
}

struct Request {
    json::Value id;
    std::string method;
    json::Value params; // null when absent
    // params._meta when it is an object.
    const json::Object* meta() const;
};
struct Notification {
    std::string method;
    json::Value params;
};
// A response or an error sent by the peer.
struct Response {
    json::Value message;
};
// A line that is no message: answered "Invalid request" when it names an id, else dropped.
struct Invalid {
    std::optional<json::Value> id;
};

using Message = std::variant<Request, Notification, Response, Invalid>;

Message decode_message(std::string_view line);

bool is_known_notification(std::string_view method);

// {"jsonrpc":"2.0","id":…,"result":…}
std::string result_line(const json::Value& id, const ResultObject& result);
// {"jsonrpc":"2.0","id":…,"error":{"code":…,"message":…,"data":…}}
std::string error_line(const json::Value& id, const RpcError& error);

// A JSON string literal of `s`.
constexpr std::string json_string(std::string_view s) {
    std::string out;
    json::write_string(out, s);
    return out;
}

} // namespace mcp
