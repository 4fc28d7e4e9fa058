// Decoding the 48 frames as the viewer does at start-up (frame 0 whole, of the
// others only the part that changes, one task per frame over the cores), and
// for reference libjpeg-turbo decoding all of every frame into buffers that
// are already in memory, on as many threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "runtime/frames.h"
#include "runtime/jpeg_decoder.h"
#include "runtime/parallel_for.h"
#include "viewer/quorindel.h"

namespace {

// How many tiles each frame holds and what the frames take in all.
void countTiles(benchmark::State& state, const quorindel::HeldFrames& frames) {
    std::vector<double> tiles;
    double bytes = static_cast<double>(frames.whole.sizeInBytes());
    for (std::size_t entry = 1; entry < frames.own.size(); ++entry) {
        tiles.push_back(frames.own[entry].count);
        for (const QRect& rect : frames.own[entry].rects) {
            bytes += 4.0 * rect.width() * rect.height();
        }
    }
    std::sort(tiles.begin(), tiles.end());
    state.counters["tiles min"] = tiles.front();
    state.counters["tiles median"] = tiles[tiles.size() / 2];
    state.counters["tiles max"] = tiles.back();
    state.counters["tiles per frame"] = static_cast<double>(quorindel::changingAreaTiles().size());
    state.counters["frames MB"] = bytes / 1e6;
}

void BM_HeldFrames(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        quorindel::HeldFrames frames = quorindel::FrameDecoding(threads).take();
        benchmark::DoNotOptimize(frames.own.data());
        if (frames.failed >= 0) {
            state.SkipWithError("a frame cannot be decoded");
            break;
        }
    }
    if (!state.error_occurred()) {
        countTiles(state, quorindel::FrameDecoding(threads).take());
    }
}
// threads:0 is one thread per core.
BENCHMARK(BM_HeldFrames)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_WholeFramesIntoTouchedBuffers(benchmark::State& state) {
    const auto threads = static_cast<unsigned>(state.range(0));
    const std::vector<QByteArray> data = quorindel::embeddedFrameData();
    std::vector<QImage> targets;
    for (std::size_t entry = 0; entry < data.size(); ++entry) {
        targets.emplace_back(quorindel::kFrameSize, QImage::Format_RGB32);
        targets.back().fill(Qt::black);
    }
    std::atomic<bool> failed{false};
    const auto decodeAll = [&] {
        quorindel::parallelFor(quorindel::kFrameCount, threads, [&](int entry) {
            const auto index = static_cast<std::size_t>(entry);
            const QByteArray& bytes = data[index];
            if (!quorindel::decodeJpegInto(reinterpret_cast<const uchar*>(bytes.constData()),
                                           static_cast<std::size_t>(bytes.size()), targets[index])) {
                failed = true;
            }
        });
    };
    for (auto _ : state) {
        // Started from a thread of its own, as the viewer's decoding is.
        std::thread(decodeAll).join();
        benchmark::DoNotOptimize(targets.data());
    }
    if (failed) {
        state.SkipWithError("a frame cannot be decoded");
    }
}
BENCHMARK(BM_WholeFramesIntoTouchedBuffers)->ArgName("threads")->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
