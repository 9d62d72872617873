// The MCP server's start-up: a static build of the server against a static C program that
// writes the same answer bytes, both run for the same session (initialize,
// notifications/initialized, tools/list, then the end of input). The runs are interleaved; each
// is timed from the spawn to the exit, and the figure is the median.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Twice the least asked for: start-ups this short vary with the machine from moment to moment.
constexpr int runs = 1000;

const std::string session =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"startup-bench","version":"1.0"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n"
    R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
    "\n";

struct Run {
    double ms = 0;
    std::string out;
    int status = -1;
};

// Spawns `argv`, writes the session to its input and closes it, reads its output to the end
// and waits for it.
Run run(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run r;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    ::close(in[0]);
    ::close(out[1]);
    for (std::size_t done = 0; done < session.size();) {
        ssize_t n = ::write(in[1], session.data() + done, session.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        r.out.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, &r.status, 0);
    r.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    // The session itself, for tools/gen_startup_order.py.
    if (argc > 1 && std::string(argv[1]) == "--session") {
        std::fwrite(session.data(), 1, session.size(), stdout);
        return 0;
    }
    const std::string server = OT_MCP_STATIC, floor = OT_STARTUP_FLOOR;
    const auto first = run({server});
    if (first.status != 0 || std::count(first.out.begin(), first.out.end(), '\n') != 2) {
        std::fprintf(stderr, "startup_bench: the server did not answer the session\n");
        return 1;
    }
    const std::string answers = first.out;
    std::vector<double> ours, reference;
    for (int i = 0; i < runs; ++i) {
        auto a = run({server});
        auto b = run({floor, answers});
        if (a.out != answers || b.out != answers || a.status != 0 || b.status != 0) {
            std::fprintf(stderr, "startup_bench: a run answered otherwise\n");
            return 1;
        }
        ours.push_back(a.ms);
        reference.push_back(b.ms);
    }
    const double o = median(ours), r = median(reference);
    std::printf("start-up, initialize + notifications/initialized + tools/list (%zu answer "
                "bytes); median of %d interleaved runs, spawn to exit\n",
                answers.size(), runs);
    std::printf("  static server      %7.3f ms\n", o);
    std::printf("  static C program   %7.3f ms   server / C = %.2f (goal <= 1.3)\n", r, o / r);
    return 0;
}
