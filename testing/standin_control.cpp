#include "testing/standin_control.hpp"

#include "platform/fs.hpp"
#include "testing/standin/app.hpp"

namespace testkit {

namespace {

// A missing file gives no lines, so a folder nobody started on counts 0 starts. A final LF adds no
// empty line: "a\nb\n" gives two.
std::vector<std::string> lines_of(const Path& file) {
    std::vector<std::string> lines;
    auto content = plat::read_file(file);
    if (!content)
        return lines;
    std::string_view all = *content;
    while (!all.empty()) {
        auto lf = all.find('\n');
        lines.emplace_back(all.substr(0, lf));
        all.remove_prefix(lf == std::string_view::npos ? all.size() : lf + 1);
    }
    return lines;
}

bool write(const Path& data, std::string_view name, std::string_view bytes) {
    // Creates the folder first, so a script can be written before the first start.
    return plat::create_directories(data) && plat::write_file(data / name, bytes);
}

} // namespace

Path standin_program() {
    return native_path(Path(OT_STANDIN_EXE));
}

std::expected<Standin, std::string> Standin::start(StandinSpec spec, milliseconds wait) {
    if (auto made = plat::create_directories(spec.data); !made)
        return std::unexpected("cannot create " + plat::path_text(spec.data) + ": " + made.error());
    // An ipc.json from an earlier run would end the wait below at once with an old endpoint, and
    // an old stop file would still ask for a stop.
    const auto channel = spec.data / "ipc.json";
    (void)plat::remove_file(channel);
    (void)plat::remove_file(spec.data / standin::stop_file);

    ChildSpec child_spec;
    child_spec.program = spec.program;
    child_spec.args = spec.args;
    child_spec.env = spec.env;
    // Set after the caller's variables are copied, so spec.data wins over a KIV_DATA_DIR among
    // them.
    child_spec.env["KIV_DATA_DIR"] = plat::path_text(spec.data);
    child_spec.stderr_file = spec.data / "standin-stderr.txt";
    auto child = Child::start(child_spec);
    if (!child)
        return std::unexpected("cannot start the stand-in: " + child.error());
    // Poll, so that a stand-in that exits at once is seen at once.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::optional<std::int64_t> code;
    // Each turn waits up to 20 ms for the file and then looks at the child without waiting. The
    // exit code is kept for the error message.
    while (!wait_for_file(channel, milliseconds(20)) && !code &&
           std::chrono::steady_clock::now() < deadline)
        code = child->wait(milliseconds(0));
    if (code || !plat::metadata_readable(channel)) {
        // Does nothing if the exit was already seen; otherwise the child is ended before its error
        // output is read.
        child->kill();
        auto err = plat::read_file(*child_spec.stderr_file);
        return std::unexpected(
            std::string("the stand-in wrote no ipc.json") +
            (code ? " (it exited with " + std::to_string(*code) + ")" : std::string()) +
            (err && !err->empty() ? ": " + *err : std::string()));
    }
    auto endpoint = read_endpoint(spec.data);
    if (!endpoint)
        return std::unexpected(std::string("the stand-in's ipc.json does not read"));
    return Standin(std::move(*child), spec.data, std::move(*endpoint));
}

std::vector<std::string> recorded_requests(const Path& data) {
    return lines_of(data / standin::requests_file);
}

std::vector<std::string> recorded_cli(const Path& data) {
    return lines_of(data / standin::cli_file);
}

std::size_t recorded_starts(const Path& data) {
    return lines_of(data / standin::starts_file).size();
}

bool write_script(const Path& data, std::string_view steps) {
    return write(data, standin::script_file, steps);
}

bool write_startup(const Path& data, std::string_view steps) {
    return write(data, standin::startup_file, steps);
}

bool write_downloads(const Path& data, std::string_view json_array) {
    return write(data, standin::downloads_file, json_array);
}

bool set_api(const Path& data, bool on) {
    return write(data, standin::api_file, on ? "on\n" : "off\n");
}

bool stop_standins(const Path& data) {
    // The file stays until the next Standin::start on this folder removes it.
    return write(data, standin::stop_file, "");
}

// A missing file and one that does not parse both give none.
std::optional<ipc::Endpoint> read_endpoint(const Path& data) {
    auto bytes = plat::read_file(data / "ipc.json");
    if (!bytes)
        return std::nullopt;
    auto endpoint = ipc::parse_endpoint(*bytes);
    if (!endpoint)
        return std::nullopt;
    return *endpoint;
}

} // namespace testkit
