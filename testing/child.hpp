#pragma once
// Running a program under test as a child process: once with all its input at hand
// (`run_child`), or interactively (`Child`), plus temporary folders to put programs in.
// For tests only: failures to set a child up are reported as texts, never thrown.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

using Path = std::filesystem::path;
using std::chrono::milliseconds;

struct ChildSpec {
    Path program;
    std::vector<std::string> args; // after the program name
    // Set (a value) or unset (none) on top of the test's own environment.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<Path> cwd;
    // When set, standard error goes to this file (created or truncated) instead of a pipe.
    std::optional<Path> stderr_file;
};

struct ChildResult {
    // The exit code (the full 32 bits where the system keeps them; 128 + N for a POSIX
    // child ended by signal N); -1 when it timed out and was killed.
    std::int64_t exit_code = -1;
    std::string out;
    std::string err; // empty when standard error went to a file
    bool timed_out = false;
};

// Runs the program, writes `stdin_bytes` then closes its standard input, gathers its output
// and waits at most `timeout` for it to end (then kills it). Output still buffered in the pipes
// after the child has ended is read with a short grace: a grandchild holding a pipe open does
// not delay the result.
std::expected<ChildResult, std::string> run_child(const ChildSpec& spec,
                                                  std::string_view stdin_bytes = {},
                                                  milliseconds timeout = milliseconds(30000));

// A started program with pipes on its standard streams. Destroying it kills a child that still
// runs and waits for it.
class Child {
  public:
    static std::expected<Child, std::string> start(const ChildSpec& spec);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();

    unsigned long pid() const;

    // Writes every byte (false when the child's input is closed).
    bool write_stdin(std::string_view bytes);
    void close_stdin();

    // What standard output has delivered, waiting up to `timeout` for at least one byte;
    // empty on time-out or at the end of output.
    std::string read_stdout_some(milliseconds timeout);
    // The next line of standard output without its LF; none on time-out or at the end of
    // output (a last line without LF is returned at the end).
    std::optional<std::string> read_line(milliseconds timeout);
    // Standard error gathered so far (taken: a later call gives only what came after).
    std::string take_stderr();
    // Standard output gathered so far (taken).
    std::string take_stdout();
    // Once the child has ended: reads what its pipes still hold, stopping at their end or once
    // `grace` passes without new bytes (a grandchild may hold them open).
    void drain(milliseconds grace);

    // The exit code once the child has ended within `timeout`; none while it still runs.
    // Keeps draining the child's output meanwhile.
    std::optional<std::int64_t> wait(milliseconds timeout);
    // Ends the child at once (no-op once it has ended) and reaps it.
    void kill();
    // Asks the child to stop the way a console user would (POSIX: SIGINT to it alone); false
    // where a test cannot send that.
    bool interrupt();

    struct Impl;

  private:
    explicit Child(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A fresh, uniquely named folder under the system's temporary folder, removed (with everything
// in it) on destruction.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const Path& path() const { return path_; }
    Path operator/(const Path& name) const { return path_ / name; }

  private:
    Path path_;
};

// Copies a built program into `to_dir` (under `name` when given, else its own file name),
// executable; returns the copy's path.
std::expected<Path, std::string> copy_program(const Path& from, const Path& to_dir,
                                              std::optional<std::string> name = std::nullopt);

// `path` as the program under test must see it: unchanged on POSIX; on Windows, an absolute
// Linux path such as a build path handed in by CMake ("/work/x") becomes "Z:\work\x".
Path native_path(const Path& path);

// Waits up to `timeout` until `path` exists.
bool wait_for_file(const Path& path, milliseconds timeout);

} // namespace testkit
