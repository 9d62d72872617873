#include "mcp/pool.hpp"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace mcp {
namespace {

using namespace std::chrono_literals;

// A meeting point for `n` threads. Not std::latch: the atomic wait under it, in the mingw-w64
// libstdc++ of GCC 12 (no native wait there), can miss a wake-up, and a waiter then hangs.
class Rendezvous {
  public:
    explicit Rendezvous(int n) : left_(n) {}
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (--left_ == 0)
            all_.notify_all();
        all_.wait(lock, [&] { return left_ <= 0; });
    }
    void wait() {
        std::unique_lock lock(mutex_);
        all_.wait(lock, [&] { return left_ <= 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable all_;
    int left_;
};

TEST(BlockingPool, BlockingJobsRunSideBySideUpToTheLimitAndIdleThreadsEnd) {
    BlockingPool pool(4, 100ms);
    Rendezvous all_in(4);
    std::atomic<int> done{0}, entered{0};
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(pool.submit([&] {
            if (entered++ < 4) {
                all_in.arrive_and_wait(); // the first four wait for each other: they run at once
            }
            ++done;
        }));
    all_in.wait();
    for (int i = 0; i < 200 && done < 6; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(done, 6);
    EXPECT_LE(pool.threads(), 4u);
    for (int i = 0; i < 200 && pool.threads() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.threads(), 0u);
    // A job after the threads ended starts a new one.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.submit([&] { ran = true; }));
    for (int i = 0; i < 200 && !ran; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace mcp
