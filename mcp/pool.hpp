#pragma once
// The pool of blocking threads: stdin reads, stdout writes and every exchange with the
// application run here, never on the scheduler thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace mcp {

// Elastic: a job starts a new thread when none is idle and the limit allows; jobs beyond the
// limit wait in the queue. A thread idle for `idle_end` ends.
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

  private:
    void worker();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ended_;
    std::deque<std::function<void()>> queue_;
    std::size_t max_threads_;
    std::chrono::milliseconds idle_end_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The program's pool, made on first use.
BlockingPool& blocking_pool();

} // namespace mcp
