#pragma once
// Loopback TCP: one short connection per exchange, and a listener for the stand-in application.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace plat {

// An owned socket handle, closed on destruction. Handles are never inherited by children.
class Socket {
  public:
    Socket() = default;
    explicit Socket(std::intptr_t handle) : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    bool valid() const { return handle_ != invalid; }
    std::intptr_t handle() const { return handle_; }
    std::intptr_t release() {
        auto h = handle_;
        handle_ = invalid;
        return h;
    }

    static constexpr std::intptr_t invalid = -1;

  private:
    std::intptr_t handle_ = invalid;
};

// Connects to 127.0.0.1:`port`, waiting at most `wait`. When the wait runs out the error is
// exactly "connection timed out"; every other failure is the system error text.
std::expected<Socket, std::string> connect_loopback(std::uint16_t port,
                                                    std::chrono::milliseconds wait);

// Sets the receive time-out; false when the system refused.
bool set_receive_timeout(Socket& socket, std::chrono::milliseconds timeout);

// One send of at most `size` bytes, retried when interrupted; returns the bytes accepted.
std::expected<std::size_t, std::string> send_some(Socket& socket, const char* data,
                                                  std::size_t size);

// One receive; 0 means the peer ended the stream (a shut-down connection counts as the end).
// Interrupted receives are retried; the time-out is an error with the system's text.
std::expected<std::size_t, std::string> receive_some(Socket& socket, char* data, std::size_t size);

// Sends every byte; a send that accepts nothing is "failed to write whole buffer".
std::expected<void, std::string> send_all(Socket& socket, std::string_view data);

struct Listener {
    Socket socket;
    std::uint16_t port = 0;
};

// Listens on 127.0.0.1:`port` (0 picks a free port).
std::expected<Listener, std::string> listen_loopback(std::uint16_t port);
std::expected<Socket, std::string> accept_connection(Listener& listener);

} // namespace plat
