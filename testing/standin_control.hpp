#pragma once
// Starting and scripting the stand-in application from tests. The stand-in keeps everything in
// its data folder (see testing/standin/script.hpp and app.hpp for the files).

#include "ipc/data_dir.hpp"
#include "testing/child.hpp"

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// The built stand-in program.
Path standin_program();

struct StandinSpec {
    Path data;                     // its data folder (KIV_DATA_DIR), created when missing
    std::vector<std::string> args; // e.g. "--api-on", "--port=N"
    std::map<std::string, std::optional<std::string>> env;
    Path program = standin_program();
};

// A running stand-in; destroying it stops it.
class Standin {
  public:
    // Starts it and waits (up to `wait`) until it has written its ipc.json.
    static std::expected<Standin, std::string> start(StandinSpec spec,
                                                     milliseconds wait = milliseconds(20000));

    const ipc::Endpoint& endpoint() const { return endpoint_; }
    const Path& data() const { return data_; }
    Child& child() { return child_; }
    void stop() { child_.kill(); }

  private:
    Standin(Child child, Path data, ipc::Endpoint endpoint)
        : child_(std::move(child)), data_(std::move(data)), endpoint_(std::move(endpoint)) {}
    Child child_;
    Path data_;
    ipc::Endpoint endpoint_;
};

// The request lines the stand-in has received in `data`, in order, without their LF.
std::vector<std::string> recorded_requests(const Path& data);
// The commands run in command-line mode, one JSON array of the arguments per line.
std::vector<std::string> recorded_cli(const Path& data);
// How many times a stand-in has started on `data`.
std::size_t recorded_starts(const Path& data);

// The steps for the next requests (one per line, as script.hpp describes), and for the next
// starts.
bool write_script(const Path& data, std::string_view steps);
bool write_startup(const Path& data, std::string_view steps);
// The download list, a JSON array of downloads in the application's form.
bool write_downloads(const Path& data, std::string_view json_array);
// The automation API's state as the stand-in reads it for each request.
bool set_api(const Path& data, bool on);
// Asks every stand-in on `data`, also one started by a program under test, to stop.
bool stop_standins(const Path& data);

// The endpoint in data/ipc.json, none while there is none.
std::optional<ipc::Endpoint> read_endpoint(const Path& data);

} // namespace testkit
