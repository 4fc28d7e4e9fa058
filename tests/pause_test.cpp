// The counted pause between frames.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "tests/support/scripted_runtime.h"

namespace quorindel::testing {
namespace {

// Pairs a pause end, as a whole or a float PauseCount, with the iteration count pauseIterations
// must give for it.
struct IterationCase {
    const char* name;
    PauseCount end;
    std::int64_t iterations;
};

class PauseIterations : public ::testing::TestWithParam<IterationCase> {};

// Counting from 0 to the end inclusive, a whole end e gives e + 1 and a float end gives floor(e) +
// 1. For example, 2.9F gives 3 and the float just below 117 gives 117.
TEST_P(PauseIterations, CountFromZeroUpToTheEndInclusive) {
    EXPECT_EQ(pauseIterations(GetParam().end), GetParam().iterations);
}

// Negative ends and NaN give 0 iterations. -0.0F compares equal to 0 and gives 1.
INSTANTIATE_TEST_SUITE_P(
    Ends, PauseIterations,
    ::testing::Values(IterationCase{"StartCount", std::int32_t{1000000}, 1000001},
                      IterationCase{"ScrubCount", std::int32_t{40000}, 40001},
                      IterationCase{"WholeZero", std::int32_t{0}, 1},
                      IterationCase{"FloatZero", 0.0F, 1},
                      IterationCase{"NegativeZero", -0.0F, 1},
                      IterationCase{"Half", 0.5F, 1},
                      IterationCase{"TwoPointNine", 2.9F, 3},
                      IterationCase{"Three", 3.0F, 4},
                      IterationCase{"JustBelow117", std::nextafter(117.0F, 0.0F), 117},
                      IterationCase{"NegativeHalf", -0.5F, 0},
                      IterationCase{"NegativeWhole", std::int32_t{-3}, 0},
                      IterationCase{"NotANumber", std::nanf(""), 0}),
    [](const auto& p) { return p.param.name; });

// Whether the count is 40001 or 0 (for -0.5F), FrameDelay records exactly one count and processes
// events exactly once.
TEST(FrameDelay, CountsOnceThenProcessesEventsOnceEvenWithoutIterations) {
    PassRig rig;
    rig.viewer.n = 1;
    for (const PauseCount k : {PauseCount{std::int32_t{40000}}, PauseCount{-0.5F}}) {
        rig.viewer.k = k;
        const int before = rig.runtime.processingCalls;
        rig.viewer.FrameDelay();
        EXPECT_EQ(rig.pause.counts.back(), pauseIterations(k));
        EXPECT_EQ(rig.runtime.processingCalls, before + 1);
    }
}

// A pass shows its frame, pauses, then processes events twice. The call list and the count checks
// pin down that order.
TEST(FrameDelay, EachPassPausesBetweenShowingAndItsTwoProcessings) {
    PassRig rig;
    rig.viewer.n = 1;
    rig.runtime.onProcessing = [&](int call) {
        // The pause of this pass has been counted by the time events are processed.
        if (call % 2 == 1) {
            // On processing calls 1 and 3, call / 2 + 1 is 1 and 2: the pause of the current pass
            // must already be counted.
            EXPECT_EQ(rig.pause.counts.size(), static_cast<std::size_t>(call / 2 + 1));
        }
    };
    const std::size_t before = rig.runtime.calls.size();
    rig.pass();
    rig.pass();
    // Only the calls made by these two passes are compared, not what the rig recorded before them.
    const std::vector<Call> tail(rig.runtime.calls.begin() + static_cast<std::ptrdiff_t>(before), rig.runtime.calls.end());
    EXPECT_EQ(tail, (std::vector<Call>{{Call::Show, 1}, {Call::Process, 1}, {Call::Process, 2},
                                       {Call::Show, 2}, {Call::Process, 3}, {Call::Process, 4}}));
    EXPECT_EQ(rig.pause.counts.size(), 2U);
}

// A normal-mode move to (1, 1) after pause 3 sets k to 60. Pauses 4 and 5 count 61, while the
// first three keep 1000001.
TEST(FrameDelay, PointerMovementAtThePauseEndChangesOnlyTheNextPause) {
    Rig rig;
    rig.runtime.at(pauseEndCall(3), {move(1.0F, 1.0F)});
    rig.runPasses(5);
    EXPECT_EQ(rig.pause.counts, (std::vector<std::int64_t>{1000001, 1000001, 1000001, 61, 61}));
}

// count(n) must take at least n times kIterationTime of steady-clock time, checked for 0, 1 and
// 4000 iterations.
TEST(BusyCounter, NeverEndsBeforeItsIterationsHaveRun) {
    BusyCounter counter;
    for (const std::int64_t iterations : {std::int64_t{0}, std::int64_t{1}, std::int64_t{4000}}) {
        const auto start = std::chrono::steady_clock::now();
        counter.count(iterations);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, iterations * kIterationTime) << iterations;
    }
}

}  // namespace
}  // namespace quorindel::testing
