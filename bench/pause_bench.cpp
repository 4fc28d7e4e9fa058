// The busy pause: how long a count of R iterations really takes, against
// R x kIterationTime.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "viewer/pause.h"

namespace {

void BM_PauseCount(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::int64_t iterations = state.range(0);
    const std::chrono::duration<double> due = iterations * quorindel::kIterationTime;
    quorindel::BusyCounter counter;
    Clock::duration total{};
    double worst = 1.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        counter.count(iterations);
        const Clock::duration length = Clock::now() - start;
        total += length;
        const double ratio = std::chrono::duration<double>(length) / due;
        worst = std::abs(ratio - 1.0) > std::abs(worst - 1.0) ? ratio : worst;
    }
    const double mean = std::chrono::duration<double>(total) / due / static_cast<double>(state.iterations());
    state.counters["ratio"] = mean;
    state.counters["worst"] = worst;
}
// Fixed repeats keep the whole run near a second per count whatever the machine.
BENCHMARK(BM_PauseCount)->Arg(1000)->Iterations(400)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PauseCount)->Arg(10000)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PauseCount)->Arg(100000)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PauseCount)->Arg(1000001)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
