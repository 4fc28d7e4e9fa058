/*
 * Turns a pause count into a number of iterations, then spends each iteration busy-waiting on the
 * calling thread for a fixed slot of time.
 */
#include "viewer/pause.h"

#include <cmath>

namespace quorindel {

std::int64_t pauseIterations(PauseCount end) {
    if (const auto* whole = std::get_if<std::int32_t>(&end)) {
        return *whole >= 0 ? std::int64_t{*whole} + 1 : 0;
    }
    const float value = std::get<float>(end);
    // Written so that NaN, which no count can pass, gives no iteration.
    if (!(value >= 0.0F)) {
        return 0;
    }
    // An end of 2.7 floors to 2, so the count runs 0, 1 and 2, which is three iterations.
    return static_cast<std::int64_t>(std::floor(value)) + 1;
}

void BusyCounter::count(std::int64_t iterations) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (std::int64_t i = 1; i <= iterations; ++i) {
        // Due times are measured from the start, so a slot that runs late does not push back the
        // later ones.
        const Clock::time_point due = start + i * kIterationTime;
        while (Clock::now() < due) {
        }
    }
}

}  // namespace quorindel
