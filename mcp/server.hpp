#pragma once
// The program from its first instruction to its exit code: the command line, the scheduler and
// the blocking pool, the handshake and the running service over stdin and stdout.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcp {

inline constexpr std::string_view program_name = "ostreltessarodownloadmanager-mcp";

// What the command line asks for: none when the program is to serve, else the text to print.
std::optional<std::string> command_line_output(const std::vector<std::string>& args);

// Builds the runtime, runs the server on it and gives the exit code.
int runtime_main(int argc, char** argv);

} // namespace mcp
