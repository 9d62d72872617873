#pragma once
// Awaiting a job on the blocking pool from a task on the scheduler thread.

#include "mcp/pool.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace mcp {

// The job's value, or the text of how it ended abnormally.
template <class T> using JobResult = std::expected<T, std::string>;

// Runs `job` on the blocking pool; its result comes back on the awaiting task's executor.
// Not a coroutine itself: the job moves straight into the initiation.
template <class T>
asio::awaitable<JobResult<T>> run_blocking(std::function<T()> job,
                                           BlockingPool& pool = blocking_pool()) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(JobResult<T>)>(
        [&pool](auto handler, std::function<T()> work) {
            using Handler = decltype(handler);
            auto executor = asio::get_associated_executor(handler);
            auto shared = std::make_shared<Handler>(std::move(handler));
            auto guard = asio::make_work_guard(executor);
            auto finish = [shared, guard](JobResult<T> result) {
                asio::post(guard.get_executor(), [shared, result = std::move(result)]() mutable {
                    (*shared)(std::move(result));
                });
            };
            bool started = pool.submit([work = std::move(work), finish]() {
                JobResult<T> result;
                try {
                    result = work();
                } catch (const std::exception& e) {
                    result = std::unexpected(std::string("task failed with: \"") + e.what() + "\"");
                } catch (...) {
                    result = std::unexpected(std::string("task failed"));
                }
                finish(std::move(result));
            });
            if (!started)
                finish(std::unexpected(std::string("no thread could be started for the job")));
        },
        asio::use_awaitable, std::move(job));
}

} // namespace mcp
