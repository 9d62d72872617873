/*
 * Implements the loopback connections on POSIX sockets. Every new descriptor goes straight into a
 * `Socket`, so an early return with an error also closes it. Connecting is the one step with a
 * deadline of its own: it starts without blocking, waits with `poll`, and hands back a blocking
 * socket, which the send and receive calls then use. Calls interrupted by a signal are repeated.
 */
#include "platform/net.hpp"

#include "platform/error.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {

namespace {

std::string errno_text() {
    return os_error_text(errno);
}

int fd_of(const Socket& socket) {
    return static_cast<int>(socket.handle());
}

// Port and address go in network byte order: port 8080 is 0x1F90 and is stored as the bytes 1F 90.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::expected<Socket, std::string> new_socket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(errno_text());
    return Socket(fd);
}

bool set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    // Skips the second call when the mode is already the wanted one.
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

} // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test, moving a socket onto itself would close the descriptor and then keep its
    // number.
    if (this != &other) {
        if (valid())
            ::close(static_cast<int>(handle_));
        handle_ = other.release();
    }
    return *this;
}

Socket::~Socket() {
    if (valid())
        ::close(static_cast<int>(handle_));
}

std::expected<Socket, std::string> connect_loopback(std::uint16_t port,
                                                    std::chrono::milliseconds wait) {
    auto socket = new_socket();
    if (!socket)
        return socket;
    const int fd = fd_of(*socket);
    if (!set_blocking(fd, false))
        return std::unexpected(errno_text());
    const auto address = loopback(port);
    const int started = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved before the mode is switched back, since that call may overwrite `errno`.
    const int connect_error = started == 0 ? 0 : errno;
    // The connection attempt goes on in the background and `poll` works in either mode, so
    // blocking can be restored here once for all the paths that return the socket.
    if (!set_blocking(fd, true))
        return std::unexpected(errno_text());
    if (started == 0)
        return socket;
    if (connect_error != EINPROGRESS)
        return std::unexpected(os_error_text(connect_error));

    const auto deadline = std::chrono::steady_clock::now() + wait;
    pollfd entry{fd, POLLOUT, 0};
    for (;;) {
        // Worked out again after each interruption, so signals cannot stretch the total wait.
        // Rounding up turns 0.4 ms into 1; rounding down would give 0 and report a time-out too
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::unexpected(std::string("connection timed out"));
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno_text());
        }
        if (ready == 0)
            return std::unexpected(std::string("connection timed out"));
        break;
    }
    // `poll` also returns when the attempt has failed, so the outcome has to be fetched from
    // SO_ERROR, where 0 means no error.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
        return std::unexpected(errno_text());
    if (pending != 0)
        return std::unexpected(os_error_text(pending));
    if ((entry.revents & POLLOUT) == 0)
        return std::unexpected(std::string("no error set after the connection failed"));
    return socket;
}

bool set_receive_timeout(Socket& socket, std::chrono::milliseconds timeout) {
    timeval tv{};
    // 1500 ms becomes 1 second and 500000 microseconds. A time-out of 0 means waiting without
    // limit.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    return ::setsockopt(fd_of(socket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

std::expected<std::size_t, std::string> send_some(Socket& socket, const char* data,
                                                  std::size_t size) {
    // A larger block is only sent in part here; `send_all` carries on with the rest.
    const auto chunk = std::min<std::size_t>(size, INT_MAX);
    for (;;) {
        // MSG_NOSIGNAL: a closed peer is an error, never a SIGPIPE.
        const auto n = ::send(fd_of(socket), data, chunk, MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return std::unexpected(errno_text());
    }
}

std::expected<std::size_t, std::string> receive_some(Socket& socket, char* data, std::size_t size) {
    for (;;) {
        const auto n = ::recv(fd_of(socket), data, size, 0);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return std::unexpected(errno_text());
    }
}

std::expected<void, std::string> send_all(Socket& socket, std::string_view data) {
    while (!data.empty()) {
        auto sent = send_some(socket, data.data(), data.size());
        if (!sent)
            return std::unexpected(sent.error());
        // Without this the loop would never end, as nothing would be taken off `data`.
        if (*sent == 0)
            return std::unexpected(std::string("failed to write whole buffer"));
        data.remove_prefix(*sent);
    }
    return {};
}

std::expected<Listener, std::string> listen_loopback(std::uint16_t port) {
    auto socket = new_socket();
    if (!socket)
        return std::unexpected(socket.error());
    const int fd = fd_of(*socket);
    const int on = 1;
    // Has to come before `bind`. It allows a port to be taken again while old connections on it
    // are still in TIME_WAIT.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return std::unexpected(errno_text());
    auto address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(errno_text());
    if (::listen(fd, 128) != 0)
        return std::unexpected(errno_text());
    socklen_t length = sizeof address;
    // Overwrites `address` with the bound one, so that for port 0 the number the system picked is
    // returned.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(errno_text());
    return Listener{std::move(*socket), ntohs(address.sin_port)};
}

std::expected<Socket, std::string> accept_connection(Listener& listener) {
    for (;;) {
        // The close-on-exec flag is not inherited from the listening socket, so it is asked for
        // again with each connection.
        const int fd = ::accept4(fd_of(listener.socket), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return Socket(fd);
        if (errno != EINTR)
            return std::unexpected(errno_text());
    }
}

} // namespace plat
