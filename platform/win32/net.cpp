/*
 * Opens blocking TCP connections and listeners on the loopback interface and turns Winsock
 * failures into texts. connect_loopback and listen_loopback both take their handle from
 * new_socket, which starts Winsock on first use and keeps the handle from child processes;
 * accepted sockets are kept from them too. A Socket closes its handle on destruction, so an early
 * error return needs no clean-up of its own. send_some and receive_some may move fewer bytes than
 * asked; send_all loops until the whole buffer has gone.
 */
#include "platform/net.hpp"

#include "platform/error.hpp"

#include <algorithm>
#include <climits>

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

namespace plat {

namespace {

// Must run directly after the failing call: another Winsock call in between can replace the
// thread's last error.
std::string socket_text() {
    return os_error_text(WSAGetLastError());
}

SOCKET sock_of(const Socket& socket) {
    return static_cast<SOCKET>(socket.handle());
}

// Winsock 2.2, started once for the whole process, whichever thread asks first.
bool winsock_started() {
    // A function-local static is initialised once even when threads race here. A failed start is
    // remembered too and not tried again.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    // Port and address go in network byte order: port 8080 (0x1F90) is stored as the bytes 1F 90.
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void keep_from_children(SOCKET s) {
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

std::expected<Socket, std::string> new_socket() {
    // The result can be ignored: if start-up failed, WSASocketW fails as well and its error is
    // returned.
    winsock_started();
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        // Systems without the no-inherit flag: create, then clear the flag on the handle.
        s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET)
            keep_from_children(s);
    }
    if (s == INVALID_SOCKET)
        return std::unexpected(socket_text());
    return Socket(static_cast<std::intptr_t>(s));
}

bool set_blocking(SOCKET s, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

} // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The handle held so far is closed before the other one replaces it. Without the self
        // check, a self-move would close the very handle it is meant to keep.
        if (valid())
            closesocket(static_cast<SOCKET>(handle_));
        handle_ = other.release();
    }
    return *this;
}

Socket::~Socket() {
    if (valid())
        closesocket(static_cast<SOCKET>(handle_));
}

std::expected<Socket, std::string> connect_loopback(std::uint16_t port,
                                                    std::chrono::milliseconds wait) {
    auto socket = new_socket();
    if (!socket)
        return socket;
    const SOCKET s = sock_of(*socket);
    // Non-blocking only while connecting, so that connect returns at once and the select below can
    // bound the wait.
    if (!set_blocking(s, false))
        return std::unexpected(socket_text());
    const auto address = loopback(port);
    const int started = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved before set_blocking, whose own Winsock call could replace the last error.
    const int connect_error = started == 0 ? 0 : WSAGetLastError();
    if (!set_blocking(s, true))
        return std::unexpected(socket_text());
    if (started == 0)
        return socket;
    if (connect_error != WSAEWOULDBLOCK)
        return std::unexpected(os_error_text(connect_error));

    // A refused connect shows in the except set, not the write set.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    const auto ms = std::max<long long>(wait.count(), 0);
    // Whole seconds plus microseconds: 1500 ms gives 1 s and 500000 us. A negative wait was raised
    // to 0, which makes select a mere poll.
    timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
    const int ready = ::select(0, nullptr, &writable, &failed, &limit);
    if (ready == SOCKET_ERROR)
        return std::unexpected(socket_text());
    if (ready == 0)
        return std::unexpected(std::string("connection timed out"));
    // Not writable means that select returned because of the except set; SO_ERROR is then asked
    // for the reason.
    if (!FD_ISSET(s, &writable)) {
        int pending = 0;
        int length = sizeof pending;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0)
            return std::unexpected(socket_text());
        if (pending != 0)
            return std::unexpected(os_error_text(pending));
    }
    return socket;
}

bool set_receive_timeout(Socket& socket, std::chrono::milliseconds timeout) {
    // Winsock takes the time-out as a DWORD of milliseconds. Zero means no time limit, and a
    // negative duration ends up as zero too.
    const auto ms = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, MAXDWORD));
    return setsockopt(sock_of(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                      sizeof ms) == 0;
}

std::expected<std::size_t, std::string> send_some(Socket& socket, const char* data,
                                                  std::size_t size) {
    // send takes an int length, so a larger buffer is cut to INT_MAX bytes; the returned count
    // tells the caller how far it got.
    const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
        const int n = ::send(sock_of(socket), data, chunk, 0);
        if (n != SOCKET_ERROR)
            return static_cast<std::size_t>(n);
        if (WSAGetLastError() != WSAEINTR)
            return std::unexpected(socket_text());
    }
}

std::expected<std::size_t, std::string> receive_some(Socket& socket, char* data, std::size_t size) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
        const int n = ::recv(sock_of(socket), data, chunk, 0);
        if (n != SOCKET_ERROR)
            return static_cast<std::size_t>(n);
        const int error = WSAGetLastError();
        // Receiving after this side was shut down counts as end of stream, the same 0 that recv
        // gives once the peer has closed in order.
        if (error == WSAESHUTDOWN)
            return 0;
        if (error != WSAEINTR)
            return std::unexpected(os_error_text(error));
    }
}

std::expected<void, std::string> send_all(Socket& socket, std::string_view data) {
    while (!data.empty()) {
        auto sent = send_some(socket, data.data(), data.size());
        if (!sent)
            return std::unexpected(sent.error());
        // A zero count would leave `data` unchanged and the loop running forever.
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
    const SOCKET s = sock_of(*socket);
    auto address = loopback(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(socket_text());
    if (::listen(s, SOMAXCONN) != 0)
        return std::unexpected(socket_text());
    // Port 0 lets the system choose a free port, so the bound address is read back into `address`
    // to report the real one.
    int length = sizeof address;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(socket_text());
    return Listener{std::move(*socket), ntohs(address.sin_port)};
}

std::expected<Socket, std::string> accept_connection(Listener& listener) {
    for (;;) {
        const SOCKET s = ::accept(sock_of(listener.socket), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            keep_from_children(s);
            return Socket(static_cast<std::intptr_t>(s));
        }
        if (WSAGetLastError() != WSAEINTR)
            return std::unexpected(socket_text());
    }
}

} // namespace plat
