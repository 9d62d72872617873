#pragma once
// The stand-in's answers: what the application answers to one request line.

#include "ipc/json.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Names of the stand-in's files in its data folder.
inline constexpr std::string_view downloads_file = "standin-downloads.json"; // array of downloads
inline constexpr std::string_view requests_file = "standin-requests.log";    // one line each
inline constexpr std::string_view script_file = "standin-script";
inline constexpr std::string_view startup_file = "standin-startup";
inline constexpr std::string_view api_file = "standin-api";           // "on": API switched on
inline constexpr std::string_view starts_file = "standin-starts.log"; // one pid per start
inline constexpr std::string_view cli_file = "standin-cli.log";       // the commands run
inline constexpr std::string_view stop_file = "standin-stop";         // appears: stop

struct AppState {
    std::string token;
    std::vector<ipc::json::Value> downloads; // objects in DownloadInfo form
    std::uint64_t next_id = 1;
};

// The download list from the text of the downloads file (an array of objects); none on a
// malformed file.
std::expected<std::vector<ipc::json::Value>, std::string> read_downloads(std::string_view text);

// The list answer: {"downloads":[...],"speed":<sum of speeds>}.
std::string list_answer(const AppState& state);

// The answer line (without its LF) to one request line; changes the list for `url` and for
// actions. `api_on`: the automation API is switched on.
std::string answer_request(AppState& state, std::string_view line, bool api_on);

} // namespace standin
