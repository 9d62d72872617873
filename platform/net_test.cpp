/*
 * Tests sockets over real loopback connections, with both ends in this process. The tests listen
 * on port 0 and connect to the port reported back, so they need no fixed number. Where one thread
 * plays both ends, it connects before it accepts, which works because the system completes the
 * connection in the listener's queue. The large exchange needs a second thread, since a send that
 * fills the buffers waits for a reader.
 */
#include "platform/net.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;

bool has_os_error_suffix(const std::string& text) {
    return std::regex_search(text, std::regex(R"( \(os error -?[0-9]+\)$)"));
}

// Reads until the peer ends the stream.
std::string receive_to_end(plat::Socket& socket) {
    std::string bytes;
    char buffer[8192];
    for (;;) {
        auto n = plat::receive_some(socket, buffer, sizeof buffer);
        if (!n) {
            // Records the failure but returns what has arrived, so the caller's comparison still
            // shows the partial text.
            ADD_FAILURE() << n.error();
            return bytes;
        }
        if (*n == 0)
            return bytes;
        bytes.append(buffer, *n);
    }
}

TEST(Net, RefusedPortIsUnreachable) {
    // The listener closes at the end of the inner block, which leaves a port number that was just
    // in use and now has nobody listening.
    std::uint16_t port = 0;
    {
        auto listener = plat::listen_loopback(0);
        ASSERT_TRUE(listener) << listener.error();
        port = listener->port;
    }
    auto socket = plat::connect_loopback(port, 500ms);
    ASSERT_FALSE(socket);
    // Some systems retry a refused loopback connect for longer than the wait.
    EXPECT_TRUE(socket.error() == "connection timed out" || has_os_error_suffix(socket.error()))
        << socket.error();
}

TEST(Net, SilentPeerTimesOutTheReceive) {
    auto listener = plat::listen_loopback(0);
    ASSERT_TRUE(listener) << listener.error();
    auto client = plat::connect_loopback(listener->port, 500ms);
    ASSERT_TRUE(client) << client.error();
    auto server = plat::accept_connection(*listener);
    ASSERT_TRUE(server) << server.error();

    ASSERT_TRUE(plat::set_receive_timeout(*client, 2000ms));
    char byte = 0;
    const auto start = std::chrono::steady_clock::now();
    auto received = plat::receive_some(*client, &byte, 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(received);
    EXPECT_TRUE(has_os_error_suffix(received.error())) << received.error();
    // The lower bound proves that the call really waited, with 500 ms of slack for timers; the
    // upper one is wide enough for a busy machine.
    EXPECT_GE(waited, 1500ms);
    EXPECT_LE(waited, 10s);
}

TEST(Net, ExchangesALineAndSeesTheEnd) {
    auto listener = plat::listen_loopback(0);
    ASSERT_TRUE(listener) << listener.error();
    ASSERT_NE(listener->port, 0);

    // Large enough that the sends come back partial.
    const std::string request = std::string(8 << 20, 'r') + "\n";
    // Written by the peer thread and read here only after `join`, so it needs no lock.
    std::string seen;
    std::thread peer([&] {
        auto socket = plat::accept_connection(*listener);
        ASSERT_TRUE(socket) << socket.error();
        char buffer[65536];
        // The newline marks the end of the request. The client keeps its side open for the reply,
        // so waiting for the end of the stream would leave both sides stuck.
        while (seen.empty() || seen.back() != '\n') {
            auto n = plat::receive_some(*socket, buffer, sizeof buffer);
            ASSERT_TRUE(n && *n > 0);
            seen.append(buffer, *n);
        }
        ASSERT_TRUE(plat::send_all(*socket, "ok\r\n"));
    });

    auto client = plat::connect_loopback(listener->port, 500ms);
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(plat::set_receive_timeout(*client, 2000ms));
    EXPECT_TRUE(plat::send_all(*client, request));
    // The stream ends because the peer's socket is closed when its lambda returns.
    EXPECT_EQ(receive_to_end(*client), "ok\r\n");
    peer.join();
    EXPECT_EQ(seen.size(), request.size());
    EXPECT_EQ(seen, request);
}

TEST(Net, SocketsCloseWhenReplacedOrDropped) {
    auto listener = plat::listen_loopback(0);
    ASSERT_TRUE(listener) << listener.error();
    auto client = plat::connect_loopback(listener->port, 500ms);
    ASSERT_TRUE(client) << client.error();
    auto server = plat::accept_connection(*listener);
    ASSERT_TRUE(server) << server.error();
    ASSERT_TRUE(plat::set_receive_timeout(*client, 5000ms));

    // The handle moves over and `server` is left without one, so the descriptor has a single owner
    // to close it.
    plat::Socket moved = std::move(*server);
    EXPECT_FALSE(server->valid());
    moved = plat::Socket(); // closes the accepted end
    char byte = 0;
    // 0 is the end of the stream; a connection still open would give a time-out error after five
    // seconds instead.
    EXPECT_EQ(plat::receive_some(*client, &byte, 1), 0u);
}

} // namespace
