#include "nmhost/entry.hpp"
#include "platform/console.hpp"
#include "platform/env.hpp"

int main(int argc, char** argv) {
    // A browser that has gone away must make our write fail, not end us by a signal.
    plat::ignore_broken_pipe();
    plat::set_binary_stdio();
    auto args = plat::command_line(argc, argv);
    if (!args.empty())
        args.erase(args.begin());
    return nmhost::host_main(args);
}
