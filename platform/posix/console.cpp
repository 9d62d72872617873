/*
 * Moves raw bytes through descriptors 0, 1 and 2 without stdio buffering, and sets process-wide
 * SIGPIPE and malloc behaviour. Both output functions share one loop, which returns success only
 * after the whole text has been written.
 */
#include "platform/console.hpp"

#include "platform/error.hpp"

#include <cerrno>
#include <csignal>
#include <malloc.h>
#include <unistd.h>

namespace plat {

namespace {
std::expected<void, std::string> write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0)
            return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}
} // namespace

void ignore_broken_pipe() {
    // With the signal ignored, writing to a closed pipe fails with EPIPE and comes back as error
    // text instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

void share_one_heap() {
    (void)::mallopt(M_ARENA_MAX, 1);
}

void set_binary_stdio() {}

std::expected<std::size_t, std::string> read_stdin(char* data, std::size_t size) {
    for (;;) {
        const auto n = ::read(0, data, size);
        // For a nonzero size, 0 means end of input and counts as success.
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return std::unexpected(os_error_text(errno));
    }
}

std::expected<void, std::string> write_stdout(std::string_view bytes) {
    return write_fd(1, bytes);
}

std::expected<void, std::string> write_stderr(std::string_view bytes) {
    return write_fd(2, bytes);
}

} // namespace plat
