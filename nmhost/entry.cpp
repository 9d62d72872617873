#include "nmhost/entry.hpp"

#include "ipc/text.hpp"
#include "nmhost/delivery.hpp"
#include "nmhost/identity.hpp"
#include "nmhost/loop.hpp"
#include "nmhost/registration.hpp"
#include "platform/console.hpp"
#include "platform/env.hpp"

namespace nmhost {

void print_error_line(std::string_view text) {
    std::string line = "ostreltessarodownloadmanager-nmhost: ";
    line += text;
    line += '\n';
    (void)plat::write_stderr(line);
}

std::expected<void, std::string> check_caller(const std::vector<std::string>& args,
                                              const std::vector<std::string>& ids,
                                              std::string_view addon_id) {
    if (!args.empty())
        for (const auto& id : ids)
            if (args[0] == extension_origin(id))
                return {};
    if (args.size() >= 2 && args[1] == addon_id)
        return {};
    std::string list = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            list += ", ";
        list += ipc::text::quoted(plat::shown_text(args[i]));
    }
    list += "]";
    return std::unexpected("refusing caller " + list +
                           ": not the Ostrel Tessaro Download Manager extension");
}

namespace {

std::expected<void, std::string> run_mode(const std::vector<std::string>& args) {
    auto root = registry_root(args);
    std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
    // In this mode the flag has to be set before the loop starts, since delivery consults it when
    // a message needs the application.
    if (!args.empty() && first == "--safari") {
        set_safari_mode();
        return run_message_loop();
    }
    if (!args.empty() && first == "--register")
        return register_host(root);
    if (!args.empty() && first == "--unregister")
        return unregister_host(root);
    if (!args.empty() && first == "--package-manifests")
        return std::unexpected(std::string("--package-manifests: the .deb and .rpm are Linux's"));
    if (auto caller = check_caller(args, extension_ids(), firefox_addon_id()); !caller)
        return caller;
    return run_message_loop();
}

} // namespace

int host_main(const std::vector<std::string>& args) {
    if (auto done = run_mode(args); !done) {
        print_error_line(done.error());
        return 1;
    }
    return 0;
}

} // namespace nmhost
