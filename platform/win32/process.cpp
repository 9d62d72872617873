#include "platform/process.hpp"

#include "platform/error.hpp"
#include "platform/win32/wide.hpp"

#include <thread>
#include <utility>
#include <windows.h>

namespace plat {

namespace {

HANDLE as_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

// Owns a kernel handle.
struct Owned {
    HANDLE h = nullptr;
    Owned() = default;
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, so mapping it to null leaves one empty
    // state to test for. No system call happens here, and the last error still describes the
    // failed open.
    explicit Owned(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }
    void reset() {
        if (h != nullptr) {
            CloseHandle(h);
            h = nullptr;
        }
    }
};

HANDLE inheritable_nul() {
    // TRUE makes the handle inheritable, which a handle must be before it may appear in the list
    // that OnlyThese builds.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &sa, OPEN_EXISTING, 0, nullptr);
}

// A start-up record that hands the child exactly `handles` and no other inheritable handle.
class OnlyThese {
  public:
    explicit OnlyThese(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        // Expected to fail: with no buffer, the call only reports the size needed for one
        // attribute.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            error_ = last_error_text();
            return;
        }
        // Set only after initialisation has succeeded, so the destructor never deletes a raw
        // buffer. If the update below fails, the list is still deleted.
        list_ = list;
        // The list keeps a pointer to the array inside handles_, not a copy, so that vector must
        // stay alive and unchanged until the list is deleted. A copied object would refer to the
        // original's memory, hence the deleted copy operations.
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            error_ = last_error_text();
        }
    }
    OnlyThese(const OnlyThese&) = delete;
    OnlyThese& operator=(const OnlyThese&) = delete;
    ~OnlyThese() {
        if (list_ != nullptr) {
            DeleteProcThreadAttributeList(list_);
        }
    }
    const std::string& error() const { return error_; }
    // The record points at this object's attribute list, so the object must outlive the
    // CreateProcessW call. `cb` holds the extended size, which goes with
    // EXTENDED_STARTUPINFO_PRESENT in the creation flags.
    STARTUPINFOEXW startup(HANDLE in, HANDLE out, HANDLE err) {
        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = in;
        si.StartupInfo.hStdOutput = out;
        si.StartupInfo.hStdError = err;
        si.lpAttributeList = list_;
        return si;
    }

  private:
    std::vector<HANDLE> handles_;
    std::vector<char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    std::string error_;
};

// Exact: every argument, and the program's path, reach the child as the UTF-16 we hold.
std::wstring command_line_for(const Path& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{win::narrow(program.native())};
    all.insert(all.end(), args.begin(), args.end());
    return win::widen(windows_command_line(all));
}

// Callers wait for the process to end first: for a running one the system reports 259
// (STILL_ACTIVE), which cannot be told from a real exit code.
std::expected<std::uint32_t, std::string> exit_code_of(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) {
        return std::unexpected(last_error_text());
    }
    return static_cast<std::uint32_t>(code);
}

std::string read_all(HANDLE pipe) {
    std::string bytes;
    char chunk[8192];
    DWORD n = 0;
    // Once the last write handle is closed and the pipe is empty, ReadFile fails with a broken
    // pipe; that is the normal way out of this loop.
    while (ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) && n > 0) {
        bytes.append(chunk, n);
    }
    return bytes;
}

} // namespace

Process::~Process() {
    // Both -1 and 0 stand for no handle. Closing the handle does not end the process itself.
    if (handle_ != -1 && handle_ != 0) {
        CloseHandle(as_handle(handle_));
        handle_ = -1;
    }
}

std::expected<Process, std::string>
start_detached(const Path& program, const std::vector<std::string>& args, Detach detach) {
    Owned nul(inheritable_nul());
    if (nul.h == nullptr) {
        return std::unexpected(last_error_text());
    }
    OnlyThese only({nul.h});
    if (!only.error().empty()) {
        return std::unexpected(only.error());
    }
    auto si = only.startup(nul.h, nul.h, nul.h);
    auto line = command_line_for(program, args);
    const DWORD flags =
        (detach == Detach::breakaway ? 0x01000208 : 0x00000208) | EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &si.StartupInfo, &pi)) {
        return std::unexpected(last_error_text());
    }
    CloseHandle(pi.hThread);
    return Process(reinterpret_cast<std::intptr_t>(pi.hProcess), pi.dwProcessId);
}

std::expected<std::optional<std::uint32_t>, std::string> try_wait(Process& process) {
    // An end seen by an earlier call is answered from the stored code, without asking the system
    // again.
    if (process.ended()) {
        return process.ended();
    }
    // A zero time-out makes this a poll. An empty optional means still running, which differs from
    // the error of a failed wait.
    switch (WaitForSingleObject(as_handle(process.handle()), 0)) {
    case WAIT_TIMEOUT:
        return std::optional<std::uint32_t>();
    case WAIT_OBJECT_0: {
        auto code = exit_code_of(as_handle(process.handle()));
        if (!code) {
            return std::unexpected(code.error());
        }
        process.set_ended(*code);
        return process.ended();
    }
    default:
        return std::unexpected(last_error_text());
    }
}

std::expected<std::uint32_t, std::string> run_and_wait(const Path& program,
                                                       const std::vector<std::string>& args) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    auto line = command_line_for(program, args);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi)) {
        return std::unexpected(last_error_text());
    }
    CloseHandle(pi.hThread);
    Owned child(pi.hProcess);
    if (WaitForSingleObject(child.h, INFINITE) == WAIT_FAILED) {
        return std::unexpected(last_error_text());
    }
    return exit_code_of(child.h);
}

std::expected<Path, std::string> system_tool(std::string_view name) {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (n == 0) {
            return std::unexpected(last_error_text());
        }
        if (n < folder.size()) {
            folder.resize(n);
            return Path(folder) / win::widen(std::string(name) + ".exe");
        }
        folder.resize(n); // n counts the terminating null here
    }
}

std::expected<Captured, std::string> run_captured(const Path& program,
                                                  const std::vector<std::string>& args) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Owned out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read.h, &out_write.h, &sa, 0) ||
        !CreatePipe(&err_read.h, &err_write.h, &sa, 0)) {
        return std::unexpected(last_error_text());
    }
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    Owned nul(inheritable_nul());
    if (nul.h == nullptr) {
        return std::unexpected(last_error_text());
    }
    PROCESS_INFORMATION pi{};
    {
        OnlyThese only({nul.h, out_write.h, err_write.h});
        if (!only.error().empty()) {
            return std::unexpected(only.error());
        }
        auto si = only.startup(nul.h, out_write.h, err_write.h);
        auto line = command_line_for(program, args);
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                            EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi)) {
            return std::unexpected(last_error_text());
        }
    }
    CloseHandle(pi.hThread);
    Owned child(pi.hProcess);
    // Our copies of the write ends must go, or the reads below never see the end.
    out_write.reset();
    err_write.reset();
    nul.reset();
    Captured captured;
    std::thread err_reader([&] { captured.err = read_all(err_read.h); });
    captured.out = read_all(out_read.h);
    err_reader.join();
    if (WaitForSingleObject(child.h, INFINITE) == WAIT_FAILED) {
        return std::unexpected(last_error_text());
    }
    auto code = exit_code_of(child.h);
    if (!code) {
        return std::unexpected(code.error());
    }
    captured.exit_code = *code;
    return captured;
}

bool allow_set_foreground(unsigned long pid) {
    // Windows grants this only when the calling process may set the foreground window itself;
    // otherwise the result is false.
    return AllowSetForegroundWindow(static_cast<DWORD>(pid)) != 0;
}

} // namespace plat
