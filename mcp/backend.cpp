/*
 * Carries one request to the application and turns what comes back into text for the tool or a
 * sentence the assistant can pass on. The exchange runs as a job on the blocking pool, so a
 * failure can sit at two levels: the pool's JobResult says the job itself ended badly, the
 * TextResult inside it says the application was not reached or refused. ask_app unpacks the outer
 * level first and gives the inner one to map_answer, which also recognises refusals that arrive as
 * ordinary answer text.
 */
#include "mcp/backend.hpp"

#include "ipc/json_fields.hpp"
#include "mcp/blocking.hpp"

#include <array>

namespace mcp {

namespace json = ipc::json;

TextResult outcome_to_result(const ipc::RequestOutcome& outcome) {
    if (const auto* a = std::get_if<ipc::Answer>(&outcome))
        return a->line;
    if (const auto* u = std::get_if<ipc::Unreachable>(&outcome))
        return std::unexpected("not running: " + u->text);
    // std::get throws for an alternative the two tests above let through, so a new kind of outcome
    // needs its own branch before this line.
    return std::unexpected("refused: " + std::get<ipc::Failed>(outcome).text);
}

TextResult app_backend(const ipc::AppRequest& request) {
    return outcome_to_result(ipc::exchange_line(request));
}

AppBackend make_app_backend() {
    return std::make_shared<const std::function<TextResult(const ipc::AppRequest&)>>(&app_backend);
}

std::optional<ErrorAnswer> read_error_answer(std::string_view answer) {
    // The places here are the indexes the read callback gets: 0 fills error, 1 fills code.
    static constexpr std::array<std::string_view, 2> fields{"error", "code"};
    ErrorAnswer result;
    json::Record record{
        .name = "ErrorAnswer",
        .fields = fields,
        .required = 1,
        .index_of = {},
        .read =
            [&](std::size_t index, json::Reader& reader) {
                return index == 0 ? json::read_into(reader, result.error)
                                  : json::read_into(reader, result.code);
            },
    };
    // Only the verdict is wanted: errors without positions cost nothing to make.
    json::Reader reader(answer, false);
    // Text left over after the record also disqualifies the answer, so it is then passed on as
    // ordinary text.
    if (!reader.read_record(record) || !reader.end())
        return std::nullopt;
    return result;
}

TextResult map_answer(TextResult backend_result) {
    if (!backend_result)
        return std::unexpected("Ostrel Tessaro Download Manager isn't running. Ask the user to "
                               "start it, then try again. (" +
                               backend_result.error() + ")");
    const std::string& a = *backend_result;
    // Compared as a whole: a longer text that merely contains the word is not taken for a refusal.
    if (a == "denied")
        return std::unexpected(
            "Ostrel Tessaro Download Manager refused the request: its channel file (ipc.json) is "
            "from another start. Ask the user to restart the app.");
    if (a == "timeout")
        return std::unexpected("Ostrel Tessaro Download Manager didn't answer in time (a dialog "
                               "may be open in it); try again.");
    // Only an object or array can be an ErrorAnswer; skip the reader for everything else.
    auto first = a.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (a[first] == '{' || a[first] == '[')) {
        if (auto e = read_error_answer(a)) {
            if (e->code && *e->code == "api-off")
                return std::unexpected(
                    "Ostrel Tessaro Download Manager's automation API is off. Ask the user to "
                    "turn it on once with `ostreltessarodownloadmanager-cli api on` (it stays "
                    "on), then try again.");
            // An error with another code, or with none, keeps the application's own wording.
            return std::unexpected("Ostrel Tessaro Download Manager: " + e->error);
        }
    }
    return backend_result;
}

asio::awaitable<JobResult<TextResult>> call_backend(AppBackend backend, ipc::AppRequest request) {
    std::function<TextResult()> job = [backend = std::move(backend),
                                       request = std::move(request)]() mutable {
        auto result = (*backend)(request);
        // The pool still holds this job while the result is being posted back. Emptying the
        // captures here frees the request and this share of the backend before the waiting task
        // can go on.
        request = {};
        backend.reset();
        return result;
    };
    return run_blocking<TextResult>(std::move(job));
}

asio::awaitable<TextResult> ask_app(AppBackend backend, ipc::AppRequest request) {
    auto done = co_await call_backend(std::move(backend), std::move(request));
    // This is the pool's failure, not the application's, so its text skips map_answer and its
    // advice about starting the app.
    if (!done)
        co_return std::unexpected(done.error());
    co_return map_answer(std::move(*done));
}

} // namespace mcp
