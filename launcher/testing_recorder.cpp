// Stands in for the application's program in the launcher's tests. It writes every argument it
// was given, the program name first, to the file named by OT_RECORDER_FILE (each as its byte
// length, ':', the bytes and a LF); when OT_RECORDER_HOLD names a file, it then waits (at most
// a minute) until that file exists; it ends with the exit code in OT_RECORDER_EXIT (default 0).
#include "platform/env.hpp"
#include "platform/fs.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const auto file = plat::get_env("OT_RECORDER_FILE");
    if (file) {
        std::string text;
        for (const auto& arg : plat::command_line(argc, argv)) {
            text += std::to_string(arg.size()) + ":" + arg + "\n";
        }
        if (!plat::write_file(plat::path_from_utf8(*file), text)) {
            return 100;
        }
    }
    if (const auto hold = plat::get_env("OT_RECORDER_HOLD")) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!plat::metadata_readable(plat::path_from_utf8(*hold)) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const auto code = plat::get_env("OT_RECORDER_EXIT").value_or("0");
    std::exit(static_cast<int>(static_cast<std::uint32_t>(std::stoull(code))));
}
