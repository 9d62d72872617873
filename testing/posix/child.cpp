/*
 * Starts child processes with posix_spawn and exchanges bytes with them through pipes.
 * Child::start builds the pipes and hands the parent's ends to an Impl, which owns them and the
 * process until it is destroyed. Output reaches the two buffers only through Impl::pump, which the
 * reading, waiting and draining methods call in loops against a deadline. The exit status is
 * collected once by Impl::reap, and a set `code` means that the pid must not be used any more.
 */
#include "testing/child.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

std::string sys_text(const std::string& what, int code) {
    return what + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")";
}

// Rounds down to whole milliseconds and never goes below zero: with 0.4 ms left the result is 0,
// which the callers take as expired.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// The parent's variables without those named in spec.env, followed by the ones that have a value
// there. A name with nullopt is left out by the first loop and not added by the second, so the
// child does not see it.
std::vector<std::string> child_environment(const ChildSpec& spec) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        if (!spec.env.contains(std::string(name))) {
            out.emplace_back(text);
        }
    }
    for (const auto& [name, value] : spec.env) {
        if (value) {
            out.push_back(name + "=" + *value);
        }
    }
    return out;
}

// Builds the null-terminated array that posix_spawn expects. The pointers lead into `texts`, which
// must stay alive and unchanged while the array is in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

struct Child::Impl {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
    std::mutex in_mutex; // the writer thread of run_child and kill may both close `in`
    std::string out_buf;
    std::string err_buf;
    // Empty until the child has been reaped. After that the system may give the pid to another
    // process, so signals and waitpid depend on this being empty.
    std::optional<std::int64_t> code;

    // A child still running is killed and collected, so it stays behind neither running nor as a
    // zombie. After a failed start pid is still -1 and only the descriptors are closed.
    ~Impl() {
        if (pid > 0 && !code) {
            stop();
        }
        close_in();
        close_fd(out);
        close_fd(err);
    }

    static void close_fd(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    void close_in() {
        std::lock_guard lock(in_mutex);
        close_fd(in);
    }

    // Reads whatever is ready within `wait_ms`; false when nothing happened (no bytes, no end).
    bool pump(int wait_ms) {
        pollfd fds[2];
        int count = 0;
        for (int fd : {out, err}) {
            if (fd >= 0) {
                fds[count++] = pollfd{fd, POLLIN, 0};
            }
        }
        if (count == 0) {
            // With both pipes closed there is nothing to poll. The short sleep keeps a caller such
            // as wait from spinning until the child exits.
            if (wait_ms > 0) {
                std::this_thread::sleep_for(milliseconds(wait_ms < 5 ? wait_ms : 5));
            }
            return false;
        }
        int ready = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
        if (ready <= 0) {
            return false;
        }
        bool got = false;
        for (int i = 0; i < count; ++i) {
            // A hang-up sets revents too, even without POLLIN, so the read below gets to see the
            // end of the stream.
            if (fds[i].revents == 0) {
                continue;
            }
            // References to the members, so that close_fd sets the member itself to -1 and later
            // calls leave that pipe out.
            int& fd = fds[i].fd == out ? out : err;
            std::string& buf = fds[i].fd == out ? out_buf : err_buf;
            char chunk[65536];
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            // One read for each ready pipe, at most 65536 bytes. Anything beyond that stays in the
            // pipe for the next call.
            if (n > 0) {
                buf.append(chunk, static_cast<std::size_t>(n));
                got = true;
            } else if (n == 0 || errno != EINTR) {
                // The end or a real error closes the pipe and counts as an event, so drain goes on
                // with the other one. An interrupted read leaves it open for another try.
                close_fd(fd);
                got = true;
            }
        }
        return got;
    }

    bool reap(int options) {
        int status = 0;
        pid_t done;
        do {
            done = ::waitpid(pid, &status, options);
        } while (done < 0 && errno == EINTR);
        // With WNOHANG waitpid gives 0 while the child is still running, so this is also the "not
        // yet" answer.
        if (done != pid) {
            return false;
        }
        // Death by a signal is told as a shell does it, 128 plus the signal number: SIGKILL is 9,
        // so a killed child gives 137.
        code = WIFEXITED(status) ? WEXITSTATUS(status)
                                 : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1);
        return true;
    }

    // SIGKILL cannot be caught or ignored, so the blocking reap that follows comes to an end. Call
    // it only while `code` is empty.
    void stop() {
        ::kill(pid, SIGKILL);
        reap(0);
    }
};

std::expected<Child, std::string> Child::start(const ChildSpec& spec) {
    // A write to a child that has gone must fail, not end the test; the child itself gets the
    // default dispositions back below.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });

    // The -1 values remain when standard error goes to a file, and pump then skips that stream.
    int in_pipe[2], out_pipe[2], err_pipe[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children started meanwhile. A stray copy of a
    // write end would hold the stream open after its real owner has gone.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        return std::unexpected(sys_text("pipe", errno));
    }
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        // Saved first, because close may change errno.
        int e = errno;
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return std::unexpected(sys_text("pipe", e));
    }
    int err_target = -1;
    if (spec.stderr_file) {
        err_target =
            ::open(spec.stderr_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else if (::pipe2(err_pipe, O_CLOEXEC) == 0) {
        err_target = err_pipe[1];
    }
    // From here on the parent's ends belong to `impl`, so an early return has to close only the
    // child's ends.
    auto impl = std::make_unique<Impl>();
    impl->in = in_pipe[1];
    impl->out = out_pipe[0];
    impl->err = err_pipe[0];
    if (err_target < 0) {
        int e = errno;
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        return std::unexpected(sys_text("standard error of the child", e));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order. The copies made at 0, 1 and 2 lack
    // close-on-exec, and only after them may everything from 3 up be closed.
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_target, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (spec.cwd) {
        posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, as SIGPIPE would after the call above. The signal
    // mask is inherited as well, hence the empty one.
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        sigaddset(&defaults, sig);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv_texts{spec.program.string()};
    argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
    auto env_texts = child_environment(spec);
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so `rc` goes into the
    // message.
    int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    // The parent must also let go of the child's ends: while it held the write end of a pipe,
    // reading would never meet the end of that stream.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_target);
    if (rc != 0) {
        return std::unexpected(sys_text("starting " + spec.program.string(), rc));
    }
    impl->pid = pid;
    return Child(std::move(impl));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the class, since unique_ptr needs the complete Impl to delete it.
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

unsigned long Child::pid() const {
    return static_cast<unsigned long>(impl_->pid);
}

// Loops because a pipe may take only part of the bytes. The lock is held throughout, so
// close_stdin cannot close the descriptor in the middle of a write. False means that the input is
// closed or the write failed, perhaps after some bytes went through.
bool Child::write_stdin(std::string_view bytes) {
    std::lock_guard lock(impl_->in_mutex);
    while (!bytes.empty()) {
        if (impl_->in < 0) {
            return false;
        }
        ssize_t n = ::write(impl_->in, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Child::close_stdin() {
    impl_->close_in();
}

// Returns as soon as there is anything, without regard to line ends. An empty result means either
// that the time ran out or that the stream ended. Even a timeout of zero polls once.
std::string Child::read_stdout_some(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (impl_->out_buf.empty() && impl_->out >= 0) {
        int left = remaining_ms(deadline);
        impl_->pump(left);
        if (left == 0) {
            break;
        }
    }
    return take_stdout();
}

// Gives one line without its LF and keeps what follows for the next call. On a timeout an
// unfinished line stays in the buffer: after "tw" a later "o" and LF give "two". Once the stream
// has ended, a last piece without LF is returned as a line.
std::optional<std::string> Child::read_line(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto& buf = impl_->out_buf;
        if (auto lf = buf.find('\n'); lf != std::string::npos) {
            std::string line = buf.substr(0, lf);
            buf.erase(0, lf + 1);
            return line;
        }
        if (impl_->out < 0) {
            if (buf.empty()) {
                return std::nullopt;
            }
            return take_stdout();
        }
        int left = remaining_ms(deadline);
        impl_->pump(left);
        // If the last pump brought an LF, the loop goes round once more to return that line
        // despite the expired time.
        if (left == 0 && impl_->out_buf.find('\n') == std::string::npos) {
            return std::nullopt;
        }
    }
}

// Hands over only what pump has gathered so far and leaves the buffer empty; it does not read the
// pipe itself.
std::string Child::take_stderr() {
    return std::exchange(impl_->err_buf, {});
}
std::string Child::take_stdout() {
    return std::exchange(impl_->out_buf, {});
}

std::optional<std::int64_t> Child::wait(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (impl_->code || impl_->reap(WNOHANG)) {
            return impl_->code;
        }
        int left = remaining_ms(deadline);
        if (left == 0) {
            return std::nullopt;
        }
        // Output is read while waiting, since a child blocked on a full pipe would never exit.
        // Slices of at most 10 ms keep the exit check frequent.
        impl_->pump(left < 10 ? left : 10);
    }
}

// `grace` limits each quiet spell and not the whole call: every arrival starts it anew, and it
// ends early when both pipes are closed.
void Child::drain(milliseconds grace) {
    while ((impl_->out >= 0 || impl_->err >= 0) && impl_->pump(static_cast<int>(grace.count()))) {
    }
}

void Child::kill() {
    if (!impl_->code) {
        impl_->stop();
    }
}

// Only asks the child to end. Its status still has to be collected with wait.
bool Child::interrupt() {
    return !impl_->code && ::kill(impl_->pid, SIGINT) == 0;
}

Path native_path(const Path& path) {
    return path;
}

} // namespace testkit
