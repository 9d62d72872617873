/*
 * Decides where the application's state lives and reads the endpoint stored there. The candidates
 * are tried in a fixed order, and the first that applies wins: environment variable, portable
 * folder, roaming folder. The public functions only add the running program's path to the rules in
 * detail, and nothing is cached between calls.
 */
#include "ipc/data_dir.hpp"

#include "ipc/json_fields.hpp"
#include "platform/env.hpp"

#include <array>

namespace ipc {

namespace {

constexpr std::string_view app_folder = "ostreltessarodownloadmanager";
constexpr std::string_view former_folder = "brasswick";

// A failed lookup becomes none, which merely rules out the portable folder; the other candidates
// still apply.
std::optional<plat::Path> running_program() {
    auto exe = plat::current_exe();
    if (!exe)
        return std::nullopt;
    return *exe;
}

} // namespace

namespace detail {

std::optional<plat::Path> portable_data_dir_of(const std::optional<plat::Path>& program) {
    if (!program || !program->has_parent_path())
        return std::nullopt;
    auto data = program->parent_path() / "data";
    if (!plat::is_directory(data))
        return std::nullopt;
    // Actually writing an empty file shows whether the folder is writable. The probe is removed
    // before the result is used, so a successful check leaves nothing behind.
    const auto probe = data / ".write-test";
    const bool writable = plat::write_file(probe, {}).has_value();
    (void)plat::remove_file(probe);
    if (!writable)
        return std::nullopt;
    return data;
}

std::optional<plat::Path> data_dir_of(const std::optional<plat::Path>& program) {
    if (auto env = plat::get_env("KIV_DATA_DIR"))
        return plat::path_from_utf8(*env);
    if (auto portable = portable_data_dir_of(program))
        return portable;
    auto roaming = plat::roaming_app_data();
    if (!roaming)
        return std::nullopt;
    auto current = *roaming / app_folder;
    // The move needs the new name to be absent: when both folders exist, the former one stays
    // untouched.
    const auto former = *roaming / former_folder;
    // The application's folder had another name in earlier versions: take it over once.
    if (!plat::metadata_readable(current) && plat::is_directory(former))
        (void)plat::rename_path(former, current);
    // Returned even if the rename failed or neither folder exists, so callers cannot assume the
    // folder is there.
    return current;
}

} // namespace detail

std::optional<plat::Path> portable_data_dir() {
    return detail::portable_data_dir_of(running_program());
}

std::optional<plat::Path> data_dir() {
    return detail::data_dir_of(running_program());
}

std::optional<plat::Path> channel_file_path() {
    auto dir = data_dir();
    if (!dir)
        return std::nullopt;
    return *dir / "ipc.json";
}

json::Result<Endpoint> parse_endpoint(std::string_view bytes) {
    // This order fixes the array form, the bits of `required` and the cases below. 0b011 makes
    // port and token mandatory; a missing pid stays 0.
    static constexpr std::array<std::string_view, 3> fields{"port", "token", "pid"};
    Endpoint endpoint;
    json::Record record{
        .name = "Endpoint",
        .fields = fields,
        .required = 0b011,
        .index_of = {},
        .read = [&](std::size_t index, json::Reader& r) -> json::Result<void> {
            switch (index) {
            case 0: {
                auto port = r.read_unsigned("u16", UINT16_MAX);
                // The limit makes the cast below lossless: 65535 passes, 70000 is refused.
                if (!port)
                    return std::unexpected(port.error());
                endpoint.port = static_cast<std::uint16_t>(*port);
                return {};
            }
            case 1:
                return json::read_into(r, endpoint.token);
            default: {
                auto pid = r.read_unsigned("u32", UINT32_MAX);
                if (!pid)
                    return std::unexpected(pid.error());
                endpoint.pid = static_cast<std::uint32_t>(*pid);
                return {};
            }
            }
        },
    };
    if (auto read = json::parse_record(bytes, record); !read)
        return std::unexpected(read.error());
    return endpoint;
}

} // namespace ipc
