/*
 * Reads the precise system time and converts it to whole microseconds since the Unix epoch,
 * 1970-01-01 UTC.
 */
#include "platform/clock.hpp"

#include <windows.h>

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

} // namespace plat
