// The child of the process tests: `process_probe MODE FILE CODE REST...` does what MODE says,
// then ends with exit code CODE (a 32-bit value).
//   record  writes REST to FILE, each as its byte length, ':', the bytes and a LF
//   report  writes to FILE what the child was given: where its standard streams lead, whether
//           any other descriptor is open, whether it leads its own session, ignored signals
//   print   writes REST[0] to standard output and REST[1] to standard error, each REST[2] times
//   sleep   pauses REST[0] milliseconds
#include "platform/console.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

std::string report() {
#ifdef _WIN32
    return "windows\n";
#else
    std::string text;
    for (int fd = 0; fd < 3; ++fd) {
        char target[256] = {};
        auto path = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        text += std::to_string(fd) + "=" + (n > 0 ? std::string(target, n) : "closed") + "\n";
    }
    int extra = 0;
    for (int fd = 3; fd < 1024; ++fd) {
        extra += ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    }
    text += "extra=" + std::to_string(extra) + "\n";
    text += std::string("own-session=") + (::getsid(0) == ::getpid() ? "yes" : "no") + "\n";
    auto status = plat::read_file("/proc/self/status");
    if (status) {
        auto at = status->find("SigIgn:");
        text += status->substr(at, status->find('\n', at) - at + 1);
    }
    return text;
#endif
}

} // namespace

int main(int argc, char** argv) {
    auto args = plat::command_line(argc, argv);
    if (args.size() < 4) {
        return 100;
    }
    const std::string mode = args[1];
    const plat::Path file = plat::path_from_utf8(args[2]);
    const auto code = static_cast<std::uint32_t>(std::stoull(args[3]));
    std::vector<std::string> rest(args.begin() + 4, args.end());
    if (mode == "record") {
        std::string text;
        for (const auto& arg : rest) {
            text += std::to_string(arg.size()) + ":" + arg + "\n";
        }
        if (!plat::write_file(file, text)) {
            return 101;
        }
    } else if (mode == "report") {
        if (!plat::write_file(file, report())) {
            return 101;
        }
    } else if (mode == "print" && rest.size() == 3) {
        plat::set_binary_stdio();
        for (auto times = std::stoul(rest[2]); times > 0; --times) {
            if (!plat::write_stdout(rest[0]) || !plat::write_stderr(rest[1])) {
                return 101;
            }
        }
    } else if (mode == "sleep" && rest.size() == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(rest[0])));
    }
    std::exit(static_cast<int>(code));
}
