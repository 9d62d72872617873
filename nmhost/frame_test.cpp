/*
 * Feeds `read_frame` from memory in small pieces and checks each outcome: a body, an oversized
 * frame, the end of input and an error. The position lives in `Input`, so calling `read_frame`
 * again on the same input reads the following frame. Writing is checked through sinks that record
 * or fail.
 */
#include "nmhost/frame.hpp"

#include <gtest/gtest.h>

namespace nmhost {
namespace {

// Built separately from `write_frame`, so that an error there can't cancel out here; 11 gives 0b
// 00 00 00.
std::string le32(std::uint32_t n) {
    std::string s;
    for (int shift = 0; shift < 32; shift += 8)
        s.push_back(static_cast<char>((n >> shift) & 0xff));
    return s;
}

// Hands out the input at most `chunk` bytes per read and records the largest request.
struct Input {
    std::string bytes;
    // Three is less than the four length bytes, so by default even the length takes more than one
    // read.
    std::size_t chunk = 3;
    std::size_t pos = 0;
    std::size_t largest_request = 0;
    ByteSource source() {
        return [this](char* out, std::size_t size) -> std::expected<std::size_t, std::string> {
            largest_request = std::max(largest_request, size);
            // Once the input is used up this is 0, which is how a source reports its end.
            auto n = std::min({size, chunk, bytes.size() - pos});
            bytes.copy(out, n, pos);
            pos += n;
            return n;
        };
    }
};

TEST(ReadFrame, BodiesAndEnds) {
    struct Case {
        std::string input;
        std::string expect; // "body:<bytes>", "end", "error:<text>"
    };
    // An end inside the length is a plain end, while an end inside a promised body is an error,
    // even if none of its bytes arrived. A length of 0 is a valid, empty body.
    const Case cases[] = {
        {"", "end"},
        {"\x05\x00", "end"},
        {le32(0), "body:"},
        {le32(2) + "{}", "body:{}"},
        {le32(10) + "abc", "error:failed to fill whole buffer"},
        {le32(4), "error:failed to fill whole buffer"},
    };
    for (const auto& c : cases) {
        Input in{c.input};
        auto got = read_frame(in.source());
        std::string text;
        if (!got)
            text = "error:" + got.error();
        else if (auto* b = std::get_if<FrameBody>(&*got))
            text = "body:" + b->bytes;
        else if (std::holds_alternative<EndOfInput>(*got))
            text = "end";
        else
            text = "oversized";
        EXPECT_EQ(text, c.expect) << testing::PrintToString(c.input);
    }
}

TEST(ReadFrame, LimitIsReadAndOneMoreIsDrained) {
    Input at_limit{le32(max_frame_length) + std::string(max_frame_length, ' ')};
    at_limit.chunk = 1 << 20;
    auto body = read_frame(at_limit.source());
    ASSERT_TRUE(body && std::holds_alternative<FrameBody>(*body));
    EXPECT_EQ(std::get<FrameBody>(*body).bytes.size(), max_frame_length);

    // One byte over the limit, followed by a small valid frame that can be read only if exactly
    // 1048577 bytes are dropped.
    Input over{le32(max_frame_length + 1) + std::string(max_frame_length + 1, 'x') + le32(2) +
               "[]"};
    over.chunk = 1 << 20;
    auto big = read_frame(over.source());
    ASSERT_TRUE(big && std::holds_alternative<OversizedFrame>(*big));
    EXPECT_EQ(std::get<OversizedFrame>(*big).length, max_frame_length + 1);
    // The drain takes 128 reads of 8192 bytes and one of a single byte; a larger request would
    // mean a bigger buffer was used.
    EXPECT_LE(over.largest_request, discard_buffer_size);
    auto next = read_frame(over.source());
    ASSERT_TRUE(next && std::holds_alternative<FrameBody>(*next));
    EXPECT_EQ(std::get<FrameBody>(*next).bytes, "[]");
}

TEST(ReadFrame, OversizedCutShortIsStillOversizedThenEnd) {
    // The length promises about 4 GB but three bytes follow. The result still reports the promised
    // length, and the next read finds the end.
    Input in{le32(0xffffffff) + "abc"};
    auto big = read_frame(in.source());
    ASSERT_TRUE(big && std::holds_alternative<OversizedFrame>(*big));
    EXPECT_EQ(std::get<OversizedFrame>(*big).length, 0xffffffffu);
    auto end = read_frame(in.source());
    ASSERT_TRUE(end && std::holds_alternative<EndOfInput>(*end));
}

TEST(ReadFrame, ReadErrorsPassThrough) {
    ByteSource failing = [](char*, std::size_t) -> std::expected<std::size_t, std::string> {
        return std::unexpected(std::string("Bad file descriptor (os error 9)"));
    };
    auto got = read_frame(failing);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Bad file descriptor (os error 9)");
}

TEST(WriteFrame, LengthThenBytesInOneWrite) {
    std::vector<std::string> writes;
    ByteSink sink = [&](std::string_view b) -> std::expected<void, std::string> {
        writes.emplace_back(b);
        return {};
    };
    ASSERT_TRUE(write_frame(sink, "{\"ok\":true}"));
    // A single write means the length and the body can't be separated by other output.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], le32(11) + "{\"ok\":true}");

    ByteSink broken = [](std::string_view) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Broken pipe (os error 32)"));
    };
    EXPECT_EQ(write_frame(broken, "{}").error(), "Broken pipe (os error 32)");
}

} // namespace
} // namespace nmhost
