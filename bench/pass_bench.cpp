// One pass of the playback loop with no pause: show the next frame and process
// events twice, painting into a real X window. And the same passes with the
// frames held by their whole changing area, taking turns with the tiles the
// viewer holds them by, for the ratio of the two.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "runtime/frames.h"
#include "runtime/jpeg_decoder.h"
#include "runtime/qt_runtime.h"
#include "viewer/quorindel.h"

namespace {

// The viewer mid-playback, running forwards over the whole clip.
struct PlayingViewer {
    quorindel::QtRuntime runtime;
    quorindel::BusyCounter pause;
    quorindel::Quorindel viewer{runtime, pause};

    explicit PlayingViewer(bool changing) {
        runtime.show(viewer);
        for (int i = 0; i < quorindel::kFrameCount; ++i) {
            viewer.frames[static_cast<std::size_t>(i)] = runtime.holderPicture(i + 1);
        }
        viewer.n = 1;
        // A one-frame clip shows the same picture every pass: nothing to repaint.
        viewer.v1 = static_cast<std::int16_t>(changing ? 47 : 0);
        viewer.v2 = static_cast<std::int16_t>(changing ? 48 : 1);
        viewer.k = quorindel::PauseCount{-1.0F};
    }
};

bool onX(benchmark::State& state) {
    // Offscreen painting would leave out the transfer to the X server.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs the xcb platform: run under X with QT_QPA_PLATFORM unset or xcb");
        return false;
    }
    return true;
}

// The viewer playing, its first exposure settled and every frame painted once.
bool startPlaying(benchmark::State& state, std::optional<PlayingViewer>& playing, bool changing) {
    try {
        playing.emplace(changing);
        for (int i = 0; i < quorindel::kFrameCount; ++i) {
            playing->viewer.Pass();
        }
    } catch (const quorindel::ProgramEnd& end) {
        state.SkipWithError(end.report.c_str());
        return false;
    }
    return true;
}

using Clock = std::chrono::steady_clock;

void BM_Pass(benchmark::State& state) {
    std::optional<PlayingViewer> playing;
    if (!onX(state) || !startPlaying(state, playing, state.range(0) != 0)) {
        return;
    }
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        playing->viewer.Pass();
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.counters["passes/s"] = static_cast<double>(state.iterations()) / elapsed.count();
}
// changing:0 leaves out the painting, to tell it from the event processing.
BENCHMARK(BM_Pass)->ArgName("changing")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Every frame held by its whole changing area over the same backdrop, as the
// viewer held them before tiles: each change repaints all of the area.
struct WholeAreaFrames {
    std::vector<QImage> areas;
    std::vector<quorindel::QtPicture> pictures;

    explicit WholeAreaFrames(const QImage& backdrop) {
        const QRegion area(quorindel::kFramesChangingArea);
        for (int entry = 0; entry < quorindel::kFrameCount; ++entry) {
            const QByteArray data = quorindel::frameData(entry);
            const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
            const auto size = static_cast<std::size_t>(data.size());
            areas.push_back(quorindel::decodeJpeg(bytes, size, quorindel::kFramesChangingArea));
        }
        pictures.reserve(areas.size());
        for (const QImage& pixels : areas) {
            pictures.emplace_back(backdrop, area, pixels.constBits());
        }
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

constexpr int kTurns = 15;
constexpr int kPassesPerTurn = 2 * quorindel::kFrameCount;

// Turns of passes over the frames as the viewer holds them and as held whole,
// in one window, so that both meet the same load on the machine.
void BM_TilesAgainstWholeArea(benchmark::State& state) {
    std::optional<PlayingViewer> playing;
    if (!onX(state) || !startPlaying(state, playing, true)) {
        return;
    }
    quorindel::QtRuntime& runtime = playing->runtime;
    const auto held = [&](int entry) {
        return dynamic_cast<const quorindel::QtPicture*>(runtime.holderPicture(entry % quorindel::kFrameCount + 1));
    };
    const WholeAreaFrames whole(held(0)->backdrop());
    for (const QImage& area : whole.areas) {
        if (area.isNull()) {
            state.SkipWithError("a frame cannot be decoded");
            return;
        }
    }
    std::array<const quorindel::Picture*, quorindel::kFrameCount> tiles{};
    std::array<const quorindel::Picture*, quorindel::kFrameCount> areas{};
    double rectangles = 0;
    for (int i = 0; i < quorindel::kFrameCount; ++i) {
        tiles[static_cast<std::size_t>(i)] = held(i);
        areas[static_cast<std::size_t>(i)] = &whole.pictures[static_cast<std::size_t>(i)];
        rectangles += held(i)->own().united(held(i + 1)->own()).rectCount();
    }

    std::vector<double> tileRates;
    std::vector<double> areaRates;
    std::vector<double> ratios;
    const auto turn = [&](const auto& frames) {
        playing->viewer.frames = frames;
        // Not timed: it changes from a frame of the other holding.
        playing->viewer.Pass();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kPassesPerTurn; ++i) {
            playing->viewer.Pass();
        }
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        return kPassesPerTurn / elapsed.count();
    };
    for (auto _ : state) {
        for (int i = 0; i < kTurns; ++i) {
            // Each goes first in every other turn.
            if (i % 2 == 0) {
                tileRates.push_back(turn(tiles));
                areaRates.push_back(turn(areas));
            } else {
                areaRates.push_back(turn(areas));
                tileRates.push_back(turn(tiles));
            }
            ratios.push_back(tileRates.back() / areaRates.back());
        }
    }
    state.counters["tiles passes/s"] = median(tileRates);
    state.counters["whole area passes/s"] = median(areaRates);
    state.counters["ratio"] = median(ratios);
    state.counters["rectangles per change"] = rectangles / quorindel::kFrameCount;
}
BENCHMARK(BM_TilesAgainstWholeArea)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
