#pragma once
// The pool of blocking threads: stdin reads, stdout writes and every exchange with the
// application run here, never on the scheduler thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace mcp {

// Elastic: a job starts a new thread when none is idle, none of the busy ones takes it within a
// fraction of a millisecond, and the limit allows; jobs beyond the limit wait in the queue. A
// thread idle for `idle_end` ends.
class BlockingPool {
  public:
    explicit BlockingPool(std::size_t max_threads = 512,
                          std::chrono::milliseconds idle_end = std::chrono::seconds(10));
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Waits for the threads to finish their jobs.
    ~BlockingPool();

    // False when no thread could be started for the job and none will take it.
    bool submit(std::function<void()> job);

    std::size_t threads() const;

    struct State;

  private:
    // Shared with the threads: the last one to leave frees it, so none touches freed memory.
    std::shared_ptr<State> state_;
};

// The program's pool, made on first use.
BlockingPool& blocking_pool();

} // namespace mcp
