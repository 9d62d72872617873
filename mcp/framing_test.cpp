/*
 * Tests LineReader with read functions that serve prepared bytes in chosen portions, so that line
 * ends, marks and limits fall at different places within the reads. lines_of collects all lines of
 * an input and, on request, asks next_buffered before each next, checking that the former never
 * reads. The last three tests write their own read functions to look at very long lines, failing
 * reads and the sizes asked for.
 */
#include "mcp/framing.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace mcp {
namespace {

// Reads `input` in pieces of `step` bytes; `buffered_first`: takes the lines already read
// before reading more.
std::vector<std::string> lines_of(const std::string& input, std::size_t max_line,
                                  std::size_t step = 7, bool buffered_first = false) {
    std::size_t at = 0;
    bool may_read = true;
    LineReader reader(
        [&](char* data, std::size_t size) -> std::expected<std::size_t, std::string> {
            // Fails the test if the reader asks for bytes while next_buffered is running.
            EXPECT_TRUE(may_read);
            // Once the input is used up the last term is 0, which the reader takes as the end of
            // input.
            std::size_t n = std::min({size, step, input.size() - at});
            std::memcpy(data, input.data() + at, n);
            at += n;
            return n;
        },
        max_line, 16);
    std::vector<std::string> lines;
    for (;;) {
        may_read = false;
        auto line = buffered_first ? reader.next_buffered() : std::nullopt;
        may_read = true;
        // Also the path without buffered_first, where `line` is always empty at this point.
        if (!line)
            line = reader.next();
        if (!line)
            return lines;
        lines.push_back(*line);
    }
}

TEST(LineReader, CutsLinesAndRemovesTheirEndsAndMark) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\r\n", {"a\r"}},
        {"\xEF\xBB\xBF{}\n", {"{}"}},
        {"\xEF\xBB\xBF\r\n\n\n x \n", {" x "}},
        {"\r\n\n", {}},
        {"", {}},
        {"\xEF\xBB\xBF\xEF\xBB\xBFz\n", {"\xEF\xBB\xBFz"}},
    };
    // The cases pin down how little is removed: one carriage return of two, one mark of two, and
    // no spaces. A line that is empty after this, such as a mark alone, is skipped.
    for (const auto& c : cases)
        EXPECT_EQ(lines_of(c.input, 1000), c.lines) << c.input;
}

TEST(LineReader, DropsLinesOverTheLimitWholeAndGoesOn) {
    // The limit counts the line feed: 10 bytes + LF is over a limit of 10, 9 + LF is not.
    std::string ten(10, 'x'), nine(9, 'y');
    EXPECT_EQ(lines_of(ten + "\nok\n", 10), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(lines_of(nine + "\nok\n", 10), (std::vector<std::string>{nine, "ok"}));
    EXPECT_EQ(lines_of(std::string(100, 'z') + "\n" + nine + "\n", 10),
              (std::vector<std::string>{nine}));
    // Without a line feed the long line runs to the end of input, and its rest must not come out
    // as a last line.
    EXPECT_EQ(lines_of(std::string(100, 'z'), 10), (std::vector<std::string>{}));
    // Read byte by byte, so the dropped line's end and the next line's mark each arrive in pieces.
    EXPECT_EQ(lines_of(std::string(100, 'z') + "\r\n\xEF\xBB\xBFq\n", 10, 1),
              (std::vector<std::string>{"q"}));
}

TEST(LineReader, LinesAlreadyReadComeTheSameWithoutReading) {
    const std::string ten(10, 'x');
    for (const std::string& input : std::vector<std::string>{
             "a\nb\n", "a\r\n\n\nb\nc", "\xEF\xBB\xBF{}\n" + ten + "\nok\n\r\n",
             ten + ten + "\nq\n" + ten + "\n"}) {
        // A step of 1 leaves next_buffered little to find, while larger ones bring several lines
        // at once. Reads are at most 16 bytes here, the chunk lines_of sets, so a step of 64 means
        // full reads.
        for (std::size_t step : {1, 7, 64})
            EXPECT_EQ(lines_of(input, 10, step, true), lines_of(input, 10, step)) << input;
    }
}

TEST(LineReader, HugeLineIsNotHeld) {
    // 64 MiB of one line, fed in chunks, with a limit of 1 KiB: the buffer stays small.
    std::size_t fed = 0, total = std::size_t{64} << 20;
    bool newline_sent = false, tail_sent = false;
    LineReader reader(
        [&](char* data, std::size_t size) -> std::expected<std::size_t, std::string> {
            if (fed < total) {
                std::size_t n = std::min(size, total - fed);
                std::memset(data, 'a', n);
                fed += n;
                return n;
            }
            // The line feed comes in a read of its own, long after the limit was passed, so the
            // reader must still know that it is dropping. Only "next" may come out.
            if (!newline_sent) {
                newline_sent = true;
                data[0] = '\n';
                return 1;
            }
            if (!tail_sent) {
                tail_sent = true;
                std::memcpy(data, "next\n", 5);
                return 5;
            }
            return 0;
        },
        1024, 65536);
    EXPECT_EQ(reader.next(), "next");
    EXPECT_EQ(reader.next(), std::nullopt);
}

TEST(LineReader, ReadErrorEndsTheInput) {
    int calls = 0;
    LineReader reader([&](char* data, std::size_t) -> std::expected<std::size_t, std::string> {
        if (calls++ == 0) {
            std::memcpy(data, "a\nb", 3);
            return 3;
        }
        return std::unexpected(std::string("broken"));
    });
    // The first read brings "a\nb" and the second fails. The "b" already held still counts as a
    // last line, and the error itself is not reported.
    EXPECT_EQ(reader.next(), "a");
    EXPECT_EQ(reader.next(), "b");
    EXPECT_EQ(reader.next(), std::nullopt);
}

TEST(LineReader, ReadsGrowWhileTheyComeBackFull) {
    const std::string input = std::string(200000, 'x') + "\n";
    std::size_t at = 0;
    std::vector<std::size_t> asked;
    LineReader reader([&](char* data, std::size_t size) -> std::expected<std::size_t, std::string> {
        asked.push_back(size);
        std::size_t n = std::min(size, input.size() - at);
        std::memcpy(data, input.data() + at, n);
        at += n;
        return n;
    });
    EXPECT_EQ(reader.next()->size(), 200000u);
    EXPECT_FALSE(reader.next());
    // Six doubling reads bring 64512 bytes and two full ones make 195584. The ninth gets the
    // remaining 4417 of 200001 bytes, and that short read does not shrink the size. The tenth
    // comes from the second next() and finds the end.
    const std::vector<std::size_t> expected{1024,  2048,  4096,  8192,  16384,
                                            32768, 65536, 65536, 65536, 65536};
    EXPECT_EQ(asked, expected);
}

} // namespace
} // namespace mcp
