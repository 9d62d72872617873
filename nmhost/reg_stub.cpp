// Stands in for the system's `reg` in tests: appends its arguments as one JSON array line to
// $REG_STUB_LOG, and fails like a refused write when $REG_STUB_FAIL is set.
#include "ipc/json.hpp"
#include "platform/console.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

#include <string>

int main(int argc, char** argv) {
    auto args = plat::command_line(argc, argv);
    std::string line = "[";
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (i > 1)
            line += ",";
        ipc::json::write_string(line, args[i]);
    }
    line += "]\n";
    if (auto log = plat::get_env("REG_STUB_LOG"))
        (void)plat::append_file(plat::path_from_utf8(*log), line);
    if (plat::get_env("REG_STUB_FAIL")) {
        (void)plat::write_stderr("\r\n  ERROR: Access is denied.\r\n\r\n");
        return 1;
    }
    return 0;
}
