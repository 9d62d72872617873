#pragma once
// Environment and command line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The variable's value; a variable set to the empty text gives "" (not none).
std::optional<std::string> get_env(const std::string& name);
bool set_env(const std::string& name, const std::string& value);
bool unset_env(const std::string& name);

// The program's arguments, the program name first. POSIX takes argv as given; Windows ignores
// argv and splits GetCommandLineW by the Windows rules, each argument as WTF-8 (exact).
std::vector<std::string> command_line(int argc, char** argv);

// A text from the command line or the environment in the form shown to people: on Windows each
// lone surrogate it keeps becomes one U+FFFD; elsewhere it is returned as it is.
std::string shown_text(std::string_view text);

// The process id of the running program.
unsigned long current_pid();

} // namespace plat
