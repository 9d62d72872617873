#include "platform/error.hpp"

#include "platform/win32/wide.hpp"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

namespace plat {

std::string os_error_text(int code) {
    wchar_t buffer[2048];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, buffer,
                                        sizeof buffer / sizeof buffer[0], nullptr);
    // Some systems have no text for some codes (socket time-outs among them).
    if (length == 0)
        return system_error_text("Unknown error", code);
    return system_error_text(win::narrow_shown({buffer, length}), code);
}

int last_error() {
    return static_cast<int>(GetLastError());
}

int last_socket_error() {
    return WSAGetLastError();
}

} // namespace plat
