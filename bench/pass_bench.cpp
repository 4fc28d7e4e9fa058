// One pass of the playback loop with no pause: show the next frame and process
// events twice, painting into a real X window.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <chrono>
#include <optional>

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

void BM_Pass(benchmark::State& state) {
    // Offscreen painting would leave out the transfer to the X server.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs the xcb platform: run under X with QT_QPA_PLATFORM unset or xcb");
        return;
    }
    std::optional<PlayingViewer> playing;
    try {
        playing.emplace(state.range(0) != 0);
        // Settles the first exposure and paints before timing.
        for (int i = 0; i < quorindel::kFrameCount; ++i) {
            playing->viewer.Pass();
        }
    } catch (const quorindel::ProgramEnd& end) {
        state.SkipWithError(end.report.c_str());
        return;
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        playing->viewer.Pass();
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.counters["passes/s"] = static_cast<double>(state.iterations()) / elapsed.count();
}
// changing:0 leaves out the painting, to tell it from the event processing.
BENCHMARK(BM_Pass)->ArgName("changing")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
