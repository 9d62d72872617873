/*
 * Cuts a stream of bytes into lines, one per call. next() looks for a line feed in buffer_ from
 * start_ on, and when there is none it calls fill(), which appends one more chunk. start_ marks
 * the first byte not yet handed out, so several lines that came in one read are served without
 * reading again.
 */
#include "mcp/framing.hpp"

#include <cstring>

namespace mcp {

LineReader::LineReader(ReadFn read, std::size_t max_line, std::size_t chunk)
    : read_(std::move(read)), max_line_(max_line), chunk_(chunk, '\0') {}

bool LineReader::fill() {
    if (eof_)
        return false;
    auto got = read_(chunk_.data(), chunk_.size());
    if (!got || *got == 0) {
        eof_ = true;
        return false;
    }
    buffer_.append(chunk_.data(), *got);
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
    // Bytes from start_ up to here are known to hold no line feed, so a line that comes in many
    // chunks is not scanned again after each read.
    std::size_t searched = start_;
    bool dropping = false;
    for (;;) {
        auto lf = buffer_.find('\n', searched);
        if (lf != std::string::npos) {
            std::size_t length = lf - start_ + 1;
            std::string line;
            if (!dropping && length <= max_line_)
                line.assign(buffer_, start_, lf - start_);
            start_ = lf + 1;
            // Erasing shifts the remaining bytes to the front, so it waits until more than 1 MiB
            // is used up rather than running per line.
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
            // Input may end without a line feed: the rest counts as a last line, unless it belongs
            // to one being dropped.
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
