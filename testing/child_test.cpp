/*
 * Starts a real probe program as a child process and checks what comes back from it. The arguments
 * act as small commands carried out in turn, so each test scripts the child's output, exit code
 * and delays on its command line. The one-call form, run_child, hands over everything at the end,
 * while a started Child is written to, read, waited for or killed step by step.
 */
#include "testing/child.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace std::string_literals;

namespace testkit {
namespace {

const Path probe = native_path(OT_CHILD_PROBE_EXE);

ChildSpec probe_spec(std::vector<std::string> args) {
    ChildSpec spec;
    spec.program = probe;
    spec.args = std::move(args);
    return spec;
}

std::string read_all(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RunChild, GathersOutputAndExitCode) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string out;
        std::string err;
        std::int64_t code;
    };
    const std::string big(1 << 20, 'x'); // more than any pipe holds, both ways
    // The `s` suffix keeps the text after the NUL, which a plain literal would lose. CR LF, 0x1a
    // and NUL must come through unchanged. The last row gives a megabyte of input to a child that
    // reads none of it, which must not count as an error.
    const Case cases[] = {
        {{"echo"}, "a\r\nb\x1a\0c"s, "a\r\nb\x1a\0c"s, "", 0},
        {{"echo"}, big, big, "", 0},
        {{"out", "o", "err", "e", "exit", "3"}, "", "o", "e", 3},
        {{"exit", "255"}, "", "", "", 255},
        {{"out", "no input read"}, big, "no input read", "", 0},
    };
    for (const auto& c : cases) {
        auto result = run_child(probe_spec(c.args), c.input);
        ASSERT_TRUE(result) << result.error();
        EXPECT_FALSE(result->timed_out);
        EXPECT_EQ(result->exit_code, c.code) << c.args[0];
        EXPECT_EQ(result->out, c.out) << c.args[0];
        EXPECT_EQ(result->err, c.err) << c.args[0];
    }
}

TEST(RunChild, EnvironmentAndWorkingFolder) {
    TempDir dir;
    auto spec = probe_spec({"env", "OT_PROBE_SET", "env", "PATH", "cwd"});
    // A value sets the variable and nullopt takes it away, so PATH must be reported as unset even
    // though the test itself may have one.
    spec.env = {{"OT_PROBE_SET", "value with blanks"}, {"PATH", std::nullopt}};
    spec.cwd = dir.path();
    auto result = run_child(spec);
    ASSERT_TRUE(result) << result.error();
    // The temporary folder may be reached through a symbolic link, so the resolved path is what
    // the child's answer is compared with.
    const auto cwd = std::filesystem::canonical(dir.path()).string();
    EXPECT_EQ(result->out, "value with blanks\n<unset>\n" + cwd + "\n");
}

TEST(RunChild, TimeOutKillsTheChild) {
    const auto before = std::chrono::steady_clock::now();
    auto result = run_child(probe_spec({"out", "started", "sleep", "20000"}), "",
                            std::chrono::milliseconds(2000));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->timed_out);
    EXPECT_EQ(result->out, "started");
    // The child would sleep for 20 seconds and the limit is 2, so ending within 15 shows that it
    // was killed and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(15));
}

TEST(RunChild, StandardErrorToAFile) {
    TempDir dir;
    auto spec = probe_spec({"err", "to the file", "out", "to the pipe"});
    spec.stderr_file = dir / "err.txt";
    auto result = run_child(spec);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->out, "to the pipe");
    EXPECT_EQ(result->err, "");
    EXPECT_EQ(read_all(dir / "err.txt"), "to the file");
}

TEST(RunChild, MissingProgramIsAnError) {
    TempDir dir;
    ChildSpec spec;
    spec.program = dir / "no-such-program";
    EXPECT_FALSE(run_child(spec));
}

TEST(Child, InteractiveLines) {
    auto child = Child::start(probe_spec({"lines", "err", "done", "exit", "4"}));
    ASSERT_TRUE(child) << child.error();
    EXPECT_NE(child->pid(), 0u);
    EXPECT_EQ(child->read_line(std::chrono::milliseconds(100)), std::nullopt);
    // The second line is cut in the middle: "tw" must stay with the child until "o" and the LF
    // complete it.
    ASSERT_TRUE(child->write_stdin("one\ntw"));
    EXPECT_EQ(child->read_line(std::chrono::seconds(10)), "got one");
    ASSERT_TRUE(child->write_stdin("o\n"));
    EXPECT_EQ(child->read_stdout_some(std::chrono::seconds(10)), "got two\n");
    child->close_stdin();
    EXPECT_EQ(child->wait(std::chrono::seconds(10)), 4);
    EXPECT_EQ(child->read_line(std::chrono::seconds(1)), std::nullopt);
    // The exit code can be known while output is still in the pipe, so the rest is gathered before
    // take_stderr.
    child->drain(std::chrono::milliseconds(200));
    EXPECT_EQ(child->take_stderr(), "done");
}

TEST(Child, KillEndsARunningChild) {
    auto child = Child::start(probe_spec({"sleep", "20000"}));
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait(std::chrono::milliseconds(50)), std::nullopt);
    child->kill();
    // A timeout of zero is enough because kill has already collected the exit status.
    EXPECT_TRUE(child->wait(std::chrono::milliseconds(0)));
}

TEST(TempDirAndCopy, CopiedProgramRunsAndFolderGoes) {
    // Declared outside the inner block so that the path outlives the TempDir whose removal is
    // checked.
    Path kept;
    {
        TempDir dir;
        kept = dir.path();
        auto copy = copy_program(probe, dir.path(), "copied" + probe.extension().string());
        ASSERT_TRUE(copy) << copy.error();
        EXPECT_EQ(copy->parent_path(), dir.path());
        ChildSpec spec;
        spec.program = *copy;
        spec.args = {"exit", "7"};
        auto result = run_child(spec);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->exit_code, 7);
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

} // namespace
} // namespace testkit
