/*
 * Checks the script language at two levels: single lines through `parse_step`, then a real file in
 * a temporary folder through repeated `take_step` calls. The second test depends on the order of
 * its calls, since a call may shorten the file that the next one reads.
 */
#include "testing/child.hpp"
#include "testing/standin/script.hpp"

#include <gtest/gtest.h>

namespace {

using standin::StepKind;

TEST(StandinScript, ParsesSteps) {
    struct Case {
        std::string_view line;
        StepKind kind;
        unsigned long number;
        std::string_view bytes;
    };
    // The `answer` row is escaped twice. The script text is `a\\b\x41\xff\n\q`, which decodes to
    // a, a backslash, b, A, the byte FF, a LF, and `\q` as written.
    const Case cases[] = {
        {"normal", StepKind::normal, 0, ""},
        {"  delay 2500 \r", StepKind::delay, 2500, ""},
        {"silent", StepKind::silent, 0, ""},
        {"close", StepKind::close, 0, ""},
        {"echo", StepKind::echo, 0, ""},
        {"exit 3", StepKind::exit, 3, ""},
        {"answer a\\\\b\\x41\\xff\\n\\q", StepKind::answer, 0, "a\\bA\xFF\n\\q"},
        {"raw ok\\nmore", StepKind::raw, 0, "ok\nmore"},
        {"denied", StepKind::answer, 0, "denied"},
        {"timeout", StepKind::answer, 0, "timeout"},
        {"too-large 2 MB", StepKind::answer, 0, "too-large 2 MB"},
        {"api-off", StepKind::answer, 0,
         R"({"error":"The automation API is off.","code":"api-off"})"},
        {R"(error dialog "x" open)", StepKind::answer, 0, R"({"error":"dialog \"x\" open"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto step = standin::parse_step(c.line);
        ASSERT_TRUE(step.has_value()) << step.error();
        EXPECT_EQ(step->kind, c.kind);
        EXPECT_EQ(step->number, c.number);
        EXPECT_EQ(step->bytes, c.bytes);
    }
    // In turn: a missing number, a number with a tail, and an unknown word.
    for (auto bad : {"delay", "delay 1s", "dance"})
        EXPECT_FALSE(standin::parse_step(bad).has_value()) << bad;
}

TEST(StandinScript, StepsAreUsedUpInOrderUntilAnAlwaysStep) {
    testkit::TempDir tmp;
    const auto file = tmp / "script";
    std::mutex lock;
    EXPECT_EQ(standin::take_step(file, lock).kind, StepKind::normal); // no file
    ASSERT_TRUE(
        plat::write_file(file, "# first two differ\nsilent\n\nclose\nalways denied\nnormal\n"));
    EXPECT_EQ(standin::take_step(file, lock).kind, StepKind::silent);
    EXPECT_EQ(standin::take_step(file, lock).kind, StepKind::close);
    // Repeated takes show that the `always` line stays in the file, so the `normal` below it is
    // never reached.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(standin::take_step(file, lock).bytes, "denied");
    ASSERT_TRUE(plat::write_file(file, "bogus\n"));
    EXPECT_EQ(standin::take_step(file, lock).bytes, "bad script step: unknown step `bogus`");
    // The bad step was used up, so the file is now empty and means `normal`.
    EXPECT_EQ(standin::take_step(file, lock).kind, StepKind::normal);
}

} // namespace
