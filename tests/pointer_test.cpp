// Clicks, double clicks and pointer movement: scrub mode and the speed.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/scripted_runtime.h"

namespace quorindel::testing {
namespace {

// Reads k's pace as a float through std::get. The tests call it only after a normal-mode move has
// set a float pace.
float pauseFloat(const Quorindel& viewer) { return std::get<float>(viewer.k.get()); }

// The first click turns scrub mode on (nm = 1) and copies n, mm and m into n1, mm1 and m1. Unset
// fields are copied as unset.
TEST(Click, FirstClickSavesTheRunStateAsItIsUnsetFieldsIncluded) {
    PassRig rig;
    rig.viewer.n = 1;
    rig.viewer.OnClick();
    EXPECT_EQ(rig.viewer.nm, 1);
    EXPECT_EQ(rig.viewer.n1, 1);
    EXPECT_FALSE(rig.viewer.mm1.isSet());
    EXPECT_FALSE(rig.viewer.m1.isSet());
    EXPECT_EQ(rig.viewer.n, 1) << "switching scrub mode on does not stop the run";
}

// The second click turns scrub mode off and restores n, m and mm from the copies, overwriting the
// -2 and the m = 0 written in between. k and yyy are left as they were.
TEST(Click, ClickClickRestoresTheRunStateAndLeavesPaceAndScrubY) {
    PassRig rig;
    rig.viewer.n = 1;
    rig.viewer.m = 1;
    rig.viewer.mm = 0;
    rig.viewer.yyy = 3.5F;
    rig.viewer.OnClick();
    rig.viewer.n = -2;  // a scrub step no pass has carried out yet
    rig.viewer.m = 0;
    rig.viewer.OnClick();
    EXPECT_EQ(rig.viewer.nm, 0);
    EXPECT_EQ(rig.viewer.n, 1);
    EXPECT_EQ(rig.viewer.m, 1);
    EXPECT_EQ(rig.viewer.mm, 0);
    EXPECT_EQ(rig.viewer.k.get(), PauseCount{-1.0F});
    EXPECT_EQ(rig.viewer.yyy, 3.5F);
}

// The first scrub move comes while the run goes backwards, so its step moves 0 and freezes the run
// on 7. Later moves step +1, +1 and -1 from the stopped state. The restoring click resumes the
// backward run from 8, and k keeps the scrub pace 40000.
TEST(Scrub, StepsWhileRunningBackwardsThenTheRunResumesFromTheScrubbedFrame) {
    Rig rig;
    rig.runtime.at(pauseEndCall(10), {key('-')})  // pass 11 shows 8, then 7, 6 …
        .at(pauseEndCall(12), {kClick, move(5.0F, 5.0F)})  // freezes the run on 7
        .at(pauseEndCall(13), {move(5.0F, 6.0F)})          // one forward
        .at(pauseEndCall(14), {move(5.0F, 7.0F)})          // one forward
        .at(pauseEndCall(15), {move(5.0F, 6.5F)})          // one back
        .at(pauseEndCall(16), {kClick});
    rig.runPasses(18);
    EXPECT_EQ(rig.shownFrom(11, 8), (std::vector<int>{8, 7, 7, 8, 9, 8, 7, 6}));
    EXPECT_EQ(rig.viewer.m, 1);
    EXPECT_EQ(rig.viewer.k.get(), PauseCount{std::int32_t{40000}});
    EXPECT_EQ(rig.pause.counts.back(), 40001);
}

// The state saved by the first click is stopped (n = 0). The restoring click therefore leaves the
// frame where scrubbing put it, 9 after a step up and a step down.
TEST(Scrub, StoppedStaysStoppedAtTheScrubbedFrame) {
    Rig rig;
    rig.runtime.at(pauseEndCall(10), {key('/')})  // stops on 9
        .at(pauseEndCall(12), {kClick, move(5.0F, 5.0F)})
        .at(pauseEndCall(13), {move(5.0F, 1.0F)})
        .at(pauseEndCall(14), {kClick});
    rig.runPasses(16);
    EXPECT_EQ(rig.shownFrom(11, 6), (std::vector<int>{9, 9, 10, 9, 9, 9}));
}

// '+' in scrub mode runs forwards from 9 (11, 12, 13) until the second click restores the stopped
// state saved before it, freezing on 13.
TEST(Scrub, PlusInScrubModeRunsUntilTheClickPutsTheSavedStateBack) {
    Rig rig;
    rig.runtime.at(pauseEndCall(10), {key('/')})  // stopped on 9
        .at(pauseEndCall(11), {kClick, key('+')})
        .at(pauseEndCall(14), {kClick});
    rig.runPasses(16);
    EXPECT_EQ(rig.shownFrom(11, 6), (std::vector<int>{9, 11, 12, 13, 13, 13}));
}

// The click saves n = 2 before pass 11 carries the step out. Restoring it after pass 12 makes pass
// 13 step again, to 12.
TEST(Scrub, ACommandPendingWhenScrubModeStartsIsCarriedOutAgainAfterIt) {
    Rig rig;
    rig.runtime.at(pauseEndCall(10), {key('*'), kClick})  // saved with n
        .at(pauseEndCall(12), {kClick});
    rig.runPasses(14);
    EXPECT_EQ(rig.shownFrom(11, 4), (std::vector<int>{11, 11, 12, 12}));
}

// Click, move and click in one pause: the move's n = 2 is overwritten by the restored n = 1, so
// the run simply continues 11, 12.
TEST(Scrub, AStepNotYetCarriedOutIsReplacedByTheRestoredState) {
    Rig rig;
    rig.runtime.at(pauseEndCall(10), {kClick, move(5.0F, 5.0F), kClick});
    rig.runPasses(12);
    EXPECT_EQ(rig.shownFrom(11, 2), (std::vector<int>{11, 12}));
}

// In scrub mode each move compares y with yyy: equal or greater gives 2, smaller gives -2. The
// move then stores y in yyy and sets k to 40000. The first move, at 0, compares with 0 and gives
// 2.
TEST(Scrub, MovementsSetAStepCommandByTheDirectionOfY) {
    struct Move {
        float y;
        std::int16_t command;
    };
    PassRig rig;
    rig.viewer.OnClick();
    // yyy starts unset, so the first movement compares with 0.
    for (const Move& step : {Move{0.0F, 2}, Move{4.0F, 2}, Move{4.0F, 2}, Move{3.9F, -2}, Move{-1.0F, -2}}) {
        rig.viewer.n = 1;
        rig.viewer.k = PauseCount{1.0F};
        rig.viewer.OnMouseMove(1, 1, 100.0F, step.y);
        EXPECT_EQ(rig.viewer.n, step.command) << step.y;
        EXPECT_EQ(rig.viewer.yyy, step.y);
        EXPECT_EQ(rig.viewer.k.get(), PauseCount{std::int32_t{40000}});
    }
}

// Each of the three moves overwrites n. Only the last, 5.5 below 6, counts, stepping back from 9
// to 8.
TEST(Scrub, OnlyTheLastOfSeveralMovementsInOnePauseIsCarriedOut) {
    Rig rig;
    rig.runtime.at(pauseEndCall(10), {key('/')})
        .at(pauseEndCall(12), {kClick, move(1.0F, 5.0F), move(1.0F, 6.0F), move(1.0F, 5.5F)});
    rig.runPasses(14);
    EXPECT_EQ(rig.viewer.yyy, 5.5F);
    EXPECT_EQ(rig.shownFrom(11, 4), (std::vector<int>{9, 9, 8, 8}));
}

// yyy survives leaving scrub mode. The normal-mode move at (1, 2) sets only k, to 1 × 2 × 60 =
// 120, so the next scrub move at 9 compares with 10 and gives -2.
TEST(Scrub, ANewSpellComparesWithTheLastYOfThePreviousOne) {
    PassRig rig;
    rig.viewer.OnClick();
    rig.viewer.OnMouseMove(0, 0, 1.0F, 10.0F);
    rig.viewer.OnClick();
    rig.viewer.OnMouseMove(0, 0, 1.0F, 2.0F);  // normal mode: yyy stays
    EXPECT_EQ(rig.viewer.yyy, 10.0F);
    EXPECT_EQ(pauseFloat(rig.viewer), 120.0F);
    rig.viewer.OnClick();
    rig.viewer.OnMouseMove(0, 0, 1.0F, 9.0F);
    EXPECT_EQ(rig.viewer.n, -2);
}

// Gives a normal-mode pointer position, the float pace it must set and the iteration count for
// that pace.
struct SpeedCase {
    const char* name;
    float x;
    float y;
    float k;
    std::int64_t iterations;
};

class Speed : public ::testing::TestWithParam<SpeedCase> {};

// In normal mode a move sets k to x × y × 60 with a single float rounding and leaves n and yyy
// alone. Edges give 0 (one iteration), and positions outside give a negative pace (no iterations).
TEST_P(Speed, NormalModeSetsTheExactProductRoundedOnce) {
    const SpeedCase& c = GetParam();
    PassRig rig;
    rig.viewer.n = 3;
    rig.viewer.yyy = 2.0F;
    rig.viewer.OnMouseMove(1, 2, c.x, c.y);
    EXPECT_EQ(pauseFloat(rig.viewer), c.k);
    EXPECT_EQ(pauseIterations(rig.viewer.k.get()), c.iterations);
    EXPECT_EQ(rig.viewer.n, 3);
    EXPECT_EQ(rig.viewer.yyy, 2.0F);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, Speed,
    ::testing::Values(SpeedCase{"LeftEdge", 0.0F, 12.0F, 0.0F, 1}, SpeedCase{"TopEdge", 9.0F, 0.0F, 0.0F, 1},
                      SpeedCase{"OneOne", 1.0F, 1.0F, 60.0F, 61},
                      // Rounding X x 60 to float first would give 117 exactly.
                      SpeedCase{"NotRoundedTwice", 1.3F, 1.5F, 117.0F - 0x1p-17F, 117},
                      SpeedCase{"LeftOfTheArea", -0.5F, 2.0F, -60.0F, 0},
                      SpeedCase{"AboveTheArea", 2.0F, -0.25F, -30.0F, 0}),
    [](const auto& p) { return p.param.name; });

// This position's pace must exceed 25000 yet give fewer than 40001 iterations, so it stays below
// the scrub pace of 40000.
TEST(Speed, TheSlowestVisiblePositionStaysBelowTheScrubPace) {
    PassRig rig;
    const float x = 668.0F * kScaleWidth / 669.0F;
    const float y = 728.0F / 25.6F;
    rig.viewer.OnMouseMove(0, 0, x, y);
    const float k = pauseFloat(rig.viewer);
    EXPECT_LT(k, static_cast<float>(14.8828058 * 60 * 728 / 25.6));
    EXPECT_GT(k, 25000.0F);
    EXPECT_LT(pauseIterations(k), 40001);
}

// 1e30 × 1e30 × 60 overflows a float. The move must end the program with status 1 and leave k at
// 5.0F.
TEST(Speed, AnOverflowingProductIsAnErrorAndLeavesThePaceAlone) {
    PassRig rig;
    rig.viewer.k = PauseCount{5.0F};
    try {
        rig.viewer.OnMouseMove(0, 0, 1e30F, 1e30F);
        FAIL() << "expected the program to end";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.status, 1);
    }
    EXPECT_EQ(rig.viewer.k.get(), PauseCount{5.0F});
}

// In either mode a double click ends the program with status 0 after five frames. The click queued
// behind it is never delivered, so nm only reflects a click before it.
TEST(DoubleClick, EndsTheProgramInEitherModeWithNothingRestored) {
    for (const bool scrub : {false, true}) {
        Rig rig;
        std::vector<InputEvent> events;
        if (scrub) {
            events.push_back(kClick);
        }
        events.push_back(kDoubleClick);
        events.push_back(kClick);
        rig.runtime.at(passEndCall(4), events);
        const auto end = rig.runPasses(8);
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->status, 0);
        EXPECT_TRUE(rig.runtime.windowClosed);
        EXPECT_EQ(rig.runtime.shown.size(), 5U);
        EXPECT_EQ(rig.viewer.nm, scrub ? 1 : 0) << "the click behind the double click must not arrive";
    }
}

}  // namespace
}  // namespace quorindel::testing
