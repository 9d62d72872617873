#pragma once
// Child processes: the application started detached, a program run and waited for with the
// console inherited (launcher), and a tool run with its output captured (reg).

#include "platform/fs.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// An owned handle to a started child; closing it neither waits for nor stops the child.
class Process {
  public:
    Process() = default;
    Process(std::intptr_t handle, unsigned long pid) : handle_(handle), pid_(pid) {}
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    unsigned long pid() const { return pid_; }
    std::intptr_t handle() const { return handle_; }
    // The exit code once the child has been seen to end (try_wait records it).
    std::optional<std::uint32_t> ended() const { return ended_; }
    void set_ended(std::uint32_t code) { ended_ = code; }

  private:
    std::intptr_t handle_ = -1;
    unsigned long pid_ = 0;
    std::optional<std::uint32_t> ended_;
};

// How a detached start asks to leave the parent: the first attempt breaks away from the job
// (Windows 0x01000208; POSIX a new session), the fallback does not (0x00000208; POSIX none).
enum class Detach { breakaway, plain };

// Starts `program` with `args`, stdio on the null device, no other handle inherited, the
// environment and working folder inherited. Errors are the system error text.
std::expected<Process, std::string>
start_detached(const Path& program, const std::vector<std::string>& args, Detach detach);

// Without waiting: the exit code once the child has ended, none while it runs.
std::expected<std::optional<std::uint32_t>, std::string> try_wait(Process& process);

// Starts `program` with `args`, inheriting stdio and the console, and waits without limit.
// Returns the exit code (on POSIX a child ended by signal N gives 128 + N).
std::expected<std::uint32_t, std::string> run_and_wait(const Path& program,
                                                       const std::vector<std::string>& args);

struct Captured {
    std::uint32_t exit_code = 0;
    std::string out;
    std::string err;
};

// The system's own tool `name`. Windows: `<system folder>\<name>.exe` by its full path, so that
// a program of that name in our folder or the current one is never run in its place. POSIX:
// the bare name, found on PATH when run. Errors are the system error text.
std::expected<Path, std::string> system_tool(std::string_view name);

// Runs `program` with stdin on the null device and stdout and stderr captured; waits for it.
// A bare name is looked up on PATH (POSIX only; Windows runs exactly the path given).
std::expected<Captured, std::string> run_captured(const Path& program,
                                                  const std::vector<std::string>& args);

// Lets `pid` bring a window to the front; does nothing where there is no such notion.
bool allow_set_foreground(unsigned long pid);

// The Windows command line for `args` (program first): each argument quoted so that the
// Windows splitting rules give back exactly the texts given. Pure; used on every platform.
std::string windows_command_line(const std::vector<std::string>& args);
// The Windows splitting rules (CommandLineToArgvW with the program-name rule for the first).
std::vector<std::string> split_windows_command_line(std::string_view line);

} // namespace plat
