/*
 * Turns tool calls into operations: it decodes JSON arguments into typed values, publishes a
 * schema for them, and maps each tool name to a handler. Schemas and the tool list are built at
 * compile time and kept as constants, but the decoders are written separately, so a changed
 * argument must be changed in both. tool_routes joins the parts: it checks the schemas, sets the
 * listing and registers the handlers. A handler decodes first, and a failure there becomes an
 * invalid-params error before any action runs.
 */
#include "mcp/tools.hpp"

#include "mcp/actions.hpp"
#include "mcp/listing.hpp"
#include "platform/console.hpp"

#include <array>
#include <cstdlib>

namespace mcp {

namespace {

// This and the next name reach the client in error texts, such as "expected usize".
constexpr std::string_view size_name = "usize";
constexpr std::string_view u64_name = "u64";

std::string invalid_type(const json::Value& v, std::string_view wanted) {
    return "invalid type: " + json::describe(v) + ", expected " + std::string(wanted);
}

// Like the other single-value readers below, changes `out` only on success, so a failure leaves
// the default in place.
Decoded read_string(const json::Value& v, std::string& out) {
    const auto* s = v.as_string();
    if (!s)
        return std::unexpected(invalid_type(v, "a string"));
    out = *s;
    return {};
}

Decoded read_optional_string(const json::Value& v, std::optional<std::string>& out) {
    // Null counts as absent: `out` stays as it was, and the call succeeds.
    if (v.is_null())
        return {};
    std::string s;
    if (auto r = read_string(v, s); !r)
        return r;
    out = std::move(s);
    return {};
}

// Null is refused here, unlike for optional strings; the schema likewise allows a boolean and
// nothing else.
Decoded read_flag(const json::Value& v, bool& out) {
    const auto* b = v.as_bool();
    if (!b)
        return std::unexpected(invalid_type(v, "a boolean"));
    out = *b;
    return {};
}

// Accepts only a number the parser holds as unsigned. One held as signed, such as -1, is an
// "invalid value"; a fraction, a string or null is an "invalid type". `type_name` only words the
// message.
Decoded read_unsigned(const json::Value& v, std::string_view type_name, std::uint64_t& out) {
    if (const auto* u = std::get_if<std::uint64_t>(&v.data)) {
        out = *u;
        return {};
    }
    if (std::holds_alternative<std::int64_t>(v.data))
        return std::unexpected("invalid value: " + json::describe(v) + ", expected " +
                               std::string(type_name));
    return std::unexpected(invalid_type(v, type_name));
}

Decoded read_ids(const json::Value& v, std::vector<std::uint64_t>& out) {
    const auto* a = v.as_array();
    if (!a)
        return std::unexpected(invalid_type(v, "a sequence"));
    // Starts anew, so `out` holds this array's ids and nothing older. Order and duplicates are
    // kept, and an empty array gives an empty list without an error.
    out.clear();
    out.reserve(a->size());
    for (const auto& element : *a) {
        std::uint64_t id = 0;
        // One bad element fails the whole call, so an action does not run on part of a list.
        if (auto r = read_unsigned(element, u64_name, id); !r)
            return r;
        out.push_back(id);
    }
    return {};
}

// Visits the members in key order; `field` reads a member it knows and skips the rest.
template <class Field> Decoded visit(const json::Object& arguments, Field field) {
    // The first failure ends the visit. As members come in key order, {"search":5,"limit":-1}
    // reports the limit, whatever order the client sent.
    for (const auto& [key, value] : arguments)
        if (auto r = field(key, value); !r)
            return r;
    return {};
}

// A failed read outranks a missing field: {"later":1} without a url reports the type of `later`,
// and the url only once that is put right.
template <class T>
std::expected<T, std::string> finish(Decoded decoded, T value, bool missing,
                                     std::string_view missing_name) {
    if (!decoded)
        return std::unexpected(decoded.error());
    if (missing)
        return std::unexpected("missing field `" + std::string(missing_name) + "`");
    return value;
}

} // namespace

std::expected<ListArgs, std::string> decode_list_args(const json::Object& arguments) {
    // Starts from the defaults of ListArgs; members that are absent or null leave them as they
    // are.
    ListArgs args;
    auto decoded = visit(arguments, [&](const std::string& key, const json::Value& v) -> Decoded {
        if (key == "status")
            return read_optional_string(v, args.status);
        if (key == "search")
            return read_optional_string(v, args.search);
        if (key == "limit") {
            // Null keeps the default limit, as the schema's "null" type promises.
            if (v.is_null())
                return {};
            std::uint64_t n = 0;
            if (auto r = read_unsigned(v, size_name, n); !r)
                return r;
            args.limit = n;
        }
        // Unknown members are passed over, so a client that sends extra arguments is still served.
        return {};
    });
    // No argument is required, so the missing-field check is switched off and its name is left
    // empty.
    return finish(decoded, std::move(args), false, "");
}

std::expected<AddArgs, std::string> decode_add_args(const json::Object& arguments) {
    AddArgs args;
    bool has_url = false;
    auto decoded = visit(arguments, [&](const std::string& key, const json::Value& v) -> Decoded {
        if (key == "url") {
            // Marks presence, not validity, and so is set before the read: a url of null is
            // reported as an invalid type, and only an absent one as a missing field.
            has_url = true;
            return read_string(v, args.url);
        }
        if (key == "folder")
            return read_optional_string(v, args.folder);
        if (key == "file_name")
            return read_optional_string(v, args.file_name);
        if (key == "later")
            return read_flag(v, args.later);
        return {};
    });
    return finish(decoded, std::move(args), !has_url, "url");
}

// Serves both pausing and resuming. `ids` must be present but may be empty.
std::expected<IdsArgs, std::string> decode_ids_args(const json::Object& arguments) {
    IdsArgs args;
    bool has_ids = false;
    auto decoded = visit(arguments, [&](const std::string& key, const json::Value& v) -> Decoded {
        if (key == "ids") {
            has_ids = true;
            return read_ids(v, args.ids);
        }
        return {};
    });
    return finish(decoded, std::move(args), !has_ids, "ids");
}

std::expected<RemoveArgs, std::string> decode_remove_args(const json::Object& arguments) {
    RemoveArgs args;
    bool has_ids = false;
    auto decoded = visit(arguments, [&](const std::string& key, const json::Value& v) -> Decoded {
        if (key == "ids") {
            has_ids = true;
            return read_ids(v, args.ids);
        }
        // Whether files are deleted must be said with a real boolean: null, 1 or "true" fails the
        // call and is not taken for a yes or a no.
        if (key == "delete_files")
            return read_flag(v, args.delete_files);
        return {};
    });
    return finish(decoded, std::move(args), !has_ids, "ids");
}

// A missing url thus reads: failed to deserialize parameters: missing field `url`.
RpcError argument_error(std::string_view text) {
    return RpcError{invalid_params, "failed to deserialize parameters: " + std::string(text), {}};
}

// The pointer leads into `routes`, so it must not outlive the server. Null means the tool is
// unknown, which the caller has to handle.
const Route* ToolServer::find(std::string_view name) const {
    auto it = routes.find(name);
    return it == routes.end() ? nullptr : &it->second;
}

// ---- Schemas ----

namespace {

constexpr std::string_view meta_schema = "https://json-schema.org/draft/2020-12/schema";

// Gives a bare member without braces or commas; the callers put it inside an object and add the
// separators.
constexpr std::string with_description(std::string_view description) {
    return R"("description":)" + json_string(description);
}

// Null is allowed beside a string to match read_optional_string, which takes it as absent.
constexpr std::string optional_string_field(std::string_view d) {
    return "{" + with_description(d) + R"(,"type":["string","null"]})";
}
// The type leaves out null because read_flag refuses it. The default is only told to the client;
// the value used when the flag is absent comes from the argument struct.
constexpr std::string flag_field(std::string_view d) {
    return R"({"default":false,)" + with_description(d) + R"(,"type":"boolean"})";
}
// The unsigned 64-bit items with minimum 0 mirror what read_ids accepts.
constexpr std::string ids_field(std::string_view d) {
    return "{" + with_description(d) +
           R"(,"items":{"format":"uint64","minimum":0,"type":"integer"},"type":"array"})";
}

// `properties` is a list of members already joined with commas, and `required` is the text of a
// JSON array. With ["url"] the result gains ,"required":["url"]; an empty text leaves the key out
// altogether.
constexpr std::string root(std::string_view properties, std::string_view required) {
    std::string out = R"({"$schema":)" + json_string(meta_schema) + R"(,"properties":{)";
    out += properties;
    out += "}";
    if (!required.empty())
        out += R"(,"required":)" + std::string(required);
    out += R"(,"type":"object"})";
    return out;
}

// The name is quoted and the schema is taken as it stands: member("url", "{}") gives "url":{}.
constexpr std::string member(std::string_view name, const std::string& schema) {
    return json_string(name) + ":" + schema;
}

constexpr std::string_view ids_description = "Download ids, from list_downloads.";

// The properties stand in name order here and in the other schemas. `limit` allows null and has
// minimum 0, in step with decode_list_args.
constexpr std::string list_args_text() {
    return root(
        member("limit", "{" + with_description("At most this many, newest first (default 100).") +
                            R"(,"format":"uint","minimum":0,"type":["integer","null"]})") +
            "," +
            member("search", optional_string_field("Only downloads whose file name or address "
                                                   "contains this text (any case).")) +
            "," +
            member("status", optional_string_field("Only downloads with this status: Queued, "
                                                   "Downloading, Stopped, Complete or Error.")),
        "");
}

// Only the url is required. Its description holds a newline, which json_string escapes; a raw one
// would break the answer in two, as a message is one line.
constexpr std::string add_args_text() {
    return root(
        member("file_name", optional_string_field("The file name to save it as (default: from "
                                                  "the address or the server).")) +
            "," +
            member("folder", optional_string_field("The folder to save it in (default: the app's "
                                                   "folder for that kind of file).")) +
            "," +
            member("later",
                   flag_field("true: only add it to the main queue, without starting it now.")) +
            "," +
            member("url", "{" +
                              with_description("The address: http, https, ftp or ftps, or a "
                                               "magnet link (the app then asks the user\nwhich "
                                               "of the torrent's files to take).") +
                              R"(,"type":"string"})"),
        R"(["url"])");
}

constexpr std::string ids_args_text() {
    return root(member("ids", ids_field(ids_description)), R"(["ids"])");
}

// Words its own ids description, since removal has the extra rule that a running download must be
// paused first.
constexpr std::string remove_args_text() {
    return root(member("delete_files", flag_field("true: delete the downloaded files from the disk "
                                                  "too; false (the default): keep them.")) +
                    "," +
                    member("ids", ids_field("Download ids, from list_downloads. A running "
                                            "download must be paused first.")),
                R"(["ids"])");
}

// Made without root(), so it carries no "$schema" member. There is no decoder to match, as the
// tool that uses it reads no arguments.
constexpr std::string empty_args_text() {
    return R"({"properties":{},"type":"object"})";
}

// Whether the schema is an object whose one "type" is "object", read without building it:
// every start checks the schemas, and only a failure (or a "type" given twice, where the last
// counts) needs the tree for its message.
bool object_schema(std::string_view schema) {
    static constexpr std::array<std::string_view, 1> fields{"type"};
    static constexpr json::Shape shape{.name = "schema", .fields = fields};
    // A record may also be read from an array; a schema may not be one.
    if (!schema.starts_with('{'))
        return false;
    json::Reader reader(schema, false);
    json::TextStore store;
    // Stays false when no "type" is met, so a schema without one falls through to the full check.
    bool object = false;
    // The index is not needed, as the shape names a single field. A "type" that is not a string
    // makes read_text fail, and with it the whole quick check.
    auto read = reader.read_fields(shape, [&](std::size_t) -> json::Result<void> {
        auto text = reader.read_text(store);
        if (!text)
            return std::unexpected(std::move(text.error()));
        object = *text == "object";
        return {};
    });
    // reader.end() also refuses a schema with further text after its closing brace.
    return read && reader.end() && object;
}

// A schema that fails its root check stops the program: it is a fault of the build.
std::string_view published(std::string_view type_name, std::string_view schema) {
    // Called from the initializers of function-local statics below, so each schema is checked
    // once, at its first use, and not on every call.
    if (auto ok = check_schema(type_name, schema); !ok) {
        (void)plat::write_stderr("internal fault: " + ok.error() + "\n");
        std::exit(101);
    }
    return schema;
}

} // namespace

namespace {

// The verdict on a schema the quick check did not pass, from its parsed tree.
[[gnu::cold]] std::expected<void, std::string> parsed_schema_verdict(std::string_view type_name,
                                                                     std::string_view schema) {
    // The checks go from the outside in, and each relies on the one before: an object, a "type"
    // member, a string, the right word. A type of ["object"] is reported as an unexpected format,
    // and "array" as the wrong root type. The result can still be success when only the quick
    // check was too strict.
    std::string prefix = "Invalid input schema for `" + std::string(type_name) + "`: ";
    auto parsed = json::parse(schema);
    if (!parsed || !parsed->as_object())
        return std::unexpected(prefix + "Schema is not a JSON object.");
    const auto* type = parsed->find("type");
    if (!type)
        return std::unexpected(prefix + "Schema is missing 'type' field. MCP specification "
                                        "requires inputSchema to have root type 'object'.");
    const auto* text = type->as_string();
    if (!text)
        return std::unexpected(prefix + "Schema 'type' field has unexpected format: " +
                               json::to_string(*type) + ". Expected \"object\".");
    if (*text != "object")
        return std::unexpected(prefix +
                               "MCP specification requires tool inputSchema to have root type "
                               "'object', but found '" +
                               *text + "'.");
    return {};
}

} // namespace

std::expected<void, std::string> check_schema(std::string_view type_name, std::string_view schema) {
    // The quick check can only say yes; a no is settled by the parsed tree, which also words the
    // error.
    if (object_schema(schema))
        return {};
    return parsed_schema_verdict(type_name, schema);
}

// The returned view points at a constant of the program and stays valid to its end. The other
// schema getters work the same way.
std::string_view list_args_schema() {
    static const auto schema = published("ListArgs", frozen<list_args_text>());
    return schema;
}

std::string_view add_args_schema() {
    static const auto schema = published("AddArgs", frozen<add_args_text>());
    return schema;
}

std::string_view ids_args_schema() {
    static const auto schema = published("IdsArgs", frozen<ids_args_text>());
    return schema;
}

std::string_view remove_args_schema() {
    static const auto schema = published("RemoveArgs", frozen<remove_args_text>());
    return schema;
}

std::string_view empty_schema() {
    // With no argument type to name, the tool's own name stands in the error text.
    static const auto schema = published("start_queue", frozen<empty_args_text>());
    return schema;
}

// ---- Routes ----

namespace {

// An empty hint is left out of the listing, which differs from false: the client then falls back
// on its own assumption.
struct Hints {
    std::optional<bool> read_only, destructive, idempotent, open_world;
};

// The name and description are escaped, while the schema goes in as raw JSON and must already be
// valid.
constexpr std::string describe_tool(std::string_view name, std::string_view description,
                                    const std::string& schema, Hints hints) {
    std::string out = R"({"name":)" + json_string(name) + R"(,"description":)" +
                      json_string(description) + R"(,"inputSchema":)" + schema +
                      R"(,"annotations":{)";
    bool first = true;
    // Writes a comma only before the second and later hints that are given. {true, {}, {}, false}
    // becomes "readOnlyHint":true,"openWorldHint":false.
    auto hint = [&](std::string_view key, std::optional<bool> value) {
        if (!value)
            return;
        if (!first)
            out += ',';
        first = false;
        out += json_string(key) + ":" + (*value ? "true" : "false");
    };
    hint("readOnlyHint", hints.read_only);
    hint("destructiveHint", hints.destructive);
    hint("idempotentHint", hints.idempotent);
    hint("openWorldHint", hints.open_world);
    // Closes the annotations and then the tool itself.
    out += "}}";
    return out;
}

// Joins a decoder and an action under the one signature the routes hold. The action receives
// arguments that have passed decoding and may move from them; after a failed decode it is not
// called.
template <class Args, class Decode, class Run> ToolHandler handler(Decode decode, Run run) {
    return [decode, run](const ToolServer& server,
                         const json::Object& arguments) -> std::expected<ToolOperation, RpcError> {
        auto args = decode(arguments);
        if (!args)
            return std::unexpected(argument_error(args.error()));
        return run(server, std::move(*args));
    };
}

// Shared by the pause, resume and remove descriptions. The assistant learns the form of the answer
// from this sentence, so it must change together with the answers.
constexpr std::string_view act_answer =
    "Answers {\"done\": [ids], \"skipped\": [{\"id\", \"why\"}]}.";

constexpr std::string list_tool() {
    return describe_tool(
        "list_downloads",
        "Lists Ostrel Tessaro Download Manager's downloads, newest first: id, file, url, path, "
        "status (Queued, Downloading, Stopped, Complete or Error), size and downloaded (bytes; "
        "size null while unknown), speed (bytes per second), when it was added and, for a failed "
        "one, why (error); with the total speed and how many match.",
        list_args_text(), {true, {}, {}, false});
}
// The hints say that it writes, destroys nothing and reaches the open world. Whether it is
// idempotent is left unsaid, as the app may ask the user about an address it already has.
constexpr std::string add_tool() {
    return describe_tool(
        "add_download",
        "Adds a download to Ostrel Tessaro Download Manager and starts it (or only queues it, "
        "with later). If the list already has the address, the app asks the user what to do.",
        add_args_text(), {false, false, {}, true});
}
constexpr std::string pause_tool() {
    return describe_tool("pause_downloads",
                         "Pauses running downloads by id. " + std::string(act_answer),
                         ids_args_text(), {false, false, true, {}});
}
constexpr std::string resume_tool() {
    return describe_tool("resume_downloads",
                         "Starts or resumes stopped, queued or failed downloads by id. " +
                             std::string(act_answer),
                         ids_args_text(), {false, false, true, {}});
}
// The one tool marked destructive, since it can delete files from the disk.
constexpr std::string remove_tool() {
    return describe_tool(
        "remove_downloads",
        "Removes downloads from Ostrel Tessaro Download Manager's list by id, keeping their "
        "files, or deleting them from the disk too with delete_files. A running download must be "
        "paused first. " +
            std::string(act_answer),
        remove_args_text(), {false, true, true, {}});
}
constexpr std::string start_tool() {
    return describe_tool("start_queue",
                         "Starts Ostrel Tessaro Download Manager's main download queue.",
                         empty_args_text(), {false, false, true, {}});
}

// The tools in name order, as the tool list gives them.
constexpr std::string tool_list() {
    // Names here and in tool_routes must agree: a tool only in this list is offered but not found
    // when called, and one only in the routes works but is not offered.
    return "[" + add_tool() + "," + list_tool() + "," + pause_tool() + "," + remove_tool() + "," +
           resume_tool() + "," + start_tool() + "]";
}

} // namespace

ToolServer tool_routes(AppBackend backend) {
    ToolServer server{std::move(backend), {}};
    // A schema that fails its check stops the program before any tool is listed.
    list_args_schema();
    add_args_schema();
    ids_args_schema();
    remove_args_schema();
    empty_schema();
    // The whole list is ready-made JSON text, so nothing is assembled when a client asks for it.
    server.listing = frozen<tool_list>();
    // The name goes in twice, as the key that find() looks up and inside the route.
    auto add = [&](std::string name, ToolHandler h) {
        server.routes.emplace(name, Route{name, std::move(h)});
    };
    // The order of these calls does not affect the order clients see, which tool_list fixes.
    add("list_downloads", handler<ListArgs>(decode_list_args, [](const ToolServer& s, ListArgs a) {
            return list_downloads(s, std::move(a));
        }));
    add("add_download", handler<AddArgs>(decode_add_args, [](const ToolServer& s, AddArgs a) {
            return add_download(s, std::move(a));
        }));
    add("pause_downloads", handler<IdsArgs>(decode_ids_args, [](const ToolServer& s, IdsArgs a) {
            return pause_downloads(s, std::move(a));
        }));
    add("resume_downloads", handler<IdsArgs>(decode_ids_args, [](const ToolServer& s, IdsArgs a) {
            return resume_downloads(s, std::move(a));
        }));
    add("remove_downloads",
        handler<RemoveArgs>(decode_remove_args, [](const ToolServer& s, RemoveArgs a) {
            return remove_downloads(s, std::move(a));
        }));
    // Written without handler() because there is nothing to decode: arguments that are sent anyway
    // are ignored and cause no error.
    add("start_queue",
        [](const ToolServer& s, const json::Object&) -> std::expected<ToolOperation, RpcError> {
            return start_queue(s);
        });
    return server;
}

} // namespace mcp
