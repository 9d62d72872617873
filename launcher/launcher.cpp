/*
 * Turns one console command into a run of the application's program and passes the outcome on.
 * launcher_main drops its own name from the arguments, notes whether JSON is wanted, searches for
 * the program and runs it. A completed run ends the process inside run_app_program, so the code
 * after that call deals only with a failed start or wait. That failure and a missing program both
 * end in report_error_and_exit.
 */
#include "launcher/launcher.hpp"

#include "platform/console.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace launcher {

namespace {

// Exists (links followed) and is not a folder; a path whose metadata cannot be read, such as a
// dangling link, does not count.
bool counts_as_program(const plat::Path& path) {
    return plat::metadata_readable(path) && !plat::is_directory(path);
}

std::optional<plat::Path> find_app_program() {
    auto exe = plat::current_exe();
    if (!exe) {
        return std::nullopt;
    }
    // The path as started is tried first, then the one with links resolved, so a launcher reached
    // through a link still finds the program beside the real file. If the path cannot be resolved,
    // the first candidate stands alone.
    std::vector<plat::Path> candidates{*exe};
    if (auto canonical = plat::final_path(*exe)) {
        candidates.push_back(*canonical);
    }
    for (const auto& candidate : candidates) {
        auto program = app_program_beside(candidate);
        if (counts_as_program(program)) {
            return program;
        }
    }
    return std::nullopt;
}

} // namespace

bool wants_json(const std::vector<std::string>& user_args) {
    return std::find(user_args.begin(), user_args.end(), "--json") != user_args.end();
}

std::vector<std::string> child_arguments(unsigned long own_pid,
                                         const std::vector<std::string>& user_args) {
    std::vector<std::string> args{"--cli=" + std::to_string(own_pid)};
    args.insert(args.end(), user_args.begin(), user_args.end());
    return args;
}

plat::Path app_program_beside(const plat::Path& launcher_path) {
    const auto name = std::string(app_program_stem) + std::string(plat::program_suffix());
    if (!launcher_path.has_filename()) {
        return launcher_path / name;
    }
    // replace_filename changes the path in place, so it works on a copy.
    return plat::Path(launcher_path).replace_filename(name);
}

std::string cant_start_message(const plat::Path& program, const std::string& error) {
    return "can't start " + plat::path_text(program) + " (" + error + ")";
}

std::string error_line(bool json, std::string_view message) {
    if (!json) {
        return "Error: " + std::string(message) + "\n";
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string line = "{\"error\":\"";
    // The message is UTF-8, so escaping byte by byte leaves every non-ASCII value whole.
    for (char c : message) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            line += '\\';
            line += c;
        } else if (byte < 0x20) {
            line += "\\u00";
            line += hex[byte >> 4];
            line += hex[byte & 0xf];
        } else {
            line += c;
        }
    }
    line += "\"}\n";
    return line;
}

void report_error_and_exit(bool json, std::string_view message) {
    // A closed stream must show as a failed write, not end us by a signal.
    plat::ignore_broken_pipe();
    const auto line = error_line(json, message);
    auto written = json ? plat::write_stdout(line) : plat::write_stderr(line);
    // The fallback goes to stderr even if that stream has just failed. Its own result is dropped,
    // as there is nowhere left to report it.
    if (!written) {
        (void)plat::write_stderr(std::string("failed printing to ") + (json ? "stdout" : "stderr") +
                                 ": " + written.error() + "\n");
        std::exit(101);
    }
    std::exit(1);
}

std::string run_app_program(const plat::Path& program, const std::vector<std::string>& user_args) {
    // Must precede the start: the child shares the console, so an interrupt reaches the launcher
    // too, which has to outlive the child to pass on its exit code.
    plat::swallow_console_events();
    auto code = plat::run_and_wait(program, child_arguments(plat::current_pid(), user_args));
    if (!code) {
        return code.error();
    }
    // The full 32 bits on Windows, also codes that read as negative.
    std::exit(static_cast<int>(*code));
}

void launcher_main(int argc, char** argv) {
    auto args = plat::command_line(argc, argv);
    // An empty list has no program name to skip, and begin() + 1 would then step past its end.
    const std::vector<std::string> user_args(args.empty() ? args.end() : args.begin() + 1,
                                             args.end());
    // Settled before the search, so that a missing program is already reported in the wanted form.
    const bool json = wants_json(user_args);
    if (auto program = find_app_program()) {
        auto error = run_app_program(*program, user_args);
        report_error_and_exit(json, cant_start_message(*program, error));
    }
    report_error_and_exit(json, not_found_message);
}

} // namespace launcher
