/*
 * Turns a tool's decoded arguments into one AppRequest, sends it through ask_app and hands back
 * its text or error. Pausing, resuming and removing share act_on_ids and differ only in the action
 * word, while an added address is checked by add_request first. A request that fails these local
 * checks never reaches the application.
 */
#include "mcp/actions.hpp"

#include "ipc/text.hpp"
#include "mcp/url.hpp"

namespace mcp {

bool downloadable_address(std::string_view address) {
    // Magnet links are recognised by prefix alone, in any letter case, and come first because the
    // URL test below demands a host.
    if (ipc::text::ascii_istarts_with(address, "magnet:"))
        return true;
    auto verdict = url_verdict(address);
    return verdict.parses && verdict.has_host &&
           (verdict.scheme == "http" || verdict.scheme == "https" || verdict.scheme == "ftp" ||
            verdict.scheme == "ftps");
}

std::expected<ipc::AppRequest, std::string> add_request(const AddArgs& args) {
    auto address = ipc::text::trim(args.url);
    if (!downloadable_address(address))
        return std::unexpected(ipc::text::quoted(address) +
                               " isn't an address Ostrel Tessaro Download Manager downloads: it "
                               "takes http, https, ftp and ftps addresses and magnet links.");
    // Blank text counts as not given: "  " becomes none. Trimming only decides this; " a " is
    // returned with its spaces.
    auto unless_blank = [](const std::optional<std::string>& text) -> std::optional<std::string> {
        if (text && !ipc::text::trim(*text).empty())
            return *text;
        return std::nullopt;
    };
    ipc::AppRequest request;
    request.url = std::string(address);
    request.dir = unless_blank(args.folder);
    request.name = unless_blank(args.file_name);
    request.later = args.later;
    request.silent = true;
    return request;
}

ToolOperation start_queue(const ToolServer& server) {
    ipc::AppRequest request;
    request.start_queue = true;
    auto answer = co_await ask_app(server.backend, std::move(request));
    if (!answer)
        co_return answer;
    co_return "Started the main download queue.";
}

ToolOperation add_download(const ToolServer& server, AddArgs args) {
    auto request = add_request(args);
    if (!request)
        co_return std::unexpected(request.error());
    // Both values are copied out now because the request is moved into ask_app before the reply
    // text is built.
    std::string address = *request->url;
    bool later = request->later;
    auto answer = co_await ask_app(server.backend, std::move(*request));
    if (!answer)
        co_return answer;
    if (later)
        co_return "Added " + address + " to the main queue (not started). list_downloads shows it.";
    co_return "Added " + address + " and started it. list_downloads shows its progress.";
}

ToolOperation act_on_ids(const ToolServer& server, std::vector<std::uint64_t> ids,
                         std::string action) {
    if (ids.empty())
        co_return std::unexpected(
            std::string("No download ids given (list_downloads shows them)."));
    ipc::AppRequest request;
    request.action = std::move(action);
    request.ids = std::move(ids);
    co_return co_await ask_app(server.backend, std::move(request));
}

// Not a coroutine itself: the ids move into act_on_ids's parameters, but `server` stays a
// reference and must outlive the returned operation.
ToolOperation pause_downloads(const ToolServer& server, IdsArgs args) {
    return act_on_ids(server, std::move(args.ids), "pause");
}

ToolOperation resume_downloads(const ToolServer& server, IdsArgs args) {
    return act_on_ids(server, std::move(args.ids), "start");
}

ToolOperation remove_downloads(const ToolServer& server, RemoveArgs args) {
    return act_on_ids(server, std::move(args.ids), args.delete_files ? "delete" : "remove");
}

} // namespace mcp
