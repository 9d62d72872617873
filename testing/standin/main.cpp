// A stand-in for the desktop application: the channel, the answers and the command-line mode
// that the programs rely on, scriptable by tests through files in its data folder.
//
//   ostreltessarodownloadmanager [--port=N] [--api-on] [--lifetime=MS]
//   ostreltessarodownloadmanager --cli=<pid> <command...>
//
// Commands: `api on` (kept in the data folder; exit 0), `wait <ms>` (exit 0 afterwards),
// `exit <code>`; no command exits 3, any other 2. Every command line is recorded.
//
// It stops when its data folder disappears or a file `standin-stop` appears in it, and after
// --lifetime (10 minutes by default), so that no test leaves one running.

#include "ipc/data_dir.hpp"
#include "ipc/json.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "testing/standin/app.hpp"
#include "testing/standin/script.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace json = ipc::json;
using namespace std::chrono_literals;

// 64 MiB. The size is checked after a chunk has been added, so a line can pass it by up to one
// buffer.
constexpr std::size_t max_request_bytes = std::size_t{64} << 20;

// Lives in the frame of `run_app` and is shared by reference with the detached connection threads.
// That holds because `run_app` never returns once it accepts connections; the process ends in
// `watch` instead. The three locks cover separate things: the download list, the taking of script
// steps, and the request log.
struct Server {
    plat::Path data;
    standin::AppState state;
    std::mutex state_lock;
    std::mutex script_lock;
    std::mutex record_lock;

    plat::Path file(std::string_view name) const { return data / name; }
};

// Takes one draw per hex digit, so 32 digits carry 128 bits. The modulo adds no bias, as 16
// divides the range of random_device.
std::string new_token() {
    std::random_device random;
    std::string token;
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        token += digits[random() % 16];
    return token;
}

// The file is read again for each normal answer, so an `api on` command run by another process
// takes effect without a restart. A missing file means off.
bool api_on(const Server& server, bool by_option) {
    if (by_option)
        return true;
    auto content = plat::read_file(server.file(standin::api_file));
    return content && content->starts_with("on");
}

// The request line without its LF; none when the connection failed before anything came.
std::optional<std::string> read_request(plat::Socket& socket) {
    std::string line;
    char buffer[8192];
    for (;;) {
        auto got = plat::receive_some(socket, buffer, sizeof buffer);
        if (!got || *got == 0)
            break;
        line.append(buffer, *got);
        // Whatever came after the LF in the same chunk is dropped: a connection carries one
        // request.
        if (auto lf = line.find('\n'); lf != std::string::npos) {
            line.resize(lf);
            return line;
        }
        if (line.size() > max_request_bytes)
            break;
    }
    // Bytes that came before an early close, a time-out or the size limit still count as a
    // request, though no LF ended them.
    if (line.empty())
        return std::nullopt;
    return line;
}

// Reads and discards until the other side closes or the read fails, which keeps a `silent`
// connection open without an answer.
void wait_for_close(plat::Socket& socket) {
    char buffer[256];
    for (;;) {
        auto got = plat::receive_some(socket, buffer, sizeof buffer);
        if (!got || *got == 0)
            return;
    }
}

void serve(Server& server, plat::Socket socket, bool api_option) {
    (void)plat::set_receive_timeout(socket, 60s);
    auto line = read_request(socket);
    if (!line)
        return;
    {
        // Recorded before the script step is taken, so the log also shows requests that are then
        // left unanswered or closed. The block ends the lock before any slow step.
        std::lock_guard guard(server.record_lock);
        (void)plat::append_file(server.file(standin::requests_file), *line + "\n");
    }
    auto step = standin::take_step(server.file(standin::script_file), server.script_lock);
    switch (step.kind) {
    case standin::StepKind::silent:
        (void)plat::set_receive_timeout(socket, 0ms);
        wait_for_close(socket);
        return;
    case standin::StepKind::close:
        return;
    case standin::StepKind::raw:
        (void)plat::send_all(socket, step.bytes);
        return;
    case standin::StepKind::answer:
        (void)plat::send_all(socket, step.bytes + "\n");
        return;
    case standin::StepKind::echo:
        (void)plat::send_all(socket, *line + "\n");
        return;
    // Sleeps with no lock held, so other connections are answered meanwhile, then goes on to the
    // normal answer.
    case standin::StepKind::delay:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.number));
        break;
    case standin::StepKind::normal:
    // `exit` has a meaning only at start; in the request script it acts like `normal`.
    case standin::StepKind::exit:
        break;
    }
    std::string answer;
    {
        // Held for the whole answer, because a request may change the list and take the next id.
        std::lock_guard guard(server.state_lock);
        answer = standin::answer_request(server.state, *line, api_on(server, api_option));
    }
    answer += '\n';
    (void)plat::send_all(socket, answer);
}

// The whole rest of the argument must be digits: with the name "--port=", "--port=80" gives 80,
// while "--port=", "--port=80x", a sign or an overflowing number gives none. An empty name parses
// the argument itself, as `run_cli` does.
std::optional<unsigned long> option_number(std::string_view arg, std::string_view name) {
    if (!arg.starts_with(name))
        return std::nullopt;
    arg.remove_prefix(name.size());
    unsigned long n = 0;
    auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
    if (arg.empty() || ec != std::errc{} || end != arg.data() + arg.size())
        return std::nullopt;
    return n;
}

// An empty path becomes ".", so that folder checks and creation get a real name. None means that
// no folder could be determined, and both modes then exit with 4.
std::optional<plat::Path> data_folder() {
    auto data = ipc::data_dir();
    if (data && data->empty())
        return plat::Path(".");
    return data;
}

int run_cli(const std::vector<std::string>& args) {
    auto data = data_folder();
    if (!data) {
        std::fputs("no data folder\n", stderr);
        return 4;
    }
    (void)plat::create_directories(*data);
    // Written as one JSON array per line before the command is looked at, so unknown and missing
    // commands are recorded too. The process id after --cli= is only recorded, never parsed.
    std::string record;
    json::Writer w(record);
    w.begin_array();
    for (std::size_t i = 1; i < args.size(); ++i)
        w.string(args[i]);
    w.end_array();
    (void)plat::append_file(*data / standin::cli_file, record + "\n");

    // Needs at least two arguments, which `main` ensures by checking args[1] first; with exactly
    // two the command is empty.
    std::vector<std::string> command(args.begin() + 2, args.end());
    if (command.empty()) {
        std::fputs("no command given\n", stderr);
        return 3;
    }
    if (command.size() == 2 && command[0] == "api" && command[1] == "on") {
        if (!plat::write_file(*data / standin::api_file, "on\n")) {
            std::fputs("could not switch the automation API on\n", stderr);
            return 5;
        }
        std::puts("The automation API is on.");
        return 0;
    }
    // Keeps the console busy for a while, for tests of what the caller does meanwhile.
    if (command.size() == 2 && command[0] == "wait") {
        // A malformed number falls through to the unknown-command answer, exit code 2.
        if (auto ms = option_number(command[1], "")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
            return 0;
        }
    }
    if (command.size() == 2 && command[0] == "exit") {
        if (auto code = option_number(command[1], ""))
            return static_cast<int>(*code);
    }
    std::fputs(("unknown command: " + command[0] + "\n").c_str(), stderr);
    return 2;
}

// Polls every 50 ms and is the way a listening process ends. `_Exit` runs no destructors, which
// matters because detached threads may still be using the `Server`; it need not flush streams
// either, so that is done first.
[[noreturn]] void watch(const plat::Path& data, std::chrono::milliseconds lifetime) {
    const auto end = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        if (!plat::is_directory(data) || plat::metadata_readable(data / standin::stop_file))
            break;
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

int run_app(const std::vector<std::string>& args) {
    unsigned long port = 0;
    bool api_option = false;
    auto lifetime = std::chrono::milliseconds(10min);
    for (std::size_t i = 1; i < args.size(); ++i) {
        // A port above 65535 matches no branch and is reported as an unknown option, so
        // --port=70000 exits with 2.
        if (auto n = option_number(args[i], "--port="); n && *n <= 65535)
            port = *n;
        else if (auto ms = option_number(args[i], "--lifetime="))
            lifetime = std::chrono::milliseconds(*ms);
        else if (args[i] == "--api-on")
            api_option = true;
        else {
            std::fputs(("unknown option: " + args[i] + "\n").c_str(), stderr);
            return 2;
        }
    }
    auto data = data_folder();
    if (!data) {
        std::fputs("no data folder\n", stderr);
        return 4;
    }
    Server server;
    server.data = *data;
    if (auto made = plat::create_directories(server.data); !made) {
        std::fputs(("cannot create the data folder: " + made.error() + "\n").c_str(), stderr);
        return 5;
    }
    (void)plat::append_file(server.file(standin::starts_file),
                            std::to_string(plat::current_pid()) + "\n");

    // Only satisfies the signature of `take_step`: no other thread runs yet. The start is already
    // logged, so a scripted `exit` still counts as one.
    std::mutex startup_lock;
    auto step = standin::take_step(server.file(standin::startup_file), startup_lock);
    if (step.kind == standin::StepKind::exit)
        return static_cast<int>(step.number);
    // Comes before listening and before ipc.json is written, so clients see an application that is
    // slow to come up. Step kinds other than `exit` and `delay` start normally.
    if (step.kind == standin::StepKind::delay)
        std::this_thread::sleep_for(std::chrono::milliseconds(step.number));

    // A file that cannot be read leaves the list empty; one that is malformed ends the start with
    // 6.
    if (auto list = plat::read_file(server.file(standin::downloads_file))) {
        auto downloads = standin::read_downloads(*list);
        if (!downloads) {
            std::fputs(("unreadable download list: " + downloads.error() + "\n").c_str(), stderr);
            return 6;
        }
        server.state.downloads = std::move(*downloads);
    }
    // New ids start one above the highest loaded: ids 3 and 7 give 8. Entries without an unsigned
    // integer id are passed over, and an empty list keeps 1.
    for (const auto& d : server.state.downloads)
        if (auto* id = d.find("id"); id && std::holds_alternative<std::uint64_t>(id->data))
            server.state.next_id =
                std::max(server.state.next_id, std::get<std::uint64_t>(id->data) + 1);
    server.state.token = new_token();

    // Listening comes before ipc.json is written, so that a reader of the new file finds the port
    // open. The file gets the port the listener reports, not the option, which may be 0.
    auto listener = plat::listen_loopback(static_cast<std::uint16_t>(port));
    if (!listener) {
        std::fputs(("cannot listen: " + listener.error() + "\n").c_str(), stderr);
        return 7;
    }
    std::string endpoint;
    json::Writer(endpoint)
        .begin_object()
        .key("port")
        .unsigned_int(listener->port)
        .field("token", server.state.token)
        .key("pid")
        .unsigned_int(plat::current_pid())
        .end_object();
    // Written aside and renamed, so that a reader never sees half a file.
    const auto aside = server.file("ipc.json.standin");
    if (auto written = plat::write_file(aside, endpoint);
        !written || !plat::rename_path(aside, server.file("ipc.json"))) {
        std::fputs("cannot write ipc.json\n", stderr);
        return 5;
    }

    std::thread(watch, server.data, lifetime).detach();
    for (;;) {
        auto socket = plat::accept_connection(*listener);
        if (!socket) {
            // Keeps a lasting accept failure from spinning the processor.
            std::this_thread::sleep_for(10ms);
            continue;
        }
        // One thread per connection, so a silent or delayed one does not hold up the others.
        // std::ref is needed because std::thread copies its arguments and a `Server` with mutexes
        // cannot be copied.
        std::thread(serve, std::ref(server), std::move(*socket), api_option).detach();
    }
}

} // namespace

int main(int argc, char** argv) {
    const auto args = plat::command_line(argc, argv);
    // Recognised only as the first argument; further back, `run_app` rejects it as an unknown
    // option.
    if (args.size() > 1 && args[1].starts_with("--cli="))
        return run_cli(args);
    return run_app(args);
}
