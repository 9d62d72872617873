/*
 * Reads and writes length-prefixed frames over callbacks, so the same code serves real streams and
 * tests. A source may return fewer bytes than asked for, so each part is read in a loop until it
 * is complete. After a body or a fully drained oversized frame, the source stands at the next
 * length.
 */
#include "nmhost/frame.hpp"

#include <array>

namespace nmhost {

std::expected<FrameRead, std::string> read_frame(const ByteSource& source) {
    unsigned char head[4];
    std::size_t got = 0;
    while (got < 4) {
        auto n = source(reinterpret_cast<char*>(head) + got, 4 - got);
        if (!n)
            return std::unexpected(n.error());
        // An end after one to three length bytes is treated like an end before the first.
        if (*n == 0)
            return EndOfInput{};
        got += *n;
    }
    // The lowest byte comes first: 0a 00 00 00 is 10. Widening each byte before the shift keeps
    // the top one out of signed arithmetic.
    std::uint32_t length = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 |
                           std::uint32_t(head[2]) << 16 | std::uint32_t(head[3]) << 24;

    // The body is drained through a small buffer instead of being allocated; without this its
    // bytes would be taken for the next length.
    if (length > max_frame_length) {
        std::array<char, discard_buffer_size> sink;
        std::size_t owed = length;
        while (owed > 0) {
            auto n = source(sink.data(), std::min(owed, sink.size()));
            if (!n)
                return std::unexpected(n.error());
            if (*n == 0)
                break;
            owed -= *n;
        }
        return OversizedFrame{length};
    }

    FrameBody body;
    body.bytes.resize(length);
    std::size_t filled = 0;
    while (filled < length) {
        auto n = source(body.bytes.data() + filled, length - filled);
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            return std::unexpected(std::string("failed to fill whole buffer"));
        filled += *n;
    }
    return body;
}

std::expected<void, std::string> write_frame(const ByteSink& sink, std::string_view bytes) {
    auto length = static_cast<std::uint32_t>(bytes.size());
    std::string frame;
    frame.reserve(4 + bytes.size());
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<char>((length >> shift) & 0xff));
    frame.append(bytes);
    return sink(frame);
}

} // namespace nmhost
