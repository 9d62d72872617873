#include "platform/clock.hpp"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace plat {

std::int64_t utc_now_micros() {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    ULARGE_INTEGER t{};
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    // FILETIME counts 100 ns steps since 1601-01-01.
    return static_cast<std::int64_t>(t.QuadPart / 10) - 11'644'473'600'000'000LL;
}

void pause_for(std::chrono::milliseconds duration) {
    if (duration.count() <= 0)
        return;
    // Sleep rounds up to the timer resolution (about 109 ms for 100 ms by default). Windows
    // before 10 1803 refuses the high-resolution flag: then Sleep it is.
    const HANDLE timer = CreateWaitableTimerExW(
        nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer != nullptr) {
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>(duration.count()) * 10'000; // relative, 100 ns
        const bool waited = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                            WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
        CloseHandle(timer);
        if (waited)
            return;
    }
    Sleep(static_cast<DWORD>(duration.count()));
}

} // namespace plat
