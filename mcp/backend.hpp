#pragma once
// The one road from the tools to the application: a backend call on a blocking thread, and the
// reading of its answer into the tool's text or a sentence for the assistant.

#include "ipc/channel.hpp"
#include "mcp/blocking.hpp"

#include <asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mcp {

using TextResult = std::expected<std::string, std::string>;

// Shared by every copy; may be called from several threads at once.
using AppBackend = std::shared_ptr<const std::function<TextResult(const ipc::AppRequest&)>>;

TextResult outcome_to_result(const ipc::RequestOutcome& outcome);
// outcome_to_result(exchange_line(request)).
TextResult app_backend(const ipc::AppRequest& request);
AppBackend make_app_backend();

struct ErrorAnswer {
    std::string error;
    std::optional<std::string> code;
};
// The whole answer read as an ErrorAnswer; none when it is not one.
std::optional<ErrorAnswer> read_error_answer(std::string_view answer);

// What ask_app makes of the backend's result.
TextResult map_answer(TextResult backend_result);

// Runs the backend on the blocking pool; the scheduler thread only waits. Its result unmapped,
// or how the job ended abnormally.
asio::awaitable<JobResult<TextResult>> call_backend(AppBackend backend, ipc::AppRequest request);

// call_backend, its result mapped; the scheduler thread only waits.
// When the waiting task is dropped, the exchange still runs to its end.
asio::awaitable<TextResult> ask_app(AppBackend backend, ipc::AppRequest request);

} // namespace mcp
