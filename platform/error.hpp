#pragma once
// System error texts, the one form in which operating-system failures reach people.

#include <string>
#include <string_view>

namespace plat {

// The system's message for `code`, trailing white space removed, then " (os error N)".
// Falls back to a generic message when the system has no text for the code.
std::string os_error_text(int code);

// `message` with its trailing white space removed, then " (os error N)".
std::string system_error_text(std::string_view message, int code);

// The calling thread's last system error code (errno, or GetLastError on Windows).
int last_error();

// The calling thread's last socket error code (errno, or WSAGetLastError on Windows).
int last_socket_error();

// os_error_text(last_error()).
inline std::string last_error_text() {
    return os_error_text(last_error());
}

} // namespace plat
