#pragma once
// Files and folders, always read and written whole. Failures carry the system error text.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

using Path = std::filesystem::path;

// Text to a path (on Windows the text is WTF-8, so a lone surrogate from the command line or the
// environment names exactly that path), and a path to the UTF-8 text shown to people, with
// every part that is not valid Unicode replaced by U+FFFD.
Path path_from_utf8(std::string_view text);
std::string path_text(const Path& path);

std::expected<std::string, std::string> read_file(const Path& path);
// Creates or truncates, then writes every byte.
std::expected<void, std::string> write_file(const Path& path, std::string_view bytes);
// Opens for appending with read, write and delete sharing, writes `bytes` in one write, closes.
std::expected<void, std::string> append_file(const Path& path, std::string_view bytes);
std::expected<void, std::string> create_directories(const Path& path);
// Gives `to` the attributes of `from` that a file put in its place should keep: on Windows
// hidden, system, archive and not-indexed (read-only stays off, so `to` can still be removed);
// on POSIX the permission bits.
std::expected<void, std::string> copy_attributes(const Path& from, const Path& to);
// A rename that replaces an existing target.
std::expected<void, std::string> rename_path(const Path& from, const Path& to);
std::expected<void, std::string> remove_file(const Path& path);

// Reading the metadata of `path` (links followed) succeeds.
bool metadata_readable(const Path& path);
bool is_directory(const Path& path);    // links followed
bool is_regular_file(const Path& path); // links followed

// The running program's path as the system reports it, and its final path with links resolved
// (the \\?\ form on Windows).
std::expected<Path, std::string> current_exe();
std::expected<Path, std::string> final_path(const Path& path);

// The user's roaming application-data folder; none when it cannot be determined.
std::optional<Path> roaming_app_data();

// The suffix of program files: ".exe" on Windows, "" elsewhere.
std::string_view program_suffix();

} // namespace plat
