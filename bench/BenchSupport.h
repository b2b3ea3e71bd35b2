#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace quill::bench {

// A field of the process's status in kB: "VmRSS:" the resident size now, "VmHWM:" its
// high-water mark since the last resetPeak().
inline long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

// Starts the resident high-water mark again from the size now.
inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The p-th percentile (p from 0 to 1) by the nearest rank: the smallest value that at least
// p of the values do not exceed. p = 0.5 of an even count is the lower of the middle two.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = std::size_t(std::ceil(p * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// The processor time of the whole process so far (user and system, every thread), in ms.
inline double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace quill::bench
