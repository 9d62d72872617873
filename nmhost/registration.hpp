#pragma once
// Browser registration: two manifests beside the program, registry values through `reg`.

#include "ipc/json.hpp"
#include "platform/fs.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nmhost {

// "HKLM" when any argument is "--all-users", otherwise "HKCU".
std::string registry_root(const std::vector<std::string>& args);

std::expected<plat::Path, std::string> current_exe_path();
// The running program's folder; "no exe dir" when its path has no parent.
std::expected<plat::Path, std::string> exe_dir();

ipc::json::Value chromium_manifest(std::string_view exe_path);
ipc::json::Value firefox_manifest(std::string_view exe_path);

// Two-space pretty JSON without a final line break; errors are "<path>: <system text>".
std::expected<void, std::string> write_json_file(const plat::Path& path,
                                                 const ipc::json::Value& value);

// Runs the system's `reg`; a non-zero exit gives its trimmed standard error.
std::expected<void, std::string> run_reg(const std::vector<std::string>& args);

// The registry keys under the root, in registration order; the last is the Firefox family's.
std::vector<std::string> registry_keys(std::string_view root);

std::expected<void, std::string> register_host(std::string_view root);
std::expected<void, std::string> unregister_host(std::string_view root);

} // namespace nmhost
