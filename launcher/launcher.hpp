#pragma once
// The console launcher: finds the application's program beside itself, runs it in command-line
// mode with the user's arguments on the same console, and ends with its exit code.

#include "platform/fs.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

inline constexpr std::string_view app_program_stem = "ostreltessarodownloadmanager";
inline constexpr std::string_view not_found_message =
    "the app's program (ostreltessarodownloadmanager) isn't next to "
    "ostreltessarodownloadmanager-cli";

// Whether any argument is exactly "--json".
bool wants_json(const std::vector<std::string>& user_args);

// "--cli=<pid>", then the user's arguments unchanged.
std::vector<std::string> child_arguments(unsigned long own_pid,
                                         const std::vector<std::string>& user_args);

// The application's program in the folder of `launcher_path` (appended to a path that has no
// last component).
plat::Path app_program_beside(const plat::Path& launcher_path);

// "can't start <path> (<error>)".
std::string cant_start_message(const plat::Path& program, const std::string& error);

// The launcher's own error line: "Error: <message>\n", or with `json` the one-line object
// {"error":"<message>"} with every control character as \u00xx.
std::string error_line(bool json, std::string_view message);

// Writes the error line (stdout for JSON, stderr otherwise) and ends the process with 1, or
// with 101 when the line cannot be written.
[[noreturn]] void report_error_and_exit(bool json, std::string_view message);

// Runs the program with the child arguments, waits without limit and ends the process with its
// exit code. Returns only the system error of a failed start or wait.
std::string run_app_program(const plat::Path& program, const std::vector<std::string>& user_args);

[[noreturn]] void launcher_main(int argc, char** argv);

} // namespace launcher
