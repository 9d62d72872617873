#include "platform/error.hpp"

#include <cerrno>
#include <string.h>

namespace plat {

namespace {
// strerror_r comes in two forms: XSI returns a status and fills the buffer, GNU returns the
// text, which may or may not live in the buffer.
[[maybe_unused]] const char* chosen_text(int status, const char* buffer) {
    return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* chosen_text(const char* text, const char*) {
    return text;
}
} // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    const char* text = chosen_text(strerror_r(code, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0')
        return system_error_text("Unknown error", code);
    return system_error_text(text, code);
}

int last_error() {
    return errno;
}

int last_socket_error() {
    return errno;
}

} // namespace plat
