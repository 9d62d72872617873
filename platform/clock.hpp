#pragma once
// Wall-clock time in UTC, and pauses.

#include <chrono>
#include <cstdint>
#include <string>

namespace plat {

// Microseconds since 1970-01-01T00:00:00Z.
std::int64_t utc_now_micros();

// "%Y-%m-%dT%H:%M:%S" plus six fraction digits and "Z", e.g. 2026-12-21T10:40:07.123456Z.
std::string format_utc_micros(std::int64_t micros);

// Blocks the calling thread for at least `duration`, as precisely as the platform allows (on
// Windows a high-resolution waitable timer where the system has one, else Sleep).
void pause_for(std::chrono::milliseconds duration);

} // namespace plat
