#pragma once
// Starting a program with a command line exactly as written, for the Windows-only launcher
// tests.

#include "testing/child.hpp"

#include <optional>
#include <string>
#include <windows.h>

namespace testkit {

struct RawRun {
    DWORD exit_code = 0;
    DWORD pid = 0;
};

// Runs `program` with `line` as its whole command line and waits for it (a minute at most).
// With `std_handle` given, it is the child's standard input, output and error (inherited).
inline std::optional<RawRun> run_raw(const Path& program, std::wstring line,
                                     HANDLE std_handle = nullptr) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (std_handle) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = si.hStdOutput = si.hStdError = std_handle;
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, std_handle != nullptr, 0,
                        nullptr, nullptr, &si, &pi))
        return std::nullopt;
    CloseHandle(pi.hThread);
    RawRun run{1, pi.dwProcessId};
    const bool ended = WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0;
    if (ended)
        GetExitCodeProcess(pi.hProcess, &run.exit_code);
    CloseHandle(pi.hProcess);
    if (!ended)
        return std::nullopt;
    return run;
}

} // namespace testkit
