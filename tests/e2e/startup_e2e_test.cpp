// The window as it first appears, and the run it starts.

#include "viewer_session.h"

namespace quorindel::e2e {
namespace {

// Bits of _MOTIF_WM_HINTS: which window functions a window manager may offer,
// and which decorations it may draw.
constexpr long kMotifFunctionsGiven = 1L << 0;
constexpr long kMotifDecorationsGiven = 1L << 1;
constexpr long kMotifAll = 1L << 0;
constexpr long kMotifResize = 1L << 1;
constexpr long kMotifMove = 1L << 2;
constexpr long kMotifMinimize = 1L << 3;
constexpr long kMotifMaximize = 1L << 4;
constexpr long kMotifClose = 1L << 5;
constexpr long kMotifBorder = 1L << 1;
constexpr long kMotifTitle = 1L << 3;

// Starts watching as soon as the window is up.
class StartupTest : public ViewerTest {
protected:
    StartupTest() { waitForRun_ = false; }
};

TEST_F(StartupTest, ShowsOneFixedSizeWindowWithTheCaptionNoWindowButtonsAndTheCloseCommand) {
    EXPECT_EQ(windowsNamed(display(), kCaption).size(), 1U);
    EXPECT_EQ(textProperty(display(), window(), "_NET_WM_NAME"), std::string(kCaption));
    EXPECT_EQ(windowSize(display(), window()), (std::array<int, 2>{kClientWidth, kClientHeight}));

    const std::optional<SizeLimits> limits = sizeLimits(display(), window());
    ASSERT_TRUE(limits) << "no size range for the window manager: the window could be resized";
    EXPECT_EQ(limits->minWidth, kClientWidth);
    EXPECT_EQ(limits->maxWidth, kClientWidth);
    EXPECT_EQ(limits->minHeight, kClientHeight);
    EXPECT_EQ(limits->maxHeight, kClientHeight);

    // A title bar and border with no buttons, moving and the desktop's close
    // command, and nothing more.
    const std::vector<long> motif = longProperty(display(), window(), "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3U) << "no _MOTIF_WM_HINTS: a window manager would give every button";
    EXPECT_EQ(motif[0] & (kMotifFunctionsGiven | kMotifDecorationsGiven), kMotifFunctionsGiven | kMotifDecorationsGiven)
        << "the hints leave the window functions or decorations open";
    EXPECT_EQ(motif[1], kMotifMove | kMotifClose) << "functions 0x" << std::hex << motif[1] << " (all 0x" << kMotifAll
                                                  << ", resize 0x" << kMotifResize << ", minimize 0x" << kMotifMinimize
                                                  << ", maximize 0x" << kMotifMaximize << ")";
    EXPECT_EQ(motif[2], kMotifBorder | kMotifTitle) << "decorations 0x" << std::hex << motif[2];

    EXPECT_TRUE(hasKeyboardFocus(display(), window()));
}

TEST_F(StartupTest, StartsAtTheFirstFrameAndAdvancesOneFrameAtATimeAtTheStartPace) {
    // Frame 0 is up while the others are stored, frame 1 right after; then
    // one frame every half second.
    const std::vector<int> seen = observeFrames(2500ms);
    ASSERT_FALSE(seen.empty()) << lastDescription();
    EXPECT_LE(seen.front(), 1) << entryList(seen);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], seen[i - 1] + 1) << "not one frame on at a time: " << entryList(seen);
    }
    // About six at two frames a second; a run without its pause would show
    // dozens.
    EXPECT_GE(seen.size(), 3U) << "the run hardly moves: " << entryList(seen);
    EXPECT_LE(seen.size(), 11U) << "faster than the start pace: " << entryList(seen);
}

}  // namespace
}  // namespace quorindel::e2e
