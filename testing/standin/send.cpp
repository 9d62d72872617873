// Sends one request to the running application through the channel library and prints the
// outcome: `standin-send <url>` adds a download, `standin-send --list` asks for the list, no
// argument sends the plain request that brings the application to the front.

#include "ipc/channel.hpp"
#include "platform/env.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const auto args = plat::command_line(argc, argv);
    ipc::AppRequest request;
    if (args.size() > 1 && args[1] == "--list")
        request.query = "list";
    else if (args.size() > 1)
        request.url = args[1];

    const auto outcome = ipc::exchange_line(request);
    if (const auto* answer = std::get_if<ipc::Answer>(&outcome)) {
        std::printf("answer: %s\n", answer->line.c_str());
        return 0;
    }
    if (const auto* unreachable = std::get_if<ipc::Unreachable>(&outcome)) {
        std::printf("unreachable: %s\n", unreachable->text.c_str());
        return 1;
    }
    std::printf("failed: %s\n", std::get<ipc::Failed>(outcome).text.c_str());
    return 1;
}
