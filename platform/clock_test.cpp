#include "platform/clock.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Clock, FormatsMicrosecondsInUtc) {
    struct Case {
        std::int64_t micros;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000000Z"},
        {1'798'886'407'123'456, "2027-01-02T10:40:07.123456Z"},
        {951'782'400'000'001, "2000-02-29T00:00:00.000001Z"},
        {-1, "1969-12-31T23:59:59.999999Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::format_utc_micros(c.micros), c.text) << c.micros;
}

TEST(Clock, NowIsAfter2020) {
    EXPECT_GT(plat::utc_now_micros(), 1'577'836'800'000'000);
}

TEST(Clock, PauseLastsAtLeastItsDuration) {
    for (auto wanted : {0ms, 1ms, 100ms}) {
        const auto t0 = std::chrono::steady_clock::now();
        plat::pause_for(wanted);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(took, wanted);
        EXPECT_LT(took, wanted + 5s); // generous: a loaded machine, not precision
    }
}
