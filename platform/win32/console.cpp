#include "platform/console.hpp"

#include "platform/error.hpp"
#include "platform/win32/wide.hpp"

#include <algorithm>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace plat {

namespace {

// ReadFile and WriteFile take a 32-bit length; the cap keeps the casts from cutting a larger size.
constexpr std::size_t max_chunk = 1u << 30;

// No handle at all (a program started without that stream) reads as empty and swallows writes.
bool absent(HANDLE h) {
    return h == nullptr || h == INVALID_HANDLE_VALUE;
}

// A console shows UTF-16 as it is, whatever its code page; UTF-8 bytes through WriteFile would
// be read in that code page.
std::expected<void, std::string> write_console(HANDLE h, std::string_view bytes) {
    const std::wstring text = win::widen(bytes);
    std::wstring_view rest = text;
    constexpr std::size_t console_chunk = 8192;
    while (!rest.empty()) {
        std::size_t n = std::min(rest.size(), console_chunk);
        // Never split a surrogate pair between two writes.
        if (n < rest.size() && n > 1 && rest[n - 1] >= 0xD800 && rest[n - 1] <= 0xDBFF)
            --n;
        DWORD written = 0;
        if (!WriteConsoleW(h, rest.data(), static_cast<DWORD>(n), &written, nullptr))
            return std::unexpected(last_error_text());
        if (written == 0)
            return std::unexpected(std::string("failed to write whole buffer"));
        rest.remove_prefix(written);
    }
    return {};
}

std::expected<void, std::string> write_handle(DWORD which, std::string_view bytes) {
    const HANDLE h = GetStdHandle(which);
    if (absent(h))
        return {};
    if (DWORD mode = 0; GetConsoleMode(h, &mode))
        return write_console(h, bytes);
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), max_chunk));
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr))
            return std::unexpected(last_error_text());
        if (written == 0)
            return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(written);
    }
    return {};
}

} // namespace

void ignore_broken_pipe() {}

void share_one_heap() {} // the process heap is one already

// In text mode the C runtime would turn each LF written into CR LF.
void set_binary_stdio() {
    for (int fd : {0, 1, 2})
        _setmode(fd, _O_BINARY);
}

std::expected<std::size_t, std::string> read_stdin(char* data, std::size_t size) {
    const HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (absent(h))
        return 0;
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min(size, max_chunk));
    if (!ReadFile(h, data, chunk, &n, nullptr)) {
        // The writer closed its end of the pipe: that is the end of input.
        if (GetLastError() == ERROR_BROKEN_PIPE)
            return 0;
        return std::unexpected(last_error_text());
    }
    return n;
}

std::expected<void, std::string> write_stdout(std::string_view bytes) {
    return write_handle(STD_OUTPUT_HANDLE, bytes);
}

std::expected<void, std::string> write_stderr(std::string_view bytes) {
    return write_handle(STD_ERROR_HANDLE, bytes);
}

} // namespace plat
