// Start-up: filling the frame table, the start state, and input that arrives
// while the frames are still being stored.

#include <gtest/gtest.h>

#include "tests/support/scripted_runtime.h"

namespace quorindel::testing {
namespace {

TEST(StartUp, ShowsFrameZeroBeforeStoringTheRestAndProcessesEventsAfterEachStore) {
    Rig rig;
    rig.runPasses(1);

    // Holder 1 is taken and shown before any processing; each later holder h is taken just before
    // loading call h - 1.
    std::vector<Call> expected{{Call::Take, 1}, {Call::Show, 0}};
    for (int holder = 2; holder <= kFrameCount; ++holder) {
        expected.push_back({Call::Take, holder});
        expected.push_back({Call::Process, holder - 1});
    }
    // The first pass follows the last store with no processing in between.
    expected.push_back({Call::Show, 1});
    // Each pass has two processing calls: one after its pause and one at its end.
    expected.push_back({Call::Process, pauseEndCall(1)});
    expected.push_back({Call::Process, passEndCall(1)});
    EXPECT_EQ(rig.runtime.calls, expected);
}

TEST(StartUp, FrameTableRefersToEachHolderInOrder) {
    Rig rig;
    rig.runPasses(1);
    for (int entry = 0; entry < kFrameCount; ++entry) {
        // Holder h is the picture for entry h - 1, so entry e must hold the picture carrying e.
        const auto* picture = dynamic_cast<const FakePicture*>(rig.viewer.frames[static_cast<std::size_t>(entry)]);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->entry, entry);
    }
}

TEST(StartUp, StartStateRunsForwardsThroughClipZeroAtTheSlowPace) {
    Rig rig;
    rig.runPasses(49);
    const Quorindel& v = rig.viewer;

    // Loading shows entry 0; pass p then shows entry p until the clip of 48 wraps at pass 48.
    EXPECT_EQ(rig.shownBy(0), 0);
    EXPECT_EQ(rig.shownBy(1), 1);
    EXPECT_EQ(rig.shownBy(47), 47);
    EXPECT_EQ(rig.shownBy(48), 0);
    EXPECT_EQ(rig.shownBy(49), 1);
    // k 1000000 gives 1000000 + 1 iterations.
    EXPECT_EQ(rig.pause.counts.front(), 1000001);

    EXPECT_EQ(v.n, 1);
    EXPECT_EQ(v.k.get(), PauseCount{std::int32_t{1000000}});
    EXPECT_EQ(v.v1, 47);
    EXPECT_EQ(v.v2, 48);
    // Only the loop and the handlers write the rest.
    EXPECT_FALSE(v.m.isSet());
    EXPECT_FALSE(v.mm.isSet());
    EXPECT_FALSE(v.v3.isSet());
    EXPECT_FALSE(v.vv.isSet());
    EXPECT_FALSE(v.nm.isSet());
    EXPECT_FALSE(v.yyy.isSet());
    EXPECT_FALSE(v.n1.isSet());
}

TEST(StartUp, FailureToShowTheFirstFrameEndsTheProgramWithAReport) {
    Rig rig;
    rig.runtime.failShow = true;
    const auto end = rig.runPasses(1);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 1);
    EXPECT_FALSE(end->report.empty());
    // setPicture fails on the very first Show, so the program ends before any processing call.
    EXPECT_EQ(rig.runtime.processingCalls, 0);
}

// Input handled during loading, and what of it survives the start state.
struct LoadingCase {
    const char* name;
    std::vector<InputEvent> events;  // delivered at loading call 20
    std::vector<int> firstEntries;   // shown by passes 1, 2, 3
    int vv;
    int v3;
    int nm;
};

class DuringLoading : public ::testing::TestWithParam<LoadingCase> {};

// All input lands at one loading call, before start resets n, k, v1 and v2.
TEST_P(DuringLoading, OnlyTheStartFieldsAreReset) {
    const LoadingCase& c = GetParam();
    Rig rig;
    rig.runtime.at(loadingCall(20), c.events);
    ASSERT_FALSE(rig.runPasses(3).has_value());

    EXPECT_EQ(rig.shownFrom(1, 3), c.firstEntries);
    EXPECT_EQ(rig.pause.counts.front(), 1000001) << "a pointer movement while loading must not set the first pause";
    EXPECT_EQ(rig.viewer.n, 1);
    EXPECT_FALSE(rig.viewer.m.isSet());
    EXPECT_FALSE(rig.viewer.mm.isSet());
    EXPECT_EQ(rig.viewer.v1, 47);
    EXPECT_EQ(rig.viewer.v2, 48);
    EXPECT_EQ(rig.viewer.vv, c.vv);
    EXPECT_EQ(rig.viewer.v3, c.v3);
    EXPECT_EQ(rig.viewer.nm, c.nm);
}

// TwoSpaces leaves vv 2 and v3 27, so with the start length 48 pass 1 shows 1 + 27 = 28.
// ThreeSpaces cycles back to vv 0, and a click leaves nm 1, which start keeps.
INSTANTIATE_TEST_SUITE_P(
    Input, DuringLoading,
    ::testing::Values(LoadingCase{"Nothing", {}, {1, 2, 3}, 0, 0, 0},
                      LoadingCase{"Plus", {key('+')}, {1, 2, 3}, 0, 0, 0},
                      LoadingCase{"Minus", {key('-')}, {1, 2, 3}, 0, 0, 0},
                      LoadingCase{"StopAndStep", {key('/'), key('*')}, {1, 2, 3}, 0, 0, 0},
                      LoadingCase{"OneSpace", {key(' ')}, {1, 2, 3}, 1, 0, 0},
                      LoadingCase{"TwoSpaces", {key(' '), key(' ')}, {28, 29, 30}, 2, 27, 0},
                      LoadingCase{"ThreeSpaces", {key(' '), key(' '), key(' ')}, {1, 2, 3}, 0, 0, 0},
                      LoadingCase{"PointerMove", {move(1.0F, 1.0F)}, {1, 2, 3}, 0, 0, 0},
                      LoadingCase{"Click", {kClick}, {1, 2, 3}, 0, 0, 1},
                      LoadingCase{"ClickAndScrub", {kClick, move(1.0F, 5.0F)}, {1, 2, 3}, 0, 0, 1}),
    [](const auto& p) { return p.param.name; });

TEST(StartUp, OneSpaceWhileLoadingPlaysAllFramesAndTheNextSpaceSelectsClipTwo) {
    Rig rig;
    // One Space during loading selects row 23, 24, 0, but start restores 47 and 48 and v3 0 shifts
    // nothing, so all frames play until the second Space.
    rig.runtime.at(loadingCall(5), {key(' ')}).at(passEndCall(30), {key(' ')});
    rig.runPasses(32);
    EXPECT_EQ(rig.shownBy(30), 30);
    // Position 31 in a clip of 18 is 13, entry 27 + 13.
    EXPECT_EQ(rig.shownBy(31), 40);
    EXPECT_EQ(rig.viewer.vv, 2);
}

TEST(StartUp, TwoSpacesWhileLoadingRunPastTheTableEndAndWrap) {
    Rig rig;
    // Two Spaces leave v3 at 27 while start restores the length 48.
    rig.runtime.at(loadingCall(1), {key(' '), key(' ')});
    rig.runPasses(48);
    EXPECT_EQ(rig.shownBy(20), 47);
    EXPECT_EQ(rig.shownBy(21), 0);   // position 21 + 27 = 48
    EXPECT_EQ(rig.shownBy(47), 26);  // position 47 + 27 = 74
    EXPECT_EQ(rig.shownBy(48), 27);  // the clip length is still 48
}

TEST(StartUp, ScrubYSurvivesLoading) {
    Rig rig;
    // The click sets nm to 1, so the move scrubs and sets yyy, which start leaves alone.
    rig.runtime.at(loadingCall(3), {kClick, move(1.0F, 5.0F)});
    rig.runPasses(1);
    EXPECT_EQ(rig.viewer.yyy, 5.0F);
}

TEST(StartUp, ClickWhileLoadingSavesAnUnsetRunStateThatTheNextClickRestores) {
    Rig rig;
    // The loading click saves unset n, m and mm, and the second click restores them, so from pass
    // 4 n reads 0 and the run stops on entry 3.
    rig.runtime.at(loadingCall(10), {kClick}).at(passEndCall(3), {kClick});
    rig.runPasses(6);
    EXPECT_EQ(rig.shownFrom(1, 6), (std::vector<int>{1, 2, 3, 3, 3, 3}));
    EXPECT_FALSE(rig.viewer.n.isSet());
    EXPECT_FALSE(rig.viewer.m.isSet());
    EXPECT_FALSE(rig.viewer.mm.isSet());
}

TEST(StartUp, ClickAfterACommandKeyWhileLoadingRestoresThatCommand) {
    Rig rig;
    // The click at loading call 11 saves the n -1 set at call 10; start's n 1 then plays passes 1
    // to 3.
    rig.runtime.at(loadingCall(10), {key('-')}).at(loadingCall(11), {kClick}).at(passEndCall(3), {kClick});
    rig.runPasses(5);
    // Forwards until the click restores -1: two back, then one back per pass.
    EXPECT_EQ(rig.shownFrom(1, 5), (std::vector<int>{1, 2, 3, 1, 0}));
}

struct QuitCase {
    const char* name;
    InputEvent event;
};

class QuitWhileLoading : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitWhileLoading, EndsAtOnceWithNoFurtherStoreOrPass) {
    Rig rig;
    // The key and the Space behind the quit event in the same batch must not be handled.
    rig.runtime.at(loadingCall(10), {GetParam().event, key('-'), key(' ')});
    const auto end = rig.runPasses(1);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 0);
    EXPECT_TRUE(end->report.empty());
    EXPECT_TRUE(rig.runtime.windowClosed);

    const std::vector<Call>& calls = rig.runtime.calls;
    EXPECT_EQ(calls.back(), (Call{Call::Close, 0}));
    EXPECT_EQ(calls[calls.size() - 2], (Call{Call::Process, 10}));
    EXPECT_EQ(rig.runtime.shown, std::vector<int>{0});
    // Loading call 10 follows the store of holder 11, entry 10, so entry 11 is never stored.
    EXPECT_EQ(rig.viewer.frames[11], nullptr) << "entries after the quit are never stored";
    EXPECT_FALSE(rig.viewer.n.isSet()) << "input behind the quit must not reach a handler";
    EXPECT_FALSE(rig.viewer.vv.isSet());
}

INSTANTIATE_TEST_SUITE_P(Input, QuitWhileLoading,
                         ::testing::Values(QuitCase{"Esc", kEsc}, QuitCase{"DoubleClick", kDoubleClick}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace quorindel::testing
