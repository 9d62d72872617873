/*
 * Sorts a line of JSON text into a request, notification, response or invalid message, and builds
 * the lines that answer requests. decode_message looks for a method first and for a result or
 * error after it, and keeps a usable id even when the rest is wrong. On the way out, result
 * members and error data are already JSON text and are joined as they stand, while keys and the
 * error message are escaped.
 */
#include "mcp/rpc.hpp"

#include <array>

namespace mcp {

namespace {

constexpr std::array known_notifications{
    std::string_view{"notifications/cancelled"},
    std::string_view{"notifications/initialized"},
    std::string_view{"notifications/progress"},
    std::string_view{"notifications/roots/list_changed"},
    std::string_view{"notifications/tasks/status"},
    std::string_view{"notifications/elicitation/complete"},
    std::string_view{"notifications/message"},
};

// Null, booleans, arrays and objects do not count as ids: a message with one is handled as if it
// had none.
bool valid_id(const json::Value& id) {
    return id.as_string() || std::holds_alternative<std::uint64_t>(id.data) ||
           std::holds_alternative<std::int64_t>(id.data) || std::holds_alternative<double>(id.data);
}

} // namespace

bool is_known_notification(std::string_view method) {
    for (auto n : known_notifications)
        if (n == method)
            return true;
    return false;
}

bool ResultObject::has(std::string_view key) const {
    for (const auto& [k, v] : members)
        if (k == key)
            return true;
    return false;
}

// Two braces, and four characters per member for the key's quotes, the colon and a comma. {"a":1}
// gives 2 + 1 + 1 + 4 = 8 for 7 characters. Escapes in a key can make the text longer, so this may
// only size a buffer.
std::size_t ResultObject::size_hint() const {
    std::size_t n = 2;
    for (const auto& [k, v] : members)
        n += k.size() + v.view().size() + 4;
    return n;
}

void ResultObject::append_text(std::string& out) const {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : members) {
        if (!first)
            out += ',';
        first = false;
        json::write_string(out, k);
        out += ':';
        out += v.view();
    }
    out += '}';
}

std::string ResultObject::text() const {
    std::string out;
    out.reserve(size_hint());
    append_text(out);
    return out;
}

const json::Object* Request::meta() const {
    const auto* m = params.find("_meta");
    return m ? m->as_object() : nullptr;
}

Message decode_message(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed)
        return Invalid{};
    // An array of messages ends here too and, having no id, gets no answer.
    auto* object = parsed->as_object();
    if (!object)
        return Invalid{};
    std::optional<json::Value> id;
    if (const auto* v = parsed->find("id"); v && valid_id(*v))
        id = *v;
    const auto* version = parsed->find("jsonrpc");
    // Checked after the id is read, so that a wrong version can still be answered under that id.
    if (!version || !version->as_string() || *version->as_string() != "2.0")
        return Invalid{id};
    if (const auto* method = parsed->find("method")) {
        const auto* name = method->as_string();
        if (!name)
            return Invalid{id};
        json::Value params;
        if (auto p = object->find("params"); p != object->end()) {
            if (!p->second.as_object() && !p->second.is_null())
                return Invalid{id};
            // The parsed message is dropped after this: its params move, uncopied.
            params = std::move(p->second);
        }
        // The prefix outranks the id: "notifications/progress" sent with id 1 is still a
        // notification, and the id is dropped.
        if (name->starts_with("notifications/") || !id) {
            // Unknown notifications, and methods without an id to answer, are dropped.
            if (!is_known_notification(*name))
                return Invalid{};
            return Notification{*name, std::move(params)};
        }
        return Request{std::move(*id), *name, std::move(params)};
    }
    if (id && (parsed->find("result") || parsed->find("error")))
        return Response{std::move(*parsed)};
    return Invalid{id};
}

std::string result_line(const json::Value& id, const ResultObject& result) {
    std::string out;
    // Room for a short id and the newline the line is sent with: one allocation for a long
    // answer.
    out.reserve(64 + result.size_hint());
    out += R"({"jsonrpc":"2.0","id":)";
    json::Writer(out).value(id);
    out += R"(,"result":)";
    result.append_text(out);
    out += '}';
    return out;
}

std::string error_line(const json::Value& id, const RpcError& error) {
    std::string out = R"({"jsonrpc":"2.0","id":)";
    json::Writer(out).value(id);
    out += R"(,"error":{"code":)";
    out += std::to_string(error.code);
    out += R"(,"message":)";
    json::write_string(out, error.message);
    if (error.data) {
        out += R"(,"data":)";
        // Inserted raw: whoever fills `data` must give valid JSON on one line.
        out += *error.data;
    }
    out += "}}";
    return out;
}

} // namespace mcp
