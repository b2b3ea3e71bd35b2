#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quill {

// Date-time values count days since 1899-12-30, with the time of day as the fraction; day 25569
// is 1970-01-01.
inline constexpr double kUnixEpochDay = 25569.0;

// Dates are shown in the years 1 to 9999. A moment before 0001-01-01 00:00 or after
// 9999-12-31 23:59:59 local time converts to that first or last moment; so does a date-time
// value outside them when it is written as text.
inline constexpr double kFirstDateTime = -693593.0;                     // 0001-01-01 00:00:00
inline constexpr double kLastDateTime = 2958465.0 + 86399.0 / 86400.0;  // 9999-12-31 23:59:59
inline constexpr std::int64_t kFirstUnixSecond = -62135596800;          // 0001-01-01 00:00:00
inline constexpr std::int64_t kLastUnixSecond = 253402300799;           // 9999-12-31 23:59:59

// The date-time value of a local time given in whole seconds since 1970-01-01 00:00: whole days
// and the second of the day are split in integers first, so that no precision is lost for
// large values before the division. LocalTimeConverter makes its values so.
[[nodiscard]] double DateTimeOfLocalSeconds(std::int64_t localSeconds);

// Turns message times (seconds since 1970-01-01 UTC) into local date-time values by the
// process's time-zone rules (TZ or the system zone), daylight saving included, so each time
// shows the wall-clock time at which it was sent.
//
// Asking the C library once per message is slow, so the offset from UTC is remembered per hour
// of UTC time. An hour is remembered only when its first and its last second have the same
// offset; an hour that holds a change of offset is asked about second by second. The converter
// reads the zone when it is made: make a new one after TZ changes.
class LocalTimeConverter {
public:
    LocalTimeConverter();

    // The local date-time of a moment, held within the years 1 to 9999 (see kFirstDateTime).
    [[nodiscard]] double ToDateTime(std::int64_t unixSeconds);
    // Local time minus UTC, in seconds, at that moment; 0 where the C library cannot tell.
    [[nodiscard]] std::int64_t UtcOffset(std::int64_t unixSeconds);

private:
    struct Slot {
        std::int64_t hour = INT64_MIN;
        std::int64_t offset = 0;
    };
    static constexpr std::size_t kSlots = 4096;
    std::array<Slot, kSlots> cache_{};
};

// "Jan" ... "Dec", whatever the locale.
inline constexpr std::array<std::string_view, 12> kShortMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Appends the date text "mmm d, yyyy h:mm" of a date-time value: English month abbreviation,
// day and hour without leading zero, four-digit year, the time separator, two-digit minutes.
// A value outside the years 1 to 9999 is written as the first or last moment of that range; a
// value that is not a number as day 0 (Dec 30, 1899 0:00).
void AppendDateText(std::string& out, double dateTime, std::string_view timeSeparator);
// The same into a buffer of at least kMaxDateText + timeSeparator.size() bytes; returns the end.
inline constexpr std::size_t kMaxDateText = 48;
char* WriteDateText(char* out, double dateTime, std::string_view timeSeparator);
[[nodiscard]] std::string DateText(double dateTime, std::string_view timeSeparator);

// The time separator of the current LC_TIME locale, taken from its time format; ":" when the
// format does not show one.
[[nodiscard]] std::string LocaleTimeSeparator();

}  // namespace quill
