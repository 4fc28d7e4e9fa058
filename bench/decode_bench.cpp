// Decoding all 48 frames: one after another, and spread over every core as the
// viewer does at start-up.
#include <benchmark/benchmark.h>

#include "runtime/frames.h"

namespace {

void BM_DecodeFrames(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        std::vector<QImage> images = quorindel::decodeFrames(threads);
        benchmark::DoNotOptimize(images.data());
        if (images.front().isNull()) {
            state.SkipWithError("frame 0 cannot be decoded");
            break;
        }
    }
}
// threads:0 is one thread per core.
BENCHMARK(BM_DecodeFrames)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
