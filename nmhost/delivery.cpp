#include "nmhost/delivery.hpp"

#include "ipc/data_dir.hpp"
#include "ipc/text.hpp"
#include "nmhost/registration.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"

#include <chrono>

namespace nmhost {

namespace {

bool safari = false;

using Clock = std::chrono::steady_clock;
constexpr auto pause = std::chrono::milliseconds(100);
constexpr auto overall_limit = std::chrono::seconds(20);
constexpr auto ended_limit = std::chrono::seconds(5);

constexpr std::string_view did_not_start = "Ostrel Tessaro Download Manager did not start";

// Best effort: without a channel file, a readable endpoint or a process id, the delivery simply
// goes on. It runs before the send so that the permission is already there when the application
// handles the request.
void grant_foreground_to_channel_owner() {
    auto path = ipc::channel_file_path();
    if (!path)
        return;
    auto bytes = plat::read_file(*path);
    if (!bytes)
        return;
    auto endpoint = ipc::parse_endpoint(*bytes);
    if (endpoint && endpoint->pid != 0)
        (void)plat::allow_set_foreground(endpoint->pid);
}

// Delivered or Failed end the delivery; Unreachable gives none.
std::optional<Reply> settled(const ipc::SendResult& result) {
    if (std::holds_alternative<ipc::Delivered>(result))
        return ok_reply();
    if (auto* failed = std::get_if<ipc::Failed>(&result))
        return failed_reply(failed->text);
    return std::nullopt;
}

// In Safari mode the child is the open tool, not the application, and -g keeps the application in
// the background. Otherwise a failed breakaway start is repeated as a plain one, and the error
// reported is that of the second try.
std::expected<plat::Process, Reply> start_application(const plat::Path& program) {
    if (safari) {
        auto exe = current_exe_path();
        if (!exe)
            return std::unexpected(error_reply("not-running", exe.error()));
        auto app = enclosing_app(*exe);
        if (!app)
            return std::unexpected(
                error_reply("not-running", plat::path_text(*exe) + " is in no app"));
        auto started = plat::start_detached("/usr/bin/open", {"-g", plat::path_text(*app)},
                                            plat::Detach::plain);
        if (!started)
            return std::unexpected(error_reply(
                "not-running", "cannot start " + plat::path_text(*app) + ": " + started.error()));
        return std::move(*started);
    }
    auto started = plat::start_detached(program, {}, plat::Detach::breakaway);
    if (!started)
        started = plat::start_detached(program, {}, plat::Detach::plain);
    if (!started)
        return std::unexpected(error_reply(
            "not-running", "cannot start " + plat::path_text(program) + ": " + started.error()));
    return std::move(*started);
}

} // namespace

void set_safari_mode() {
    safari = true;
}
bool safari_mode() {
    return safari;
}

Reply failed_reply(std::string_view text) {
    return error_reply(text.starts_with("too-large") ? "too-large" : "refused", text);
}

std::string_view app_path_text(std::string_view text) {
    // Editors save a byte-order mark, and "Copy as path" adds quotes; neither can be part of
    // a usable path.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    text = ipc::text::trim(text);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = ipc::text::trim(text.substr(1, text.size() - 2));
    return text;
}

plat::Path choose_program(const plat::Path& host_dir) {
    if (auto bytes = plat::read_file(host_dir / "app-path");
        bytes && ipc::text::is_valid_utf8(*bytes)) {
        auto path = app_path_text(*bytes);
        if (!path.empty())
            return plat::path_from_utf8(path);
    }
    return host_dir / plat::path_from_utf8("ostreltessarodownloadmanager" +
                                           std::string(plat::program_suffix()));
}

std::optional<plat::Path> enclosing_app(const plat::Path& path) {
    // Climbs from the path itself, so "/A/X.app/Contents/MacOS/h" gives "/A/X.app". A folder named
    // just ".app" does not count, and the climb stops at the root, which is its own parent.
    for (plat::Path p = path;; p = p.parent_path()) {
        auto name = plat::path_text(p.filename());
        auto dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "app")
            return p;
        if (!p.has_parent_path() || p.parent_path() == p)
            return std::nullopt;
    }
}

Reply deliver_to_app(const ipc::AppRequest& request) {
    grant_foreground_to_channel_owner();
    if (auto first = settled(ipc::send_request(request)))
        return *first;

    auto dir = exe_dir();
    if (!dir)
        return error_reply("not-running", dir.error());
    auto program = choose_program(*dir);

    auto child = start_application(program);
    if (!child)
        return child.error();
    (void)plat::allow_set_foreground(child->pid());
    auto t0 = Clock::now();
    bool ended = false;

    while (std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0) < overall_limit) {
        plat::pause_for(pause);
        if (auto reply = settled(ipc::send_request(request)))
            return *reply;
        if (safari)
            continue;
        // Once seen ended it stays ended; a reaped child cannot be asked twice.
        if (!ended) {
            auto exit = plat::try_wait(*child);
            ended = exit && exit->has_value();
        }
        if (ended && Clock::now() - t0 > ended_limit)
            break;
    }
    return error_reply("not-running", did_not_start);
}

} // namespace nmhost
