/*
 * Checks that the four signals no longer end this process, and that a child started afterwards
 * does not ignore them, judged by the report it writes.
 */
#include "platform/console.hpp"
#include "platform/error.hpp"
#include "platform/process.hpp"
#include "testing/child.hpp"

#include <csignal>
#include <gtest/gtest.h>

namespace plat {
namespace {

const Path probe = OT_PROCESS_PROBE_EXE;

std::string file_text(const Path& path) {
    return read_file(path).value_or("<missing>");
}

TEST(SwallowConsoleEvents, SignalsAreCaughtAndChildrenGetDefaults) {
    swallow_console_events();
    swallow_console_events(); // once per process; a second call changes nothing
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        std::raise(sig); // would end the test program if not caught
    }
    testkit::TempDir dir;
    auto code = run_and_wait(probe, {"report", path_text(dir / "report"), "0"});
    ASSERT_TRUE(code) << code.error();
    const auto report = file_text(dir / "report");
    const auto at = report.find("SigIgn:");
    ASSERT_NE(at, std::string::npos) << report;
    // The 7 skips "SigIgn:". The mask is hexadecimal with signal n at bit n - 1, so SIGINT, which
    // is 2, is tested with 0x2.
    const auto ignored = std::stoull(report.substr(at + 7), nullptr, 16);
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        EXPECT_EQ(ignored & (1ull << (sig - 1)), 0u) << "signal " << sig << " ignored in child";
    }
}

} // namespace
} // namespace plat
