#pragma once
// Input framing: one message per line.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace mcp {

// The longest line taken, counting its line feed.
inline constexpr std::size_t max_line_bytes = std::size_t{1} << 24;

// Reads bytes from `read` (0 = end of input) and cuts them into lines: the line feed, then one
// trailing carriage return, then a leading byte-order mark are removed; empty lines are
// skipped; a line longer than `max_line` bytes is dropped whole without being held.
class LineReader {
  public:
    using ReadFn = std::function<std::expected<std::size_t, std::string>(char*, std::size_t)>;
    explicit LineReader(ReadFn read, std::size_t max_line = max_line_bytes,
                        std::size_t chunk = 65536);

    // The next line; none at the end of input (a read error counts as the end).
    std::optional<std::string> next();
    // The next line when it has been read already; none when reading would be needed. Never
    // reads, so it may run anywhere while no next() is running.
    std::optional<std::string> next_buffered();

  private:
    std::optional<std::string> take(bool may_read);
    bool fill();
    ReadFn read_;
    std::size_t max_line_;
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t chunk_;     // the largest read
    std::size_t read_size_; // the next read's size
    bool eof_ = false;
};

// The line's text as a message: carriage return and byte-order mark removed.
std::string strip_line(std::string line);

} // namespace mcp
