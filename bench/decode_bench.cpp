// Decoding the 48 frames as the viewer does at start-up (frame 0 whole, of the
// others only the part that changes, one task per frame over the cores), and
// for reference libjpeg-turbo decoding all of every frame into buffers that
// are already in memory, on as many threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/frames.h"
#include "runtime/jpeg_decoder.h"
#include "viewer/quorindel.h"

namespace {

unsigned threadsFor(const benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    return threads != 0 ? threads : std::max(1U, std::thread::hardware_concurrency());
}

void BM_HeldFrames(benchmark::State& state) {
    const unsigned threads = threadsFor(state);
    for (auto _ : state) {
        quorindel::HeldFrames frames = quorindel::FrameDecoding(threads).take();
        benchmark::DoNotOptimize(frames.parts.data());
        if (frames.failed >= 0) {
            state.SkipWithError("a frame cannot be decoded");
            break;
        }
    }
}
// threads:0 is one thread per core.
BENCHMARK(BM_HeldFrames)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WholeFramesIntoTouchedBuffers(benchmark::State& state) {
    const unsigned threads = threadsFor(state);
    std::vector<QByteArray> data;
    std::vector<QImage> targets;
    for (int entry = 0; entry < quorindel::kFrameCount; ++entry) {
        data.push_back(quorindel::frameData(entry));
        targets.emplace_back(670, 729, QImage::Format_RGB32);
        targets.back().fill(Qt::black);
    }
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        std::atomic<int> next{0};
        auto work = [&] {
            for (int entry = next++; entry < quorindel::kFrameCount; entry = next++) {
                const auto index = static_cast<std::size_t>(entry);
                const QByteArray& bytes = data[index];
                if (!quorindel::decodeJpegInto(reinterpret_cast<const uchar*>(bytes.constData()),
                                               static_cast<std::size_t>(bytes.size()), targets[index])) {
                    failed = true;
                }
            }
        };
        std::vector<std::thread> pool;
        for (unsigned i = 0; i < threads; ++i) {
            pool.emplace_back(work);
        }
        for (std::thread& thread : pool) {
            thread.join();
        }
        benchmark::DoNotOptimize(targets.data());
    }
    if (failed) {
        state.SkipWithError("a frame cannot be decoded");
    }
}
BENCHMARK(BM_WholeFramesIntoTouchedBuffers)->ArgName("threads")->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
