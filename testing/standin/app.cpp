/*
 * Works out the answer to one request line and applies its effect to the download list in
 * AppState. A request must parse as a JSON object and carry the right token before anything else
 * in it counts; then a query, an action or a url is handled, in that order of preference. The list
 * itself is kept as JSON objects, so that it can be written out again as it is. Nothing here
 * locks, so callers on several threads must take turns.
 */
#include "testing/standin/app.hpp"

#include <algorithm>

namespace standin {

namespace json = ipc::json;

namespace {

constexpr std::string_view api_off_answer =
    R"({"error":"The automation API is off.","code":"api-off"})";

// A missing value or one of another type counts as 0, so a request id given as the text "7" is
// looked up as 0.
std::uint64_t unsigned_of(const json::Value* v) {
    if (!v)
        return 0;
    if (auto* n = std::get_if<std::uint64_t>(&v->data))
        return *n;
    return 0;
}

std::string text_of(const json::Value* v) {
    if (v && v->as_string())
        return *v->as_string();
    return {};
}

std::string error_answer(std::string_view message) {
    std::string out;
    json::Writer(out).begin_object().field("error", message).end_object();
    return out;
}

// The query and fragment go first, so that a slash inside them is not taken for a folder:
// "a/b.zip?x=/1" gives "b.zip". An address ending in a slash leaves nothing, and "download" is
// used.
std::string file_name_of(std::string_view url) {
    auto cut = url.find_first_of("?#");
    url = url.substr(0, cut);
    auto slash = url.rfind('/');
    auto name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    return name.empty() ? std::string("download") : std::string(name);
}

std::string add_download(AppState& state, const json::Object& request) {
    const auto url = text_of(request.contains("url") ? &request.at("url") : nullptr);
    auto name = text_of(request.contains("name") ? &request.at("name") : nullptr);
    if (name.empty())
        name = file_name_of(url);
    const auto dir = text_of(request.contains("dir") ? &request.at("dir") : nullptr);
    // Only a boolean true queues the download. A missing `later` or a value of another type starts
    // it as "Downloading".
    const bool later = request.contains("later") && request.at("later").as_bool() &&
                       *request.at("later").as_bool();
    json::Object d;
    // The number is used up here, so a removed download's id is not given out again.
    d["id"] = json::Value(state.next_id++);
    d["file"] = json::Value(name);
    d["url"] = json::Value(url);
    d["path"] = json::Value(dir.empty() ? name : dir + "/" + name);
    d["status"] = json::Value(later ? "Queued" : "Downloading");
    d["size"] = json::Value();
    d["downloaded"] = json::Value(std::uint64_t{0});
    d["speed"] = json::Value(std::uint64_t{0});
    d["added"] = json::Value();
    d["category"] = json::Value("");
    d["error"] = json::Value();
    state.downloads.emplace_back(std::move(d));
    return "ok";
}

// Handles the ids one after another, each seeing the effect of those before it. Removing [1,1]
// when download 1 exists gives 1 under "done" and then 1 again under "skipped" as "no such
// download". With an unknown action every id is skipped and the list stays as it was.
std::string act(AppState& state, std::string_view action, const json::Array& ids) {
    const bool known =
        action == "pause" || action == "start" || action == "remove" || action == "delete";
    std::string out;
    json::Writer w(out);
    w.begin_object().key("done").begin_array();
    // Collected aside because the writer is still inside the "done" array while the ids are
    // handled.
    std::vector<std::pair<std::uint64_t, std::string_view>> skipped;
    for (const auto& v : ids) {
        const auto id = unsigned_of(&v);
        auto it =
            std::find_if(state.downloads.begin(), state.downloads.end(),
                         [&](const json::Value& d) { return unsigned_of(d.find("id")) == id; });
        if (!known || it == state.downloads.end()) {
            skipped.emplace_back(id, known ? "no such download" : "unknown action");
            continue;
        }
        w.unsigned_int(id);
        if (action == "remove" || action == "delete")
            state.downloads.erase(it);
        else
            (*it->as_object())["status"] = json::Value(action == "pause" ? "Stopped" : "Queued");
    }
    w.end_array().key("skipped").begin_array();
    for (const auto& [id, why] : skipped)
        w.begin_object().key("id").unsigned_int(id).field("why", why).end_object();
    w.end_array().end_object();
    return out;
}

} // namespace

std::expected<std::vector<json::Value>, std::string> read_downloads(std::string_view text) {
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error().text());
    auto* array = value->as_array();
    if (!array)
        return std::unexpected(std::string("the download list is not an array"));
    // Checked up front because act dereferences as_object on list entries without a test.
    for (const auto& d : *array)
        if (!d.as_object())
            return std::unexpected(std::string("a download is not an object"));
    return std::move(*array);
}

std::string list_answer(const AppState& state) {
    std::string out;
    // A rough guess of 256 bytes for each download, to save reallocations; longer entries still
    // fit.
    out.reserve(state.downloads.size() * 256 + 32);
    json::Writer w(out);
    std::uint64_t speed = 0;
    w.begin_object().key("downloads").begin_array();
    for (const auto& d : state.downloads) {
        w.value(d);
        speed += unsigned_of(d.find("speed"));
    }
    // The sum is complete only after the loop, which is why it follows the array.
    w.end_array().key("speed").unsigned_int(speed).end_object();
    return out;
}

std::string answer_request(AppState& state, std::string_view line, bool api_on) {
    auto parsed = json::parse(line);
    if (!parsed)
        return error_answer("unreadable request: " + parsed.error().text());
    const auto* request = parsed->as_object();
    if (!request)
        return error_answer("unreadable request: not an object");
    // Comes before any look at the rest, so a wrong token changes nothing. The answer is the bare
    // word, not a JSON object.
    const auto* token = parsed->find("token");
    if (!token || !token->as_string() || *token->as_string() != state.token)
        return "denied";

    const auto* query = parsed->find("query");
    const auto* action = parsed->find("action");
    const auto* url = parsed->find("url");
    // A query that is not a string is passed over, and the request may still count as an action or
    // a url.
    if (query && query->as_string()) {
        if (*query->as_string() != "list")
            return error_answer("unknown query");
        return api_on ? list_answer(state) : std::string(api_off_answer);
    }
    if (action && action->as_string()) {
        if (!api_on)
            return std::string(api_off_answer);
        const auto* ids = parsed->find("ids");
        // Stands in when `ids` is missing or not an array; the answer then has two empty lists.
        static const json::Array none;
        return act(state, *action->as_string(), ids && ids->as_array() ? *ids->as_array() : none);
    }
    // Not subject to api_on: a download can be added while the automation API is off.
    if (url && url->as_string())
        return add_download(state, *request);
    // start_queue, links, video pages, the menu requests and the plain request to show itself.
    return "ok";
}

} // namespace standin
