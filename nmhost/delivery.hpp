#pragma once
// Handing a request to the application, starting its program when it is not running.

#include "ipc/channel.hpp"
#include "nmhost/reply.hpp"
#include "platform/fs.hpp"

#include <string_view>

namespace nmhost {

// Safari mode: the application is started by opening the app bundle that holds the host.
void set_safari_mode();
bool safari_mode();

// The reply for a failed exchange: "too-large" when the text begins so, else "refused".
Reply failed_reply(std::string_view text);

// The path that `app-path` holds: one leading byte-order mark dropped, white space trimmed,
// then one pair of enclosing double quotes dropped and trimmed again.
std::string_view app_path_text(std::string_view text);

// `app-path` beside the host when it holds a non-blank path, else the application's program
// beside the host.
plat::Path choose_program(const plat::Path& host_dir);

// The nearest of `path` and its ancestors whose name has the extension "app".
std::optional<plat::Path> enclosing_app(const plat::Path& path);

// Blocks for at most about 20 seconds when the application has to be started.
Reply deliver_to_app(const ipc::AppRequest& request);

} // namespace nmhost
