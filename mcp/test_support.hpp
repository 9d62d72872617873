#pragma once
// Unit-test helpers: running a task to its end, and a backend that answers from a script.

#include "ipc/channel.hpp"
#include "mcp/backend.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mcp::testing {

template <class T> T run_task(asio::awaitable<T> task) {
    asio::io_context io;
    std::optional<T> result;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        if (e)
            std::rethrow_exception(e);
        result = std::move(value);
    });
    io.run();
    return std::move(*result);
}

// Answers each request with the next scripted result (the last one repeats) and keeps the
// requests it was given.
struct FakeApp {
    std::mutex mutex;
    std::deque<TextResult> answers;
    std::vector<ipc::AppRequest> requests;

    AppBackend backend() {
        return std::make_shared<const std::function<TextResult(const ipc::AppRequest&)>>(
            [this](const ipc::AppRequest& request) -> TextResult {
                std::lock_guard lock(mutex);
                requests.push_back(request);
                if (answers.empty())
                    return std::string("ok");
                auto a = answers.front();
                if (answers.size() > 1)
                    answers.pop_front();
                return a;
            });
    }
};

} // namespace mcp::testing
