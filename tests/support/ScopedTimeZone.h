#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quill::test {

// Sets TZ for the life of the object and restores the earlier value afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
    ~ScopedTimeZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// Central European time with its daylight saving rules, written out so that no time-zone
// database is needed.
inline constexpr const char* kBerlinRules = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace quill::test
