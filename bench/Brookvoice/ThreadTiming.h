#pragma once
// Wall time and the calling thread's processor time of a stretch of work, for
// benchmarks that compare against a reference in the same run: processor time
// is not inflated by other processes on a busy machine.
#include <time.h>

#include <algorithm>
#include <chrono>

namespace benchsupport {

inline double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Started on construction; `stop` gives the times so far, `keepBest` keeps
// the smaller of each.
struct Timing {
    std::chrono::steady_clock::time_point wallStart = std::chrono::steady_clock::now();
    double cpuStart = threadSeconds();
    double wall = 1e9, cpu = 1e9;

    Timing stop() const {
        Timing t = *this;
        t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        t.cpu = threadSeconds() - cpuStart;
        return t;
    }
    void keepBest(const Timing& t) {
        wall = std::min(wall, t.wall);
        cpu = std::min(cpu, t.cpu);
    }
};

}  // namespace benchsupport
