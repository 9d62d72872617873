/*
 * Runs a probe program as the child and checks what reached it and what came back: arguments, exit
 * code, streams, session and ignored signals. The probe takes a mode, a file, an exit code and
 * further arguments; tests that use no file pass "-" in its place. Start failures are recognised
 * by the " (os error " part of the text, because the wording before it depends on the system.
 */
#include "platform/console.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "testing/child.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace plat {
namespace {

using Args = std::vector<std::string>;

const Path probe = testkit::native_path(OT_PROCESS_PROBE_EXE);
// An ordinary runtime value, so both branches of each test compile on every platform.
const bool on_windows = program_suffix() == ".exe";

// Builds the text the probe writes in record mode. The length prefix keeps arguments apart
// whatever they contain: an empty one gives "0:" and "a b" gives "3:a b".
std::string recorded(const Args& args) {
    std::string text;
    for (const auto& arg : args) {
        text += std::to_string(arg.size()) + ":" + arg + "\n";
    }
    return text;
}

std::string file_text(const Path& path) {
    return read_file(path).value_or("<missing>");
}

// Polls until the child ends (a generous bound, not a timing claim).
std::optional<std::uint32_t> ended_within(Process& process, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto state = try_wait(process);
        // Stops on an error or an exit code. An error and a timeout both return nullopt, so
        // comparing with the expected code fails for either.
        if (!state || *state) {
            return state ? **state : std::optional<std::uint32_t>();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

TEST(RunAndWait, PassesArgumentsAndExitCodeUnchanged) {
    testkit::TempDir dir;
    // Empty, blank, quoted and backslash-ended arguments are the ones that splitting or requoting
    // a command line would change.
    const Args user = {"", " ", "a b", "say \"hi\"", "back\\", "\\\\\"", "tab\t", "é日本"};
    // 255 is the largest code here because a POSIX wait status keeps only the low 8 bits.
    std::vector<std::uint32_t> codes = {0, 3, 255};
    if (on_windows) {
        codes.push_back(0xDEADBEEF); // a code that reads as negative
    }
    for (auto code : codes) {
        // One file per code, so a run that records nothing cannot pass on the text of an earlier
        // one.
        const auto file = dir / ("args-" + std::to_string(code));
        Args args = {"record", path_text(file), std::to_string(code)};
        args.insert(args.end(), user.begin(), user.end());
        auto result = run_and_wait(probe, args);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, code);
        EXPECT_EQ(file_text(file), recorded(user));
    }
}

TEST(RunAndWait, StartFailureIsTheSystemError) {
    testkit::TempDir dir;
    auto result = run_and_wait(dir / ("missing" + std::string(program_suffix())), {});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(" (os error "), std::string::npos) << result.error();
}

TEST(StartDetached, RunsOnItsOwnAndTryWaitSeesTheEnd) {
    testkit::TempDir dir;
    ignore_broken_pipe(); // ours alone: the child must get SIGPIPE's default back
    for (auto detach : {Detach::breakaway, Detach::plain}) {
        const auto file = dir / "report";
        // Removes the report of the previous pass, which could otherwise be taken for this
        // child's.
        std::filesystem::remove(file);
        auto process = start_detached(probe, {"report", path_text(file), "5"}, detach);
        ASSERT_TRUE(process) << process.error();
        EXPECT_NE(process->pid(), 0u);
        EXPECT_EQ(ended_within(*process, std::chrono::seconds(20)), 5u);
        // Once seen to end, the code stays known.
        auto again = try_wait(*process);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, 5u);
        if (on_windows) {
            continue; // the report is POSIX's
        }
        const std::string session = detach == Detach::breakaway ? "yes" : "no";
        const auto report = file_text(file);
        const auto at = report.find("SigIgn:");
        ASSERT_NE(at, std::string::npos) << report;
        // The part before SigIgn is compared whole, so a change to the probe's report lines must
        // be repeated here.
        EXPECT_EQ(report.substr(0, at),
                  "0=/dev/null\n1=/dev/null\n2=/dev/null\nextra=0\nown-session=" + session + "\n");
        // Skips the 7 characters of "SigIgn:" and reads the mask as hexadecimal. Signal N is bit N
        // - 1, so SIGPIPE, 13, is bit 12, or 0x1000.
        const auto ignored = std::stoull(report.substr(at + 7), nullptr, 16);
        EXPECT_EQ(ignored & (1ull << (13 - 1)), 0u) << "SIGPIPE ignored in the child";
    }
}

TEST(StartDetached, TryWaitWhileRunning) {
    testkit::TempDir dir;
    auto process = start_detached(probe, {"sleep", "-", "0", "1000"}, Detach::plain);
    ASSERT_TRUE(process) << process.error();
    // The child sleeps for 1000 milliseconds, so this immediate check is expected to find it
    // running.
    auto state = try_wait(*process);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, std::nullopt);
    EXPECT_EQ(ended_within(*process, std::chrono::seconds(20)), 0u);
}

TEST(StartDetached, StartFailureIsTheSystemError) {
    testkit::TempDir dir;
    auto process = start_detached(dir / "missing", {}, Detach::breakaway);
    // The failure must come from the start itself, not as an exit code seen later.
    ASSERT_FALSE(process);
    EXPECT_NE(process.error().find(" (os error "), std::string::npos) << process.error();
}

TEST(RunCaptured, SystemToolsAreNamedByTheirFullPathOnWindows) {
    auto reg = system_tool("reg");
    ASSERT_TRUE(reg) << reg.error();
    if (!on_windows) {
        EXPECT_EQ(*reg, Path("reg"));
        return;
    }
    EXPECT_TRUE(reg->is_absolute()) << path_text(*reg);
    EXPECT_EQ(reg->filename(), Path(L"reg.exe"));
    EXPECT_TRUE(plat::is_regular_file(*reg)) << path_text(*reg);
}

// POSIX finds a bare name on PATH; Windows runs exactly the path it is given.
TEST(RunCaptured, FindsTheToolAndCapturesBothStreams) {
    testkit::TempDir dir;
    // The copy has a name of its own, so finding it by bare name shows that PATH was searched.
    auto copy =
        testkit::copy_program(probe, dir.path(), "ot-probe-tool" + std::string(program_suffix()));
    ASSERT_TRUE(copy) << copy.error();
    const auto old_path = get_env("PATH").value_or("");
    // The search uses this process's PATH, so it is changed here, with the folder of the copy
    // placed first.
    set_env("PATH", path_text(dir.path()) + (on_windows ? ";" : ":") + old_path);
    // 40 times each: more than a pipe holds, on both streams.
    const std::string out(5000, 'o');
    const std::string err(5000, 'e');
    auto result = run_captured(on_windows ? *copy : Path("ot-probe-tool"),
                               {"print", "-", "7", out, err, "40"});
    auto missing =
        run_captured(on_windows ? dir / "ot-no-such-tool.exe" : Path("ot-no-such-tool"), {});
    // Restored before the first assertion on the results, because a failing ASSERT leaves the test
    // at once.
    set_env("PATH", old_path);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 7u);
    // 40 times 5000 gives 200000 bytes on each stream. The character checks show that neither
    // stream received bytes of the other.
    EXPECT_EQ(result->out.size(), 40 * out.size());
    EXPECT_EQ(result->out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(result->err.size(), 40 * err.size());
    EXPECT_EQ(result->err.find_first_not_of('e'), std::string::npos);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find(" (os error "), std::string::npos) << missing.error();
}

TEST(AllowSetForeground, AcceptsAnyProcess) {
    EXPECT_TRUE(allow_set_foreground(current_pid()));
}

} // namespace
} // namespace plat
