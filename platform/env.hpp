#pragma once
// Environment and command line.

#include <optional>
#include <string>
#include <vector>

namespace plat {

// The variable's value; a variable set to the empty text gives "" (not none).
std::optional<std::string> get_env(const std::string& name);
bool set_env(const std::string& name, const std::string& value);
bool unset_env(const std::string& name);

// The program's arguments as UTF-8, the program name first. POSIX takes argv as given;
// Windows ignores argv and splits GetCommandLineW by the Windows rules.
std::vector<std::string> command_line(int argc, char** argv);

// The process id of the running program.
unsigned long current_pid();

} // namespace plat
