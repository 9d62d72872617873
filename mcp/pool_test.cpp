#include "mcp/pool.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace mcp {
namespace {

using namespace std::chrono_literals;

TEST(BlockingPool, BlockingJobsRunSideBySideUpToTheLimitAndIdleThreadsEnd) {
    BlockingPool pool(4, 100ms);
    std::latch all_in(4);
    std::atomic<int> done{0}, entered{0};
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(pool.submit([&] {
            if (entered++ < 4) {
                all_in.count_down(); // the first four wait for each other: they run at once
                all_in.wait();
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
