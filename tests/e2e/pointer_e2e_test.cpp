// The pointer over the picture: the pace, and scrubbing frame by frame.

#include "viewer_session.h"

namespace quorindel::e2e {
namespace {

// A pointer movement in scrub mode, and the step it should make.
struct ScrubMove {
    const char* what;
    int dx;
    int dy;
    int step;
};

// Well inside the picture, with room to move every way.
constexpr int kScrubX = 300;
constexpr int kScrubY = 300;

class PointerTest : public ViewerTest {
protected:
    // Makes the moves one by one in scrub mode from frame `shown`: each must
    // show the frame one step on and keep it. The frame last shown.
    int expectScrubSteps(int shown, const std::vector<ScrubMove>& moves) {
        int expected = shown;
        for (const ScrubMove& move : moves) {
            SCOPED_TRACE(std::string("pointer moved ") + move.what);
            const int from = expected;
            expected = wrapEntry(expected + move.step);
            moveBy(move.dx, move.dy);
            EXPECT_EQ(waitForFrame([&](int entry) { return entry == expected; }, 3s), expected)
                << "from frame " << from << "; " << lastDescription();
            EXPECT_EQ(observeFrames(600ms), std::vector<int>{expected})
                << "the frame should stay until the next movement";
        }
        return expected;
    }
};

TEST_F(PointerTest, PointerNearTheTopLeftCornerRunsMuchFasterThanTheStartPace) {
    moveTo(10, 10);
    // The start pace shows about three frames in this time.
    const std::vector<int> seen = observeFrames(1500ms);
    EXPECT_GE(seen.size(), 20U) << entryList(seen);
}

TEST_F(PointerTest, ScrubModeStepsOneFramePerMovementFromAStoppedRun) {
    key("slash");
    const std::optional<int> stopped = steadyFrame(800ms);
    ASSERT_TRUE(stopped) << "the run did not stop; " << lastDescription();
    // Over the picture the pointer sets the pace only; the click turns
    // scrub mode on. Neither moves a stopped run.
    moveTo(kScrubX, kScrubY);
    click();
    EXPECT_EQ(observeFrames(700ms), std::vector<int>{*stopped});

    const int last = expectScrubSteps(*stopped, {
                                                    {"down", 0, 4, +1},
                                                    {"sideways", 6, 0, +1},
                                                    {"up", 0, -4, -1},
                                                    {"up and left", -6, -3, -1},
                                                    {"up again", 0, -2, -1},
                                                    {"down and right", 3, 5, +1},
                                                });
    // Scrub mode off brings back the run as it was: stopped.
    click();
    EXPECT_EQ(observeFrames(1200ms), std::vector<int>{last}) << "the stopped run moved after scrubbing";
}

TEST_F(PointerTest, ScrubModeFreezesARunningAnimationAndTheSecondClickResumesIt) {
    moveTo(kScrubX, kScrubY);
    click();
    // The run goes on in scrub mode until the pointer moves.
    EXPECT_GE(observeFrames(500ms).size(), 5U) << "the run stopped before any scrub movement";
    moveBy(0, 4);
    const std::optional<int> frozen = steadyFrame(800ms, 3s);
    ASSERT_TRUE(frozen) << "the first scrub movement did not stop the run; " << lastDescription();
    expectScrubSteps(*frozen, {{"down", 0, 4, +1}, {"up", 0, -4, -1}});

    click();
    // Running forwards again, one frame every pause of the scrub pace.
    const std::vector<int> seen = observeFrames(1500ms);
    EXPECT_GE(seen.size(), 10U) << "the run did not resume: " << entryList(seen);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GT(entryStep(seen[i - 1], seen[i]), 0) << "not forwards: " << entryList(seen);
    }
}

}  // namespace
}  // namespace quorindel::e2e
