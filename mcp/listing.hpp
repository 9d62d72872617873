#pragma once
// list_downloads: the application's whole list, selected, ordered and cut here.

#include "ipc/json.hpp"
#include "mcp/tools.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcp {

// The texts of these records are views into the answer text, or into the answer's `texts`
// when they had escapes: a ListAnswer lives no longer than the text it was read from.
struct DownloadInfo {
    std::uint64_t id = 0;
    std::string_view file;
    std::string_view url;
    std::string_view path;
    std::string_view status;
    std::optional<std::uint64_t> size;
    std::uint64_t downloaded = 0;
    std::uint64_t speed = 0;
    std::optional<std::string_view> added;
    std::string_view category;
    std::optional<std::string_view> error;
};

struct QueueInfo {
    std::string_view name;
    bool running = false;
    std::vector<std::uint64_t> ids;
};

struct CategoryInfo {
    std::string_view key;
    std::string_view name;
};

struct ListAnswer {
    std::vector<DownloadInfo> downloads;
    std::uint64_t speed = 0;
    std::vector<QueueInfo> queues;
    std::vector<CategoryInfo> categories;
    std::optional<std::uint64_t> free;
    ipc::json::TextStore texts;
};

inline constexpr std::string_view status_filter_names[] = {"Queued", "Downloading", "Stopped",
                                                           "Complete", "Error"};

// The answer read as one ListAnswer; the error ends with " at line L column C". The result
// refers to `answer`.
std::expected<ListAnswer, ipc::json::Error> read_list_answer(std::string_view answer);

// Everything after the application answered: reading, filters, order, cut and the text.
std::expected<std::string, std::string> list_result(std::string_view answer, const ListArgs& args);

ToolOperation list_downloads(const ToolServer& server, ListArgs args);

} // namespace mcp
