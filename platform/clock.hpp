#pragma once
// Wall-clock time in UTC.

#include <cstdint>
#include <string>

namespace plat {

// Microseconds since 1970-01-01T00:00:00Z.
std::int64_t utc_now_micros();

// "%Y-%m-%dT%H:%M:%S" plus six fraction digits and "Z", e.g. 2026-12-21T10:40:07.123456Z.
std::string format_utc_micros(std::int64_t micros);

} // namespace plat
