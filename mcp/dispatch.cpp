/*
 * Takes one decoded request through the version checks, the method table and, for tools/call, the
 * tool's own coroutine, and gives a result object or a protocol error. dispatch_request is the way
 * in: it checks _meta, settles the version, calls answer_method and then adds the fields the
 * newest version wants. initialize skips the checks and fills the session, from which later
 * requests take their version when their _meta names none. Versions are compared as plain strings,
 * which orders them by date because the year comes first. A tool that fails while running still
 * gives a result, with isError set, while an unknown tool or method gives a protocol error.
 */
#include "mcp/dispatch.hpp"

#include "ipc/version.hpp"

#include <algorithm>
#include <vector>

namespace mcp {

namespace {

constexpr std::string_view instructions =
    "Controls Ostrel Tessaro Download Manager, the download manager running on this computer. "
    "list_downloads shows its downloads with their ids; pause_downloads, resume_downloads and "
    "remove_downloads act on those ids; add_download adds an address (http, https, ftp, ftps or "
    "a magnet link); start_queue starts the main download queue. Listing and acting on downloads "
    "needs the app's automation API, which the user turns on with "
    "`ostreltessarodownloadmanager-cli api on`. Sizes and speeds are in bytes and bytes per "
    "second.";

constexpr std::string_view capabilities = R"({"tools":{}})";

std::string_view instructions_json() {
    return frozen<[] { return json_string(instructions); }>();
}

bool is_known(std::string_view v) {
    return std::find(known_versions.begin(), known_versions.end(), v) != known_versions.end();
}

std::string versions_array() {
    std::string out = "[";
    for (auto v : known_versions) {
        // The opening bracket is already in `out`, so a size above 1 means an element stands
        // before this one.
        if (out.size() > 1)
            out += ',';
        out += json_string(v);
    }
    return out + "]";
}

std::string server_info() {
    return R"({"name":"ostreltessarodownloadmanager","version":)" + json_string(ipc::version()) +
           "}";
}

// Null stands both for a request without _meta and for a _meta without the key, so callers need a
// single test.
const json::Value* meta_member(const Request& request, std::string_view key) {
    const auto* meta = request.meta();
    if (!meta)
        return nullptr;
    auto it = meta->find(std::string(key));
    return it == meta->end() ? nullptr : &it->second;
}

// The object must be there but may be empty. The six names listed must hold objects when present,
// and other keys are let through with whatever value: {"roots":{}} and {"other":1} pass,
// {"roots":true} does not.
bool valid_capabilities(const json::Value* v) {
    if (!v || !v->as_object())
        return false;
    for (const auto& [key, member] : *v->as_object())
        if ((key == "experimental" || key == "roots" || key == "sampling" || key == "elicitation" ||
             key == "tasks" || key == "extensions") &&
            !member.as_object())
            return false;
    return true;
}

RpcError not_found(std::string_view method) {
    return RpcError{method_not_found, std::string(method), {}};
}

ResultObject empty_list(std::string_view key) {
    ResultObject r;
    r.add(std::string(key), "[]");
    return r;
}

// Names the methods whose results get ttlMs and cacheScope in add_current_fields. server/discover
// is among them although it returns no list.
bool list_result(std::string_view method) {
    return method == "tools/list" || method == "prompts/list" || method == "resources/list" ||
           method == "resources/templates/list" || method == "server/discover";
}

ResultObject tools_list(const ToolServer& server) {
    ResultObject r;
    r.add_constant("tools", server.listing);
    return r;
}

asio::awaitable<Answer> call_tool(const ToolServer& server, const Request& request) {
    const auto* name = request.params.find("name");
    if (!name || !name->as_string())
        co_return std::unexpected(
            RpcError{invalid_params, "Invalid params: `name` must be a string", {}});
    const Route* route = server.find(*name->as_string());
    if (!route)
        co_return std::unexpected(RpcError{invalid_params, "tool not found", {}});
    static const json::Object no_arguments;
    const json::Object* arguments = &no_arguments;
    // Missing and null arguments both count as an empty object; another value that is not an
    // object, such as [], is refused.
    if (const auto* a = request.params.find("arguments"); a && !a->is_null()) {
        arguments = a->as_object();
        if (!arguments)
            co_return std::unexpected(
                RpcError{invalid_params, "Invalid params: `arguments` must be an object", {}});
    }
    // Calling a tool has two stages. The handler either refuses the arguments or gives back an
    // operation, and the operation runs when it is awaited below.
    auto started = route->handler(server, *arguments);
    if (!started)
        co_return argument_error_to_result(std::move(started.error()));
    auto outcome = co_await std::move(*started);
    // Both outcomes are results for the protocol; the flag alone tells the assistant that the text
    // is an error.
    if (outcome)
        co_return tool_result(*outcome, false);
    co_return tool_result(outcome.error(), true);
}

asio::awaitable<Answer> answer_method(const ToolServer& server, const Request& request,
                                      Session& session, bool current) {
    const std::string& m = request.method;
    if (m == "initialize") {
        session.client_params = request.params;
        // Cleared first, so that a second initialize without a string protocolVersion does not
        // keep the version of the one before.
        session.requested_version.reset();
        std::string requested;
        if (const auto* v = request.params.find("protocolVersion"); v && v->as_string()) {
            requested = *v->as_string();
            session.requested_version = requested;
        }
        auto description = describe_server();
        // Relies on describe_server adding protocolVersion as its first member; with another order
        // this would overwrite a different field.
        description.members[0].second = JsonText{json_string(negotiate(requested)), {}};
        co_return description;
    }
    if (m == "ping") {
        // ping exists only for the older versions: under the newest one it is answered like an
        // unknown method.
        if (current)
            co_return std::unexpected(not_found(m));
        co_return ResultObject{};
    }
    if (m == "tools/list")
        co_return tools_list(server);
    if (m == "tools/call")
        co_return co_await call_tool(server, request);
    // This and the two resource methods below give empty lists instead of errors, so a client that
    // asks regardless gets a well-formed answer.
    if (m == "prompts/list")
        co_return empty_list("prompts");
    if (m == "resources/list")
        co_return empty_list("resources");
    if (m == "resources/templates/list")
        co_return empty_list("resourceTemplates");
    if (m == "completion/complete") {
        ResultObject r;
        r.add("completion", R"({"values":[]})");
        co_return r;
    }
    if (m == "server/discover") {
        ResultObject r;
        r.add("supportedVersions", versions_array());
        r.add_constant("capabilities", capabilities);
        r.add_constant("instructions", instructions_json());
        // Because this result brings its own _meta, add_current_fields does not add a second one
        // but moves this one to the end.
        r.add("_meta", "{" + json_string(server_info_key) + ":" + server_info() + "}");
        co_return r;
    }
    co_return std::unexpected(not_found(m));
}

// What the 2026-07-28 revision requires of every result answered under it.
void add_current_fields(ResultObject& result, std::string_view method) {
    result.add("resultType", R"("complete")");
    if (list_result(method)) {
        result.add("ttlMs", "0");
        result.add("cacheScope", R"("private")");
    }
    if (!result.has("_meta"))
        result.add("_meta", "{" + json_string(server_info_key) + ":" + server_info() + "}");
    else if (auto it = std::find_if(result.members.begin(), result.members.end(),
                                    [](const auto& m) { return m.first == "_meta"; });
             it != result.members.end()) {
        // Keep _meta last.
        auto meta = std::move(*it);
        // The member was moved out beforehand because erase invalidates `it`. For server/discover,
        // _meta was added before resultType, ttlMs and cacheScope, hence the move to the back.
        result.members.erase(it);
        result.members.push_back(std::move(meta));
    }
}

} // namespace

// protocolVersion has to stay the first member, since the initialize branch replaces members[0]
// with the negotiated version.
ResultObject describe_server() {
    ResultObject r;
    r.add("protocolVersion", json_string(newest_version));
    r.add_constant("capabilities", capabilities);
    r.add("serverInfo", server_info());
    r.add_constant("instructions", instructions_json());
    return r;
}

// A known version older than the newest is granted as asked: "2025-03-26" gives itself. The newest
// version, an unknown one and an empty text all give the latest version below the newest,
// "2025-11-25". The newest is thus never the answer to initialize.
std::string negotiate(std::string_view requested) {
    if (requested < newest_version && is_known(requested))
        return std::string(requested);
    std::string best;
    // Keeps the last match, which is the latest version only while known_versions stays in
    // ascending order.
    for (auto v : known_versions)
        if (v < newest_version)
            best = v;
    return best;
}

// The version in the request's own _meta wins over the one stored by initialize. None is left when
// neither gives a string.
std::optional<std::string> request_version(const Request& request, const Session& session) {
    if (const auto* v = meta_member(request, version_key); v && v->as_string())
        return *v->as_string();
    return session.requested_version;
}

bool is_current(const std::optional<std::string>& version) {
    return version && *version >= newest_version;
}

std::optional<RpcError> unsupported_version_error(const Request& request) {
    const auto* v = meta_member(request, version_key);
    // A missing version or one that is not a string is no error here; meta_error reports it where
    // _meta is required.
    if (!v || !v->as_string() || is_known(*v->as_string()))
        return std::nullopt;
    return RpcError{unsupported_version, "Unsupported protocol version",
                    R"({"requested":)" + json_string(*v->as_string()) + R"(,"supported":)" +
                        versions_array() + "}"};
}

// Tests both keys before answering, so one error can name both, separated by a comma, and the
// client need not find them one at a time.
std::optional<RpcError> meta_error(const Request& request) {
    std::string missing;
    const auto* v = meta_member(request, version_key);
    if (!v || !v->as_string())
        missing += version_key;
    if (!valid_capabilities(meta_member(request, capabilities_key))) {
        if (!missing.empty())
            missing += ", ";
        missing += capabilities_key;
    }
    if (missing.empty())
        return std::nullopt;
    return RpcError{invalid_params,
                    "request _meta is missing or has malformed required fields: " + missing,
                    {}};
}

ResultObject tool_result(std::string_view text, bool is_error) {
    ResultObject r;
    r.add("content", R"([{"type":"text","text":)" + json_string(text) + "}]");
    r.add("isError", is_error ? "true" : "false");
    return r;
}

// Arguments that could not be read become a tool result with isError, so their text reaches the
// assistant as tool output. Code and prefix must both match. The prefix is compared literally, so
// a handler's message that starts differently stays a protocol error.
Answer argument_error_to_result(RpcError error) {
    constexpr std::string_view prefix = "failed to deserialize parameters:";
    if (error.code == invalid_params && error.message.starts_with(prefix))
        return tool_result(error.message, true);
    return std::unexpected(std::move(error));
}

asio::awaitable<Answer> dispatch_request(const ToolServer& server, const Request& request,
                                         Session& session) {
    if (request.method != "initialize") {
        // Runs before meta_error, so a request that names an unknown version gets the list of
        // supported ones even if its capabilities are missing too.
        if (auto e = unsupported_version_error(request))
            co_return std::unexpected(std::move(*e));
        const auto* v = meta_member(request, version_key);
        bool meta_current = v && v->as_string() && *v->as_string() >= newest_version;
        // server/discover needs complete _meta whatever its version. Other methods need it only
        // when their own _meta names the newest version; a version remembered from initialize does
        // not trigger this check.
        if (request.method == "server/discover" || meta_current)
            if (auto e = meta_error(request))
                co_return std::unexpected(std::move(*e));
    }
    bool current = request.method != "initialize" && is_current(request_version(request, session));
    auto answer = co_await answer_method(server, request, session, current);
    // Errors go out as they are; only results get the additional fields.
    if (answer && current)
        add_current_fields(*answer, request.method);
    co_return answer;
}

} // namespace mcp
