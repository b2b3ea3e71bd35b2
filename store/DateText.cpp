#include "store/DateText.h"

#include <langinfo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

namespace quill {

namespace {

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The offset the C library gives for one moment, or nothing when it cannot convert it.
bool offsetAt(std::int64_t unixSeconds, std::int64_t& offset) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return false;
    offset = tm.tm_gmtoff;
    return true;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// The proleptic Gregorian date of a day counted from 1970-01-01.
CivilDate civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {std::int64_t(yoe) + era * 400 + (m <= 2), m, d};
}

char* writeNumber(char* out, std::int64_t value, int minDigits) {
    // The parts of a date held within the years 1 to 9999 are written digit by digit.
    if (value >= 0 && value < 10000) {
        const auto v = unsigned(value);
        const int digits = std::max(v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1, minDigits);
        unsigned rest = v;
        for (int i = digits - 1; i >= 0; --i) {
            out[i] = char('0' + rest % 10);
            rest /= 10;
        }
        return out + digits;
    }
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    const char* digits = buffer;
    if (value < 0) {
        *out++ = '-';
        ++digits;
    }
    for (auto n = end - digits; n < minDigits; ++n)
        *out++ = '0';
    std::memcpy(out, digits, std::size_t(end - digits));
    return out + (end - digits);
}

}  // namespace

LocalTimeConverter::LocalTimeConverter() {
    tzset();
}

std::int64_t LocalTimeConverter::UtcOffset(std::int64_t unixSeconds) {
    const std::int64_t hour = floorDiv(unixSeconds, 3600);
    Slot& slot = cache_[static_cast<std::uint64_t>(hour) % kSlots];
    if (slot.hour == hour) return slot.offset;

    std::int64_t first = 0, last = 0;
    if (hour > INT64_MIN / 3600 + 1 && hour < INT64_MAX / 3600 - 1 &&
        offsetAt(hour * 3600, first) && offsetAt(hour * 3600 + 3599, last) && first == last) {
        slot = {hour, first};
        return first;
    }
    std::int64_t exact = 0;
    return offsetAt(unixSeconds, exact) ? exact : 0;
}

double DateTimeOfLocalSeconds(std::int64_t localSeconds) {
    const std::int64_t days = floorDiv(localSeconds, 86400);
    return double(days) + kUnixEpochDay + double(localSeconds - days * 86400) / 86400.0;
}

double LocalTimeConverter::ToDateTime(std::int64_t unixSeconds) {
    // Brought near the years 1 to 9999 first, so that adding the offset (less than a day)
    // cannot overflow, then held within them in local time.
    constexpr std::int64_t kMargin = 2 * 86400;
    unixSeconds = std::clamp(unixSeconds, kFirstUnixSecond - kMargin, kLastUnixSecond + kMargin);
    const std::int64_t offset = UtcOffset(unixSeconds);
    return DateTimeOfLocalSeconds(
        std::clamp(unixSeconds + offset, kFirstUnixSecond, kLastUnixSecond));
}

char* WriteDateText(char* out, double dateTime, std::string_view timeSeparator) {
    if (std::isnan(dateTime)) dateTime = 0;
    dateTime = std::clamp(dateTime, kFirstDateTime, kLastDateTime);
    double whole = std::floor(dateTime);
    // Decoded to the millisecond, rounding, as date-time values are usually read.
    auto ms = static_cast<std::int64_t>(std::llround((dateTime - whole) * 86400000.0));
    if (ms >= 86400000) {
        whole += 1;
        ms -= 86400000;
    }
    const CivilDate date = civilFromDays(static_cast<std::int64_t>(whole) - 25569);
    const std::int64_t minuteOfDay = ms / 60000;

    std::memcpy(out, kShortMonthNames[date.month - 1].data(), 3);
    out[3] = ' ';
    out = writeNumber(out + 4, date.day, 1);
    *out++ = ',';
    *out++ = ' ';
    out = writeNumber(out, date.year, 4);
    *out++ = ' ';
    out = writeNumber(out, minuteOfDay / 60, 1);
    std::memcpy(out, timeSeparator.data(), timeSeparator.size());
    return writeNumber(out + timeSeparator.size(), minuteOfDay % 60, 2);
}

void AppendDateText(std::string& out, double dateTime, std::string_view timeSeparator) {
    const std::size_t at = out.size();
    out.resize(at + kMaxDateText + timeSeparator.size());
    char* end = WriteDateText(out.data() + at, dateTime, timeSeparator);
    out.resize(std::size_t(end - out.data()));
}

std::string DateText(double dateTime, std::string_view timeSeparator) {
    std::string out;
    AppendDateText(out, dateTime, timeSeparator);
    return out;
}

std::string LocaleTimeSeparator() {
    // The first literal text after the first conversion of the locale's time format ("%H:%M:%S"
    // gives ":", "%H.%M.%S" gives "."); the composite conversions stand for ":".
    const char* format = nl_langinfo(T_FMT);
    if (format == nullptr) return ":";
    std::string_view f(format);
    bool seenConversion = false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '%') {
            std::size_t j = i + 1;
            while (j < f.size() && std::string_view("EO_-0^#").find(f[j]) != std::string_view::npos)
                ++j;
            if (j >= f.size()) break;
            const char c = f[j];
            if (c == 'T' || c == 'R' || c == 'r') return ":";
            seenConversion = seenConversion || c != '%';
            i = j;
            continue;
        }
        if (seenConversion && f[i] != ' ') {
            std::size_t end = i;
            while (end < f.size() && f[end] != '%' && f[end] != ' ')
                ++end;
            return std::string(f.substr(i, end - i));
        }
    }
    return ":";
}

}  // namespace quill
