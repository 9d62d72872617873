/*
 * Turns a count of microseconds since 1970 into a UTC text using integer arithmetic alone, for
 * times before 1970 too.
 */
#include "platform/clock.hpp"

#include <cstdio>

namespace plat {

namespace {
// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01. Years then start in March, so a leap day falls at the year's end.
    // For z = 0 this gives era 4, year of era 369, day of year 306 and mp 10, hence 1 January
    // 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2 ? 1 : 0;
}
} // namespace

std::string format_utc_micros(std::int64_t micros) {
    constexpr std::int64_t per_day = 86'400'000'000;
    std::int64_t days = micros / per_day;
    std::int64_t rest = micros % per_day;
    // Division rounds toward zero, so -1 gives day 0 and rest -1. The correction makes that day -1
    // and the last microsecond of the day.
    if (rest < 0) {
        rest += per_day;
        --days;
    }
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    const auto secs = rest / 1'000'000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%06lldZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60),
                  static_cast<long long>(rest % 1'000'000));
    return buf;
}

} // namespace plat
