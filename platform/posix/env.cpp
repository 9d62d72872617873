/*
 * Reads and changes this process's environment and turns the argument array into owned strings.
 */
#include "platform/env.hpp"

#include <cstdlib>
#include <unistd.h>

namespace plat {

std::optional<std::string> get_env(const std::string& name) {
    // A variable that is set but empty gives an empty string; only an unset one gives nullopt.
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    return std::nullopt;
}

bool set_env(const std::string& name, const std::string& value) {
    // The last argument makes setenv replace an existing value.
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_env(const std::string& name) {
    return ::unsetenv(name.c_str()) == 0;
}

std::vector<std::string> command_line(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i)
        args.emplace_back(argv[i]);
    return args;
}

std::string shown_text(std::string_view text) {
    return std::string(text);
}

unsigned long current_pid() {
    return static_cast<unsigned long>(::getpid());
}

} // namespace plat
