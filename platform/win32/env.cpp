#include "platform/env.hpp"

#include "platform/win32/wide.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace plat {

std::optional<std::string> get_env(const std::string& name) {
    const auto wide_name = win::widen(name);
    std::wstring value(64, L'\0');
    for (;;) {
        // A variable set to "" also gives 0, but leaves the last error alone.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        // When the value fits, n is its length without the null; otherwise it is the size needed,
        // null included. A value of 100 characters gives 101 first, then 100. The loop goes round
        // again if the variable grew in between.
        if (n < value.size()) {
            value.resize(n);
            return win::narrow(value);
        }
        value.resize(n);
    }
}

bool set_env(const std::string& name, const std::string& value) {
    return SetEnvironmentVariableW(win::widen(name).c_str(), win::widen(value).c_str()) != 0;
}

bool unset_env(const std::string& name) {
    if (SetEnvironmentVariableW(win::widen(name).c_str(), nullptr) != 0)
        return true;
    // A variable that was not set counts as removed.
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

std::vector<std::string> command_line(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return args;
    for (int i = 0; i < count; ++i)
        args.push_back(win::narrow(wide[i]));
    // The array and its strings are one block, released together.
    LocalFree(wide);
    return args;
}

std::string shown_text(std::string_view text) {
    return win::narrow_shown(win::widen(text));
}

unsigned long current_pid() {
    return GetCurrentProcessId();
}

} // namespace plat
