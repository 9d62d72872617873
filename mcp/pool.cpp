/*
 * Runs blocking jobs on detached threads that share one locked queue: submit adds a job and wakes
 * or starts a thread, and worker takes jobs until the pool stops or it has idled too long. The
 * counts and the stop flag change only under the mutex. Nothing joins the threads, so the
 * destructor waits for their count to reach zero.
 */
#include "mcp/pool.hpp"

#include <thread>

namespace mcp {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_end)
    : max_threads_(max_threads), idle_end_(idle_end) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    ended_.wait(lock, [&] { return threads_ == 0; });
}

bool BlockingPool::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    // Woken threads count as idle until they run again, so the queue length matters: with 1 idle
    // and 2 queued, another thread is tried.
    if (idle_ >= queue_.size()) {
        wake_.notify_one();
        return true;
    }
    if (threads_ < max_threads_) {
        try {
            std::thread(&BlockingPool::worker, this).detach();
            ++threads_;
        } catch (const std::system_error&) {
            // Other live threads will reach the job later; with none, it is withdrawn.
            if (threads_ == 0) {
                queue_.pop_back();
                return false;
            }
        }
    }
    wake_.notify_one();
    return true;
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            job = nullptr; // captured state ends off the lock
            lock.lock();
            continue;
        }
        if (stopping_)
            break;
        ++idle_;
        bool woken = wake_.wait_for(lock, idle_end_, [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!woken)
            break;
    }
    --threads_;
    ended_.notify_all();
}

BlockingPool& blocking_pool() {
    // Never destroyed: jobs still running at exit (an exchange nobody waits for) keep it.
    static auto* pool = new BlockingPool();
    return *pool;
}

} // namespace mcp
