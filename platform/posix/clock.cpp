/*
 * Reads the wall clock as microseconds since the Unix epoch and puts the calling thread to sleep.
 */
#include "platform/clock.hpp"

#include <thread>
#include <time.h>

namespace plat {

std::int64_t utc_now_micros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void pause_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

} // namespace plat
