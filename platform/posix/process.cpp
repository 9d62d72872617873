/*
 * Starts children with posix_spawn in three ways: detached on the null device, sharing this
 * process's stdio, or with output collected through pipes. The pid serves as the Process handle,
 * and the exit code is stored there once waitpid has reaped the child, because a child can be
 * reaped only once. Both waiting helpers convert the wait status in the same way.
 */
#include "platform/process.hpp"

#include "platform/error.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace plat {

namespace {

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // `flags` beyond resetting signals. The child starts with no signal blocked and SIGPIPE at
    // its default, whatever this process has chosen for itself.
    explicit SpawnSetup(short flags = 0) {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        // The mask and the default set are ignored by posix_spawn unless their flags are given
        // here.
        posix_spawnattr_setflags(&attr, flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The array borrows the characters of program and args, so both must outlive the spawn call. The
// program comes first as argv[0], and the null pointer marks the end.
std::vector<char*> argv_for(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

std::uint32_t exit_code_of(int status) {
    // A child ended by SIGKILL, signal 9, gives 137, the same value as a child that itself exits
    // with 137.
    if (WIFSIGNALED(status)) {
        return 128 + static_cast<std::uint32_t>(WTERMSIG(status));
    }
    return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

// Blocks until the child ends; the launcher's do-nothing signal handler may interrupt the wait.
std::expected<std::uint32_t, std::string> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(last_error_text());
        }
    }
    return exit_code_of(status);
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        // Marks the descriptor as closed, so a second call does nothing and cannot close a reused
        // number.
        fd = -1;
    }
}

} // namespace

// Never blocks: a child that has already ended is reaped, one that still runs stays a zombie
// once it ends, until this process exits.
Process::~Process() {
    // Skips empty and moved-from objects, and children already reaped, whose pid the system may
    // have given to another process.
    if (handle_ > 0 && !ended_) {
        int status = 0;
        ::waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
    }
}

std::expected<Process, std::string>
start_detached(const Path& program, const std::vector<std::string>& args, Detach detach) {
    SpawnSetup setup(detach == Detach::breakaway ? POSIX_SPAWN_SETSID : 0);
    for (int fd : {0, 1, 2}) {
        // File actions run in the order they are added. O_RDWR lets the same open serve for input
        // and output.
        posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", O_RDWR, 0);
    }
    // Nothing of ours (the browser's pipes above all) may stay open in the application.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    const std::string path = program.string();
    auto argv = argv_for(path, args);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        return std::unexpected(os_error_text(rc));
    }
    return Process(pid, static_cast<unsigned long>(pid));
}

std::expected<std::optional<std::uint32_t>, std::string> try_wait(Process& process) {
    // Once the child is reaped, another waitpid would fail, so the stored code answers repeated
    // calls.
    if (process.ended()) {
        return process.ended();
    }
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(static_cast<pid_t>(process.handle()), &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        return std::unexpected(last_error_text());
    }
    // Still running: success holding an empty optional, as distinct from an error.
    if (done == 0) {
        return std::optional<std::uint32_t>();
    }
    process.set_ended(exit_code_of(status));
    return process.ended();
}

std::expected<std::uint32_t, std::string> run_and_wait(const Path& program,
                                                       const std::vector<std::string>& args) {
    const std::string path = program.string();
    auto argv = argv_for(path, args);
    pid_t pid = 0;
    // Without actions or attributes the child keeps this process's stdio, session, signal mask and
    // ignored signals.
    int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        return std::unexpected(os_error_text(rc));
    }
    return wait_for(pid);
}

std::expected<Path, std::string> system_tool(std::string_view name) {
    // No lookup happens here, so a missing tool shows up as an error only when it is run.
    return Path(name);
}

std::expected<Captured, std::string> run_captured(const Path& program,
                                                  const std::vector<std::string>& args) {
    const std::string& name = program.native();
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps other children started meanwhile from holding a write end, which would delay
    // the end of the output.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return std::unexpected(last_error_text());
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        // The text is taken before the closes, which may change errno.
        auto error = last_error_text();
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return std::unexpected(error);
    }
    pid_t pid = 0;
    int rc;
    {
        SpawnSetup setup;
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        // dup2 must come before the close from 3 upwards, which removes the pipe ends it copies
        // from. The copies on 1 and 2 do not carry the close-on-exec flag.
        posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], 2);
        posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
        auto argv = argv_for(name, args);
        rc = ::posix_spawnp(&pid, name.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // Only the read ends remain here. If this process still held a write end, read would not
    // report the end and the loop below would not finish.
    int fds[2] = {out_pipe[0], err_pipe[0]};
    if (rc != 0) {
        close_fd(fds[0]);
        close_fd(fds[1]);
        return std::unexpected(os_error_text(rc));
    }

    // Both pipes at once, so that a tool filling one while we wait on the other cannot stall.
    Captured captured;
    std::string* sinks[2] = {&captured.out, &captured.err};
    std::string read_error;
    while (fds[0] >= 0 || fds[1] >= 0) {
        // poll skips negative descriptors and sets their revents to 0, so a finished stream can
        // stay in the array.
        pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            read_error = last_error_text();
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN, because a hang-up with no data left is
            // noticed by read returning 0.
            if (fds[i] < 0 || polled[i].revents == 0) {
                continue;
            }
            char chunk[8192];
            ssize_t n = ::read(fds[i], chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0) {
                close_fd(fds[i]);
            } else if (errno != EINTR) {
                read_error = last_error_text();
                close_fd(fds[i]);
            }
        }
    }
    close_fd(fds[0]);
    close_fd(fds[1]);
    // Waits only after the pipes are drained or closed, since a child blocked on a full pipe would
    // not end. It also runs after a read error, so the child is still reaped.
    auto code = wait_for(pid);
    if (!code) {
        return std::unexpected(code.error());
    }
    // A read error discards the partial output, even if the child exited normally.
    if (!read_error.empty()) {
        return std::unexpected(read_error);
    }
    captured.exit_code = *code;
    return captured;
}

bool allow_set_foreground(unsigned long) {
    return true;
}

} // namespace plat
