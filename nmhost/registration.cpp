#include "nmhost/registration.hpp"

#include "ipc/data_dir.hpp"
#include "ipc/text.hpp"
#include "nmhost/identity.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"

namespace nmhost {

namespace json = ipc::json;

namespace {

constexpr std::string_view description = "Ostrel Tessaro Download Manager";

// Both manifests lie in the same folder, so the different endings keep one from overwriting the
// other.
std::string chromium_file_name() {
    return std::string(native_host_name) + ".json";
}
std::string firefox_file_name() {
    return std::string(native_host_name) + ".firefox.json";
}

// Builds the part that both browser families share. Just the name and content of the allow list
// differ between them, so the caller passes these in. `exe_path` is the program the browser
// starts, and "stdio" makes it talk over standard input and output.
json::Value manifest(std::string_view list_key, json::Array list, std::string_view exe_path) {
    json::Object o;
    o.emplace(std::string(list_key), std::move(list));
    o.emplace("description", description);
    o.emplace("name", native_host_name);
    o.emplace("path", exe_path);
    o.emplace("type", "stdio");
    return json::Value(std::move(o));
}

// Joins the parts with single backslashes, so neither `root` nor `key` may end in one. Root "HKCU"
// with the Chromium key gives "HKCU\Software\Chromium\NativeMessagingHosts\" followed by the host
// name.
std::string full_key(std::string_view root, std::string_view key) {
    return std::string(root) + "\\" + std::string(key) + "\\" + std::string(native_host_name);
}

} // namespace

// The flag may stand anywhere in the list, and other arguments are ignored. Without it the current
// user's hive is used.
std::string registry_root(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--all-users")
            return "HKLM";
    return "HKCU";
}

std::expected<plat::Path, std::string> current_exe_path() {
    return plat::current_exe();
}

std::expected<plat::Path, std::string> exe_dir() {
    auto exe = current_exe_path();
    if (!exe)
        return std::unexpected(exe.error());
    // The parent of a root path is that path itself, so testing for a missing parent alone would
    // let a bare root through.
    if (!exe->has_parent_path() || exe->parent_path() == *exe)
        return std::unexpected(std::string("no exe dir"));
    return exe->parent_path();
}

// Chromium browsers admit callers by origin, so each extension id is turned into one first.
// Firefox admits them by add-on id, which is why the two manifests use different list keys.
json::Value chromium_manifest(std::string_view exe_path) {
    json::Array origins;
    for (const auto& id : extension_ids())
        origins.emplace_back(extension_origin(id));
    return manifest("allowed_origins", std::move(origins), exe_path);
}

json::Value firefox_manifest(std::string_view exe_path) {
    json::Array ids;
    ids.emplace_back(firefox_addon_id());
    return manifest("allowed_extensions", std::move(ids), exe_path);
}

std::expected<void, std::string> write_json_file(const plat::Path& path, const json::Value& value) {
    // The file error is prefixed with the path, because registration writes two files and the
    // reader must see which one failed.
    auto written = plat::write_file(path, json::to_string(value, true));
    if (!written)
        return std::unexpected(plat::path_text(path) + ": " + written.error());
    return {};
}

std::expected<void, std::string> run_reg(const std::vector<std::string>& args) {
    auto reg = plat::system_tool("reg");
    if (!reg)
        return std::unexpected(reg.error());
    auto run = plat::run_captured(*reg, args);
    if (!run)
        return std::unexpected(run.error());
    if (run->exit_code != 0)
        return std::unexpected(std::string(ipc::text::trim(ipc::text::to_valid_utf8(run->err))));
    return {};
}

// The order is a contract with `register_host`, which gives indexes 0 to 3 the Chromium manifest
// and index 4 the Firefox one. A browser added here means changing those indexes too.
std::vector<std::string> registry_keys(std::string_view root) {
    std::vector<std::string> keys;
    for (std::string_view key : {"Software\\Google\\Chrome\\NativeMessagingHosts",
                                 "Software\\Chromium\\NativeMessagingHosts",
                                 "Software\\Microsoft\\Edge\\NativeMessagingHosts",
                                 "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts",
                                 "Software\\Mozilla\\NativeMessagingHosts"})
        keys.push_back(full_key(root, key));
    return keys;
}

// Returns at the first failure without undoing earlier steps, so Chromium entries can remain when
// the Firefox part fails. Running it again is fine, since files and values are simply written
// anew.
std::expected<void, std::string> register_host(std::string_view root) {
    // This check comes before any file or registry write, so portable mode leaves the system
    // untouched.
    if (ipc::portable_data_dir())
        return std::unexpected(std::string(
            "portable mode: browser integration is not registered (nothing is written outside "
            "its folder); install Ostrel Tessaro Download Manager to use it"));
    auto keys = registry_keys(root);

    auto dir = exe_dir();
    if (!dir)
        return std::unexpected(dir.error());
    auto chromium_path = *dir / chromium_file_name();
    auto exe = current_exe_path();
    if (!exe)
        return std::unexpected(exe.error());
    // The manifest is written before the keys, so a registry value never names a file that this
    // run failed to write.
    if (auto w = write_json_file(chromium_path, chromium_manifest(plat::path_text(*exe))); !w)
        return w;
    auto chromium_text = plat::path_text(chromium_path);
    // `/ve` sets the key's default value, which is where browsers look for the manifest path. `/f`
    // overwrites an existing value without asking, as a prompt would stall the captured run.
    for (std::size_t i = 0; i < 4; ++i)
        if (auto r = run_reg({"add", keys[i], "/ve", "/t", "REG_SZ", "/d", chromium_text, "/f"});
            !r)
            return r;

    dir = exe_dir();
    if (!dir)
        return std::unexpected(dir.error());
    auto firefox_path = *dir / firefox_file_name();
    exe = current_exe_path();
    if (!exe)
        return std::unexpected(exe.error());
    if (auto w = write_json_file(firefox_path, firefox_manifest(plat::path_text(*exe))); !w)
        return w;
    auto firefox_text = plat::path_text(firefox_path);
    if (auto r = run_reg({"add", keys[4], "/ve", "/t", "REG_SZ", "/d", firefox_text, "/f"}); !r)
        return r;

    // Reached when both manifests and all five keys are written. A failed print is still returned
    // as an error, although the registration itself is complete by then.
    auto printed = plat::write_stdout(
        "registered " + std::string(native_host_name) +
        " for Chrome, Edge, Brave, Helium and the other Chromium browsers (" + chromium_text +
        "), and for Firefox, Zen and its other forks (" + firefox_text + ")\n");
    if (!printed)
        return printed;
    return {};
}

// Results of the deletions are dropped on purpose: a key or file that is already gone must not
// stop the rest. Errors come only from finding the program's folder or from printing the final
// message.
std::expected<void, std::string> unregister_host(std::string_view root) {
    for (const auto& key : registry_keys(root))
        (void)run_reg({"delete", key, "/f"});
    (void)run_reg(
        {"delete",
         std::string(root) + "\\Software\\Google\\Chrome\\Extensions\\OSTREL_STORE_ID_PENDING",
         "/f", "/reg:32"});
    auto dir = exe_dir();
    if (!dir)
        return std::unexpected(dir.error());
    (void)plat::remove_file(*dir / chromium_file_name());
    dir = exe_dir();
    if (!dir)
        return std::unexpected(dir.error());
    (void)plat::remove_file(*dir / firefox_file_name());
    return plat::write_stdout("unregistered " + std::string(native_host_name) + "\n");
}

} // namespace nmhost
