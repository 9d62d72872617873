/*
 * Cuts a byte stream into lines through a single buffer: fill() appends what the read function
 * yields, and take() looks for line feeds and hands out the text before them. Bytes before start_
 * have been handed out or skipped and are removed only now and then. next() and next_buffered()
 * share take() and differ only in whether it may call fill(). After an empty or failed read eof_
 * stays set, and the read function is not called again.
 */
#include "mcp/framing.hpp"

#include <algorithm>
#include <cstring>

namespace mcp {

// Reads start small, as most sessions send a few short lines, and grow to `chunk` while they
// come back full.
LineReader::LineReader(ReadFn read, std::size_t max_line, std::size_t chunk)
    : read_(std::move(read)), max_line_(max_line), chunk_(chunk),
      read_size_(std::min<std::size_t>(chunk, 1024)) {}

// Reads straight into the buffer's end: nothing is copied, and no chunk is cleared first.
bool LineReader::fill() {
    if (eof_)
        return false;
    const std::size_t held = buffer_.size();
    const std::size_t wanted = read_size_;
    std::size_t got = 0;
    buffer_.resize_and_overwrite(held + wanted, [&](char* data, std::size_t) {
        auto n = read_(data + held, wanted);
        got = n ? *n : 0;
        // The returned length cuts the buffer to what really arrived. The first `held` bytes are
        // the unread text and stay untouched.
        return held + got;
    });
    if (got == 0) {
        eof_ = true;
        return false;
    }
    if (got == wanted && read_size_ < chunk_)
        read_size_ = std::min(chunk_, read_size_ * 2);
    return true;
}

std::string strip_line(std::string line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.starts_with("\xEF\xBB\xBF"))
        line.erase(0, 3);
    return line;
}

std::optional<std::string> LineReader::next() {
    return take(true);
}

std::optional<std::string> LineReader::next_buffered() {
    return take(false);
}

std::optional<std::string> LineReader::take(bool may_read) {
    std::size_t searched = start_;
    // Can be local: a call that starts dropping a line does not return before that line's feed or
    // the end of input.
    bool dropping = false;
    for (;;) {
        auto lf = buffer_.find('\n', searched);
        if (lf != std::string::npos) {
            std::size_t length = lf - start_ + 1;
            std::string line;
            if (!dropping && length <= max_line_)
                line.assign(buffer_, start_, lf - start_);
            start_ = lf + 1;
            // Erasing shifts everything behind it, so handed-out text is let pile up to 1 MiB
            // instead of being erased after every line.
            if (start_ > (1u << 20)) {
                buffer_.erase(0, start_);
                start_ = 0;
            }
            searched = start_;
            if (dropping || length > max_line_) {
                dropping = false;
                continue;
            }
            line = strip_line(std::move(line));
            if (line.empty())
                continue;
            return line;
        }
        if (!may_read)
            return std::nullopt;
        // What is held has no line feed, so after the next read the search goes on at the new
        // bytes only.
        searched = buffer_.size();
        if (dropping || buffer_.size() - start_ > max_line_) {
            // Too long already: forget what was read of it and skip to its line feed.
            dropping = true;
            buffer_.clear();
            start_ = searched = 0;
        }
        if (start_ == buffer_.size()) {
            buffer_.clear();
            start_ = searched = 0;
        }
        if (!fill()) {
            // Input may end without a line feed; what remains is then the last line, unless it
            // belongs to a line being dropped.
            if (dropping || start_ >= buffer_.size())
                return std::nullopt;
            std::string line = strip_line(buffer_.substr(start_));
            buffer_.clear();
            start_ = 0;
            if (line.empty())
                return std::nullopt;
            return line;
        }
    }
}

} // namespace mcp
