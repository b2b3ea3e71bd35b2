#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/DateText.h"
#include "tests/support/ScopedTimeZone.h"

namespace quill {
namespace {

TEST(DateTextTest, LocalWallClockTimeWithDaylightSaving) {
    test::ScopedTimeZone zone(test::kBerlinRules);
    LocalTimeConverter clock;
    struct Case {
        std::int64_t unixSeconds;
        const char* text;
    } cases[] = {
        {0, "Jan 1, 1970 1:00"},             // a date of 0: the epoch in local time
        {1752400000, "Jul 13, 2025 11:46"},  // summer: UTC + 2
        {1236431100, "Mar 7, 2009 14:05"},   // winter: UTC + 1
        {1743296399, "Mar 30, 2025 1:59"},   // the last second before the clocks go on
        {1743296400, "Mar 30, 2025 3:00"},   // ... and the first after
        {1761440399, "Oct 26, 2025 2:59"},   // summer time's last second
        {1761440400, "Oct 26, 2025 2:00"},   // back to standard time
        {951782400, "Feb 29, 2000 1:00"},    // leap day
        {-86400, "Dec 31, 1969 1:00"},       // before the epoch
        {4102444800 + 3600 * 13 + 60 * 9, "Jan 1, 2100 14:09"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateText(clock.ToDateTime(c.unixSeconds), ":"), c.text) << c.unixSeconds;
    EXPECT_EQ(DateText(clock.ToDateTime(1236431100), "."), "Mar 7, 2009 14.05");
}

// Moments and date-time values beyond the years 1 to 9999, down to the ends of the 64-bit range,
// are held at the first or last moment of that range, in zones on both sides of UTC.
TEST(DateTextTest, DatesOutsideTheYears1To9999AreHeldAtTheEnds) {
    struct Case {
        const char* zone;
        std::int64_t unixSeconds;
        const char* text;
    } cases[] = {
        {"UTC0", INT64_MIN, "Jan 1, 0001 0:00"},
        {"UTC0", INT64_MIN + 1, "Jan 1, 0001 0:00"},
        {"UTC0", kFirstUnixSecond, "Jan 1, 0001 0:00"},
        {"UTC0", kLastUnixSecond, "Dec 31, 9999 23:59"},
        {"UTC0", INT64_MAX, "Dec 31, 9999 23:59"},
        {"JST-9", INT64_MIN, "Jan 1, 0001 0:00"},
        {"JST-9", kFirstUnixSecond, "Jan 1, 0001 9:00"},
        {"JST-9", INT64_MAX, "Dec 31, 9999 23:59"},
        {"EST5", INT64_MIN, "Jan 1, 0001 0:00"},
        {"EST5", INT64_MAX, "Dec 31, 9999 23:59"},
        {"EST5", kLastUnixSecond, "Dec 31, 9999 18:59"},
        {"EST5", 253402318800, "Dec 31, 9999 23:59"},  // the last moment of local 9999
    };
    for (const Case& c : cases) {
        test::ScopedTimeZone zone(c.zone);
        LocalTimeConverter clock;
        EXPECT_EQ(DateText(clock.ToDateTime(c.unixSeconds), ":"), c.text)
            << c.zone << " " << c.unixSeconds;
    }
    for (double value : {1e20, 3e6, HUGE_VAL})
        EXPECT_EQ(DateText(value, ":"), "Dec 31, 9999 23:59") << value;
    for (double value : {-1e20, -7e5, -HUGE_VAL})
        EXPECT_EQ(DateText(value, ":"), "Jan 1, 0001 0:00") << value;
}

TEST(DateTextTest, CachedOffsetsAgreeWithTheCLibraryAcrossTransitions) {
    // Zones with daylight saving in either hemisphere, a half-hour shift, a zone without whole
    // hours, and historic offsets that change in the middle of an hour.
    std::vector<std::string> zones{test::kBerlinRules, "UTC0",
                                   "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"};
    for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                             "Asia/Kathmandu", "Europe/Amsterdam", "America/Sao_Paulo"})
        if (std::filesystem::exists(std::string("/usr/share/zoneinfo/") + name))
            zones.push_back(name);

    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::int64_t> anyTime(-2'500'000'000, 4'200'000'000);
    for (const std::string& name : zones) {
        test::ScopedTimeZone zone(name);
        LocalTimeConverter clock;
        std::vector<std::int64_t> moments;
        for (int i = 0; i < 20000; ++i)
            moments.push_back(anyTime(random));
        // Every minute of the weeks around the transitions of 2025 and of 1937.
        for (std::int64_t start : {1743000000LL, 1743800000LL, 1761200000LL, -1026000000LL})
            for (std::int64_t t = start; t < start + 7 * 86400; t += 60)
                moments.push_back(t);
        for (std::int64_t t : moments) {
            const std::time_t tt = t;
            std::tm tm{};
            ASSERT_NE(localtime_r(&tt, &tm), nullptr);
            ASSERT_EQ(clock.UtcOffset(t), tm.tm_gmtoff) << name << " at " << t;
        }
    }
}

TEST(DateTextTest, TimeSeparatorOfTheCLocale) {
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(LocaleTimeSeparator(), ":");
}

}  // namespace
}  // namespace quill
