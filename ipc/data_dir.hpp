#pragma once
// Where the application keeps its state: the data folder and its channel file.

#include "ipc/json.hpp"
#include "platform/fs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ipc {

// KIV_DATA_DIR when set (even empty); else the portable `data` folder beside the program; else
// `ostreltessarodownloadmanager` in the roaming folder (moving a former `brasswick` there first).
// None only when the roaming folder cannot be determined. Evaluated anew on every call.
std::optional<plat::Path> data_dir();

// `<folder of the running program>/data` when it is a folder in which a file can be written.
std::optional<plat::Path> portable_data_dir();

// data_dir() joined with "ipc.json".
std::optional<plat::Path> channel_file_path();

// The content of ipc.json, written by the application.
struct Endpoint {
    std::uint16_t port = 0;
    std::string token;
    std::uint32_t pid = 0; // 0: unknown
};

json::Result<Endpoint> parse_endpoint(std::string_view bytes);

// The same rules with the running program's path given, so that tests can place a program
// anywhere. `program` none: its path could not be had.
namespace detail {
std::optional<plat::Path> portable_data_dir_of(const std::optional<plat::Path>& program);
std::optional<plat::Path> data_dir_of(const std::optional<plat::Path>& program);
} // namespace detail

} // namespace ipc
