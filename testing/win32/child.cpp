#include "testing/child.hpp"

#include "platform/fs.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <thread>
#include <utility>
#include <windows.h>

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

std::string sys_text(const std::string& what) {
    auto code = GetLastError();
    return what + ": os error " + std::to_string(code);
}

// Part of a millisecond is cut to 0, which callers take as time being up after one last look.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Clears the handle, so closing twice does no harm; elsewhere in this code null means the stream
// is closed.
void close_handle(HANDLE& h) {
    if (h != nullptr) {
        CloseHandle(h);
        h = nullptr;
    }
}

std::wstring upper(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return text;
}

// The test's environment with the requested changes (names compared without case, as Windows
// does), as a block of NUL-ended entries.
std::wstring environment_block(const ChildSpec& spec) {
    // Pairs of upper-case name and full "NAME=value" entry. An empty entry means removal; a
    // variable set to an empty value still has its "NAME=" and is kept.
    std::vector<std::pair<std::wstring, std::wstring>> changes;
    for (const auto& [name, value] : spec.env) {
        changes.emplace_back(upper(plat::path_from_utf8(name).native()),
                             value ? plat::path_from_utf8(name + "=" + *value).native() : L"");
    }
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != 0; entry += wcslen(entry) + 1) {
        std::wstring text(entry);
        // Starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose names begin with
        // an equals sign.
        auto eq = text.find(L'=', 1);
        auto name = upper(text.substr(0, eq));
        bool changed = std::any_of(changes.begin(), changes.end(),
                                   [&](const auto& change) { return change.first == name; });
        if (!changed) {
            block += text;
            block += L'\0';
        }
    }
    FreeEnvironmentStringsW(strings);
    for (const auto& change : changes) {
        if (!change.second.empty()) {
            block += change.second;
            block += L'\0';
        }
    }
    // An empty entry marks the end of the block.
    block += L'\0';
    return block;
}

} // namespace

// Held through a pointer, so a Child can move although a mutex cannot. `code` is empty until the
// exit has been seen.
struct Child::Impl {
    HANDLE process = nullptr;
    unsigned long pid = 0;
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
    std::mutex in_mutex;
    std::string out_buf;
    std::string err_buf;
    std::optional<std::int64_t> code;

    ~Impl() {
        // `process` is null when start failed before launching; then only pipe ends are left to
        // close.
        if (process != nullptr && !code) {
            stop();
        }
        close_in();
        close_handle(out);
        close_handle(err);
        close_handle(process);
    }

    void close_in() {
        // Waits for a write in progress, so the handle is not closed under it.
        std::lock_guard lock(in_mutex);
        close_handle(in);
    }

    // Anonymous pipes cannot be waited on: look at them every few milliseconds instead.
    bool pump(int wait_ms) {
        // True means that bytes came or a pipe ended, false that nothing happened for wait_ms.
        // With 0 it looks once.
        const auto deadline = Clock::now() + milliseconds(wait_ms);
        for (;;) {
            bool progress = false;
            // Serves both pipes in each round; a child blocked on a full stderr pipe would
            // otherwise stop sending stdout.
            for (auto* pair : {&out, &err}) {
                HANDLE& h = *pair;
                if (h == nullptr) {
                    continue;
                }
                std::string& buf = pair == &out ? out_buf : err_buf;
                DWORD available = 0;
                // Peeking fails once the writers are gone and the pipe is empty, which is how the
                // end of the output is noticed.
                if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
                    close_handle(h);
                    progress = true;
                } else if (available > 0) {
                    // Asks for no more than is there, so ReadFile does not block.
                    std::string chunk(available, '\0');
                    DWORD n = 0;
                    if (ReadFile(h, chunk.data(), available, &n, nullptr)) {
                        buf.append(chunk.data(), n);
                    } else {
                        close_handle(h);
                    }
                    progress = true;
                }
            }
            if (progress) {
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            Sleep(2);
        }
    }

    bool reap(DWORD wait) {
        if (WaitForSingleObject(process, wait) != WAIT_OBJECT_0) {
            return false;
        }
        DWORD exit_code = 0;
        GetExitCodeProcess(process, &exit_code);
        // Widened from an unsigned 32-bit value, so a child that exits with -1 is reported as
        // 4294967295.
        code = static_cast<std::int64_t>(exit_code);
        return true;
    }

    void stop() {
        TerminateProcess(process, 1);
        // TerminateProcess returns before the process is gone; waiting here makes sure `code` is
        // set afterwards.
        reap(INFINITE);
    }
};

std::expected<Child, std::string> Child::start(const ChildSpec& spec) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    auto impl = std::make_unique<Impl>();
    HANDLE child_in = nullptr, child_out = nullptr, child_err = nullptr;
    auto close_child_ends = [&] {
        close_handle(child_in);
        close_handle(child_out);
        close_handle(child_err);
    };
    if (!CreatePipe(&child_in, &impl->in, &sa, 0) || !CreatePipe(&impl->out, &child_out, &sa, 0)) {
        close_child_ends();
        return std::unexpected(sys_text("pipe"));
    }
    if (spec.stderr_file) {
        child_err = CreateFileW(spec.stderr_file->c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (child_err == INVALID_HANDLE_VALUE) {
            child_err = nullptr;
            close_child_ends();
            return std::unexpected(sys_text("standard error file"));
        }
    } else if (!CreatePipe(&impl->err, &child_err, &sa, 0)) {
        close_child_ends();
        return std::unexpected(sys_text("pipe"));
    }
    for (HANDLE own : {impl->in, impl->out, impl->err}) {
        if (own != nullptr) {
            SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
        }
    }

    // Only this child's ends, so children started side by side never hold each other's pipes.
    HANDLE handles[3] = {child_in, child_out, child_err};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> buffer(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
    InitializeProcThreadAttributeList(list, 1, 0, &size);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles,
                              nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child_in;
    si.StartupInfo.hStdOutput = child_out;
    si.StartupInfo.hStdError = child_err;
    si.lpAttributeList = list;

    std::vector<std::string> all{plat::path_text(spec.program)};
    all.insert(all.end(), spec.args.begin(), spec.args.end());
    auto line = plat::path_from_utf8(plat::windows_command_line(all)).native();
    auto env = environment_block(spec);
    std::wstring cwd = spec.cwd ? spec.cwd->native() : L"";
    PROCESS_INFORMATION pi{};
    // Wine under heavy load now and then refuses a start with an internal error, the program
    // never run: such a start is tried once more.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
        started =
            CreateProcessW(spec.program.c_str(), line.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(),
                           spec.cwd ? cwd.c_str() : nullptr, &si.StartupInfo, &pi);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR)
            break;
    }
    auto error = started ? std::string() : sys_text("starting " + plat::path_text(spec.program));
    DeleteProcThreadAttributeList(list);
    close_child_ends();
    if (!started) {
        return std::unexpected(error);
    }
    CloseHandle(pi.hThread);
    impl->process = pi.hProcess;
    impl->pid = pi.dwProcessId;
    return Child(std::move(impl));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

unsigned long Child::pid() const {
    return impl_->pid;
}

// Blocks while the pipe is full. False means stdin is closed or the write failed; part of the
// bytes may already have been sent.
bool Child::write_stdin(std::string_view bytes) {
    std::lock_guard lock(impl_->in_mutex);
    while (!bytes.empty()) {
        if (impl_->in == nullptr) {
            return false;
        }
        DWORD n = 0;
        auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
        if (!WriteFile(impl_->in, bytes.data(), chunk, &n, nullptr)) {
            return false;
        }
        bytes.remove_prefix(n);
    }
    return true;
}

void Child::close_stdin() {
    impl_->close_in();
}

std::string Child::read_stdout_some(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (impl_->out_buf.empty() && impl_->out != nullptr) {
        int left = remaining_ms(deadline);
        // May return because of stderr alone, hence the loop. An empty result means time ran out
        // or stdout ended.
        impl_->pump(left);
        if (left == 0) {
            break;
        }
    }
    return take_stdout();
}

std::optional<std::string> Child::read_line(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto& buf = impl_->out_buf;
        // With "ab\ncd" buffered this returns "ab" and keeps "cd". A \r before the LF stays in the
        // line.
        if (auto lf = buf.find('\n'); lf != std::string::npos) {
            std::string line = buf.substr(0, lf);
            buf.erase(0, lf + 1);
            return line;
        }
        if (impl_->out == nullptr) {
            if (buf.empty()) {
                return std::nullopt;
            }
            // The stream has ended, so the rest counts as a last line without LF.
            return take_stdout();
        }
        int left = remaining_ms(deadline);
        impl_->pump(left);
        // Looks again, since the final pump may have completed a line. On a timeout the partial
        // line stays buffered for the next call.
        if (left == 0 && impl_->out_buf.find('\n') == std::string::npos) {
            return std::nullopt;
        }
    }
}

std::string Child::take_stderr() {
    // Gives only what earlier pumps gathered; the pipe itself is not read here.
    return std::exchange(impl_->err_buf, {});
}
std::string Child::take_stdout() {
    return std::exchange(impl_->out_buf, {});
}

std::optional<std::int64_t> Child::wait(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (impl_->code || impl_->reap(0)) {
            return impl_->code;
        }
        int left = remaining_ms(deadline);
        if (left == 0) {
            return std::nullopt;
        }
        // Keeps emptying the pipes, because a child stuck on a full one would not exit. Short
        // turns of at most 10 ms notice the exit soon.
        impl_->pump(left < 10 ? left : 10);
    }
}

void Child::drain(milliseconds grace) {
    // The grace time starts anew with each piece of output. It also bounds the wait when a process
    // started by the child still holds the pipes.
    while ((impl_->out != nullptr || impl_->err != nullptr) &&
           impl_->pump(static_cast<int>(grace.count()))) {
    }
}

void Child::kill() {
    if (!impl_->code) {
        impl_->stop();
    }
}

// A console event cannot be sent from here: wine has no console for the test.
bool Child::interrupt() {
    return false;
}

Path native_path(const Path& path) {
    auto text = path.wstring();
    // Wine shows the Unix root as drive Z:, so /tmp/x becomes Z:\tmp\x. Other paths are returned
    // unchanged.
    if (text.empty() || text[0] != L'/') {
        return path;
    }
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return Path(L"Z:" + text);
}

} // namespace testkit
