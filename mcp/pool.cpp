#include "mcp/pool.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace mcp {

namespace {

using Clock = std::chrono::steady_clock;

// Waking a sleeping thread costs far more than most jobs, and jobs come in bursts (a read, then
// its answer's write). A thread that finishes a job watches for the next one this long before it
// sleeps, yielding its processor to whoever may submit one.
constexpr auto watch_for = std::chrono::microseconds(250);
// A job that finds every thread busy waits this long for one of them to take it before a thread
// is started for it: most jobs end soon, and a blocked one holds the job up no longer than this.
constexpr auto handoff_wait = std::chrono::microseconds(100);

} // namespace

struct BlockingPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<std::function<void()>> queue;
    std::size_t max_threads = 0;
    std::chrono::milliseconds idle_end{};
    std::size_t threads = 0;
    std::size_t idle = 0;     // waiting for a job, watching or asleep
    std::size_t watching = 0; // the idle ones not asleep: they need no wake-up
    bool stopping = false;
    // For the watchers and the hand-off, read without the lock: jobs queued, jobs ever taken.
    std::atomic<std::size_t> queued{0};
    std::atomic<std::uint64_t> taken{0};
    std::atomic<bool> stop_seen{false};

    // With the lock held: whether an idle thread will take the job just queued.
    bool hand_to_idle() {
        if (idle < queue.size())
            return false;
        if (watching < queue.size())
            wake.notify_one();
        return true;
    }
};

namespace {

void worker(std::shared_ptr<BlockingPool::State> state) {
    auto& s = *state;
    std::unique_lock lock(s.mutex);
    bool watched = false;
    for (;;) {
        if (!s.queue.empty()) {
            auto job = std::move(s.queue.front());
            s.queue.pop_front();
            s.queued.store(s.queue.size(), std::memory_order_relaxed);
            s.taken.fetch_add(1, std::memory_order_release);
            lock.unlock();
            job();
            job = nullptr; // captured state ends off the lock
            lock.lock();
            watched = false;
            continue;
        }
        if (s.stopping)
            break;
        ++s.idle;
        if (!watched) {
            watched = true;
            ++s.watching;
            lock.unlock();
            const auto until = Clock::now() + watch_for;
            while (s.queued.load(std::memory_order_acquire) == 0 &&
                   !s.stop_seen.load(std::memory_order_relaxed) && Clock::now() < until)
                std::this_thread::yield();
            lock.lock();
            --s.watching;
            --s.idle;
            continue;
        }
        bool woken =
            s.wake.wait_for(lock, s.idle_end, [&] { return !s.queue.empty() || s.stopping; });
        --s.idle;
        if (!woken)
            break;
    }
    --s.threads;
    s.ended.notify_all();
}

} // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_end)
    : state_(std::make_shared<State>()) {
    state_->max_threads = max_threads;
    state_->idle_end = idle_end;
}

BlockingPool::~BlockingPool() {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    s.stopping = true;
    s.stop_seen = true;
    s.wake.notify_all();
    s.ended.wait(lock, [&] { return s.threads == 0; });
}

bool BlockingPool::submit(std::function<void()> job) {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    s.queue.push_back(std::move(job));
    s.queued.store(s.queue.size(), std::memory_order_release);
    if (s.hand_to_idle())
        return true;
    if (s.threads > 0 && s.threads < s.max_threads) {
        const auto mine = s.taken.load(std::memory_order_relaxed) + s.queue.size();
        lock.unlock();
        const auto until = Clock::now() + handoff_wait;
        while (s.taken.load(std::memory_order_acquire) < mine && Clock::now() < until)
            std::this_thread::yield();
        lock.lock();
        if (s.taken.load(std::memory_order_relaxed) >= mine || s.hand_to_idle())
            return true;
    }
    if (s.threads < s.max_threads) {
        try {
            std::thread(worker, state_).detach();
            ++s.threads;
        } catch (const std::system_error&) {
            if (s.threads == 0) {
                s.queue.pop_back();
                s.queued.store(s.queue.size(), std::memory_order_relaxed);
                return false;
            }
        }
    }
    s.wake.notify_one();
    return true;
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

BlockingPool& blocking_pool() {
    // Never destroyed: jobs still running at exit (an exchange nobody waits for) keep it.
    static auto* pool = new BlockingPool();
    return *pool;
}

} // namespace mcp
