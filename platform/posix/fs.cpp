/*
 * Wraps POSIX file calls so that failures come back as system error text, while plain questions
 * about a path answer with a bool. Files are opened through one helper that retries on EINTR, and
 * both writers hand the descriptor to another that writes everything and closes it. Error text
 * comes from errno, so it has to be built right after the failing call, before another call can
 * overwrite it.
 */
#include "platform/fs.hpp"

#include "platform/env.hpp"
#include "platform/error.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

std::string errno_text() {
    return os_error_text(errno);
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0. When 0, `bad` is the
// length of the maximal ill-formed part to replace by one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
    // The text must not be empty; lossy_utf8 checks that before each call.
    const auto b0 = static_cast<unsigned char>(s[0]);
    bad = 1;
    if (b0 < 0x80)
        return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall through to the last branch with the
    // other invalid lead bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // Only the second byte has a narrowed range: E0 and F0 exclude overlong forms, ED excludes
        // surrogates, and F4 excludes values above U+10FFFF.
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size())
            return 0;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < lo || b > hi)
            return 0;
        lo = 0x80;
        hi = 0xBF;
        // Bytes accepted so far belong to the ill-formed part. For E2 82 41, 82 is accepted and
        // sets bad to 2, then 41 is refused, so E2 82 becomes one U+FFFD and 41 is read afresh.
        bad = i + 1;
    }
    return need + 1;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        std::size_t bad = 0;
        if (auto n = utf8_sequence(s, bad)) {
            out.append(s.substr(0, n));
            s.remove_prefix(n);
        } else {
            out += "\xEF\xBF\xBD";
            // bad is at least 1, so the loop moves forward on any input.
            s.remove_prefix(bad);
        }
    }
    return out;
}

std::expected<int, std::string> open_path(const Path& path, int flags, mode_t mode = 0) {
    for (;;) {
        // O_CLOEXEC keeps the descriptor out of programs this process starts.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EINTR)
            return std::unexpected(errno_text());
    }
}

std::expected<void, std::string> write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno_text());
        }
        if (n == 0)
            return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
};

std::expected<void, std::string> write_and_close(int fd, std::string_view bytes) {
    auto written = write_whole(fd, bytes);
    // An earlier write error takes precedence over a close error. EINTR from close is not
    // reported, and close is not retried, because Linux has already released the descriptor by
    // then.
    if (::close(fd) != 0 && written && errno != EINTR)
        return std::unexpected(errno_text());
    return written;
}

bool stat_path(const Path& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

Path path_from_utf8(std::string_view text) {
    return Path(std::string(text));
}

std::string path_text(const Path& path) {
    // Ill-formed bytes are replaced, so the text of such a path does not lead back to the same
    // file.
    return lossy_utf8(path.native());
}

std::expected<std::string, std::string> read_file(const Path& path) {
    auto fd = open_path(path, O_RDONLY);
    if (!fd)
        return std::unexpected(fd.error());
    Fd owner{*fd};
    // Read straight into a string sized from the file; grow only if the file grew meanwhile.
    struct stat st {};
    std::size_t expected = 0;
    if (::fstat(owner.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        expected = static_cast<std::size_t>(st.st_size);
    // The spare byte lets the end be seen without growing: a 10-byte file gets 11 bytes, the first
    // read fills 10, and the second has room for one and returns 0.
    std::string bytes(expected + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        // A full buffer must grow before the read, since a read of zero bytes returns 0 and would
        // pass for the end of the file. Files that report no size start with one byte and go to
        // 65536 next.
        if (used == bytes.size())
            bytes.resize(bytes.size() < 65536 ? 65536 : bytes.size() * 2);
        const auto n = ::read(owner.fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno_text());
        }
        if (n == 0) {
            bytes.resize(used);
            return bytes;
        }
        used += static_cast<std::size_t>(n);
    }
}

std::expected<void, std::string> write_file(const Path& path, std::string_view bytes) {
    // Truncation happens at open, so a failed write leaves the old contents gone.
    auto fd = open_path(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd)
        return std::unexpected(fd.error());
    return write_and_close(*fd, bytes);
}

std::expected<void, std::string> append_file(const Path& path, std::string_view bytes) {
    auto fd = open_path(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (!fd)
        return std::unexpected(fd.error());
    return write_and_close(*fd, bytes);
}

std::expected<void, std::string> create_directories(const Path& path) {
    if (path.empty() || plat::is_directory(path))
        return {};
    const auto parent = path.parent_path();
    // Parents are made first: for a/b/c the calls go down to a, then create a, a/b and a/b/c on
    // the way back. The root is its own parent, and the comparison stops the recursion there.
    if (!parent.empty() && parent != path) {
        if (auto made = plat::create_directories(parent); !made)
            return made;
    }
    if (::mkdir(path.c_str(), 0777) == 0)
        return {};
    // Saved because the is_directory check below calls stat, which may change errno.
    const int error = errno;
    // Another process may have made it meanwhile.
    if (error == EEXIST && plat::is_directory(path))
        return {};
    return std::unexpected(os_error_text(error));
}

std::expected<void, std::string> copy_attributes(const Path& from, const Path& to) {
    struct stat st {};
    // If stat fails, chmod is skipped, so errno belongs to the call that failed.
    if (!stat_path(from, st) || ::chmod(to.c_str(), st.st_mode & 07777) != 0)
        return std::unexpected(errno_text());
    return {};
}

std::expected<void, std::string> rename_path(const Path& from, const Path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(errno_text());
    return {};
}

std::expected<void, std::string> remove_file(const Path& path) {
    if (::unlink(path.c_str()) != 0)
        return std::unexpected(errno_text());
    return {};
}

bool metadata_readable(const Path& path) {
    struct stat st {};
    return stat_path(path, st);
}

bool is_directory(const Path& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as one and a dangling link does
    // not.
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const Path& path) {
    struct stat st {};
    return stat_path(path, st) && S_ISREG(st.st_mode);
}

std::expected<Path, std::string> current_exe() {
    std::string buffer(256, '\0');
    for (;;) {
        const auto n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::unexpected(errno_text());
        // readlink adds no terminator and cuts long results silently. A result that fills the
        // buffer may be cut, so it is read again at twice the size, 256 then 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return Path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::expected<Path, std::string> final_path(const Path& path) {
    // With a null buffer realpath allocates the result, which must be released with free. The path
    // has to exist.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::unexpected(errno_text());
    Path result(resolved);
    std::free(resolved);
    return result;
}

std::optional<Path> roaming_app_data() {
    // An empty variable counts as unset, here and for HOME.
    if (auto config = get_env("XDG_CONFIG_HOME"); config && !config->empty())
        return Path(*config);
    if (auto home = get_env("HOME"); home && !home->empty())
        return Path(*home) / ".config";
    return std::nullopt;
}

std::string_view program_suffix() {
    return "";
}

} // namespace plat
