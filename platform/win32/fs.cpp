#include "platform/fs.hpp"

#include "platform/error.hpp"
#include "platform/win32/wide.hpp"

#include <algorithm>

// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

namespace plat {

namespace {

// Without these flags, others could not open, rename or delete a file while it is open here.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Lengths are 32-bit in ReadFile and WriteFile, so larger buffers go in pieces: 5 GiB takes at
// least five calls.
constexpr DWORD max_chunk = 1u << 30;

std::string last_text() {
    return last_error_text();
}

// Closes its handle when it goes out of scope. CreateFileW reports failure with
// INVALID_HANDLE_VALUE, not null, so that is the value tested. Copying is barred because two
// owners would close the same handle twice.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    bool valid() const { return h != INVALID_HANDLE_VALUE; }
};

HANDLE open(const Path& path, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(path.c_str(), access, share_all, nullptr, disposition, flags, nullptr);
}

// Opens whatever `path` names, links followed, for reading its attributes only.
HANDLE open_for_metadata(const Path& path) {
    // Access 0 is enough to query attributes, and CreateFileW opens a directory only with
    // FILE_FLAG_BACKUP_SEMANTICS.
    return open(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

// Gives nullopt whenever the path cannot be opened or queried; a missing file, a dangling link and
// denied access look the same to the callers.
std::optional<DWORD> attributes(const Path& path) {
    Handle file(open_for_metadata(path));
    if (!file.valid())
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.h, &info))
        return std::nullopt;
    return info.dwFileAttributes;
}

std::expected<void, std::string> write_whole(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), max_chunk));
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr))
            return std::unexpected(last_text());
        if (written == 0)
            return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(written);
    }
    return {};
}

std::expected<void, std::string> open_and_write(const Path& path, DWORD access, DWORD disposition,
                                                std::string_view bytes) {
    Handle file(open(path, access, disposition, FILE_ATTRIBUTE_NORMAL));
    if (!file.valid())
        return std::unexpected(last_text());
    return write_whole(file.h, bytes);
}

} // namespace

Path path_from_utf8(std::string_view text) {
    return Path(win::widen(text));
}

std::string path_text(const Path& path) {
    return win::narrow_shown(path.native());
}

std::expected<std::string, std::string> read_file(const Path& path) {
    Handle file(open(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    if (!file.valid())
        return std::unexpected(last_text());
    // Read straight into a string sized from the file; grow only if the file grew meanwhile.
    LARGE_INTEGER size{};
    std::size_t expected = 0;
    // The size is only a hint: if it is unknown or 0, reading starts with one byte of room and
    // grows.
    if (GetFileSizeEx(file.h, &size) && size.QuadPart > 0)
        expected = static_cast<std::size_t>(size.QuadPart);
    // The spare byte lets the end show without growing: a file of 100 bytes fills 100 of 101, and
    // the next read, for 1 byte, returns 0.
    std::string bytes(expected + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        // A read with no room left would return 0 bytes and pass for the end of the file. A full
        // 101-byte buffer grows to 65536, then to 131072.
        if (used == bytes.size())
            bytes.resize(bytes.size() < 65536 ? 65536 : bytes.size() * 2);
        const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - used, max_chunk));
        DWORD n = 0;
        if (!ReadFile(file.h, bytes.data() + used, want, &n, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE)
                break;
            return std::unexpected(last_text());
        }
        if (n == 0)
            break;
        used += n;
    }
    bytes.resize(used);
    return bytes;
}

std::expected<void, std::string> write_file(const Path& path, std::string_view bytes) {
    // Not CREATE_ALWAYS: Windows refuses that on a hidden or system file. Opened as it is and
    // cut to nothing, the file keeps its attributes.
    Handle file(open(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL));
    if (!file.valid())
        return std::unexpected(last_text());
    if (!SetEndOfFile(file.h))
        return std::unexpected(last_text());
    return write_whole(file.h, bytes);
}

std::expected<void, std::string> append_file(const Path& path, std::string_view bytes) {
    // Append-only access: every write goes to the end, whoever else writes the file.
    return open_and_write(path, FILE_APPEND_DATA, OPEN_ALWAYS, bytes);
}

std::expected<void, std::string> create_directories(const Path& path) {
    if (path.empty() || plat::is_directory(path))
        return {};
    const auto parent = path.parent_path();
    // Parents come first: for a\b\c the calls go down to a, then create a, a\b and a\b\c on the
    // way back. A root is its own parent, which ends the recursion.
    if (!parent.empty() && parent != path) {
        if (auto made = plat::create_directories(parent); !made)
            return made;
    }
    if (CreateDirectoryW(path.c_str(), nullptr))
        return {};
    // Saved at once, because is_directory makes calls that can replace the last error.
    const DWORD error = GetLastError();
    // Another process may have made it meanwhile.
    if (error == ERROR_ALREADY_EXISTS && plat::is_directory(path))
        return {};
    return std::unexpected(os_error_text(static_cast<int>(error)));
}

std::expected<void, std::string> copy_attributes(const Path& from, const Path& to) {
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attrs = GetFileAttributesW(from.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return std::unexpected(last_text());
    const DWORD wanted = attrs & kept;
    if (!SetFileAttributesW(to.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted))
        return std::unexpected(last_text());
    return {};
}

std::expected<void, std::string> rename_path(const Path& from, const Path& to) {
    // The flag lets an existing file at `to` be replaced. A file cannot move to another volume
    // this way, as copying is not allowed for.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return std::unexpected(last_text());
    return {};
}

std::expected<void, std::string> remove_file(const Path& path) {
    if (!DeleteFileW(path.c_str()))
        return std::unexpected(last_text());
    return {};
}

bool metadata_readable(const Path& path) {
    return attributes(path).has_value();
}

bool is_directory(const Path& path) {
    const auto attrs = attributes(path);
    return attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_regular_file(const Path& path) {
    const auto attrs = attributes(path);
    return attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::expected<Path, std::string> current_exe() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // Cleared so that an older ERROR_INSUFFICIENT_BUFFER is not taken for this call's result.
        SetLastError(ERROR_SUCCESS);
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::unexpected(last_text());
        if (n < buffer.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(n);
            return Path(buffer);
        }
        // A path that is too long comes back cut, without the size needed, so the buffer doubles:
        // 260, 520, 1040.
        buffer.resize(buffer.size() * 2);
    }
}

std::expected<Path, std::string> final_path(const Path& path) {
    Handle file(open_for_metadata(path));
    if (!file.valid())
        return std::unexpected(last_text());
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(file.h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return std::unexpected(last_text());
        if (n < buffer.size()) {
            buffer.resize(n);
            return Path(buffer);
        }
        buffer.resize(n); // n counts the terminating null here
    }
}

std::optional<Path> roaming_app_data() {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
    std::optional<Path> path;
    if (SUCCEEDED(result) && folder != nullptr)
        path = Path(folder);
    CoTaskMemFree(folder); // owed whether or not the call succeeded
    return path;
}

std::string_view program_suffix() {
    return ".exe";
}

} // namespace plat
