#pragma once
// Native-messaging frames: a 4-byte little-endian length, then that many bytes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace nmhost {

inline constexpr std::uint32_t max_frame_length = 1048576;
inline constexpr std::size_t discard_buffer_size = 8192;

// Reads at most `size` bytes; 0 is the end of input; interrupted reads are retried inside.
using ByteSource = std::function<std::expected<std::size_t, std::string>(char*, std::size_t)>;
// Writes every byte and delivers it (no buffering left behind).
using ByteSink = std::function<std::expected<void, std::string>(std::string_view)>;

struct FrameBody {
    std::string bytes;
};
// A frame over the limit; its bytes were read and dropped (fewer when the input ended).
struct OversizedFrame {
    std::uint32_t length = 0;
};
// The input ended where a length was due.
struct EndOfInput {};

using FrameRead = std::variant<FrameBody, OversizedFrame, EndOfInput>;

// Errors are the system's text for the failed read, or "failed to fill whole buffer" when the
// input ends inside a body.
std::expected<FrameRead, std::string> read_frame(const ByteSource& source);

// Length and bytes in one write.
std::expected<void, std::string> write_frame(const ByteSink& sink, std::string_view bytes);

} // namespace nmhost
