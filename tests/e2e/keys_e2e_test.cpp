// The keys, typed into the window while the run goes at its start pace.

#include "viewer_session.h"

namespace quorindel::e2e {
namespace {

// What a key does to the frames on show. The run moves by `before` a pass
// until the key is handled; the first frame after that is `jump` away from
// the last one shown, then every pass moves by `step` (0: that frame stays).
struct KeyEffect {
    const char* keysym;
    int before;
    int jump;
    int step;
};

std::ostream& operator<<(std::ostream& out, const KeyEffect& effect) {
    return out << "key " << effect.keysym << " (jump " << effect.jump << ", then " << effect.step << " a pass)";
}

// `seen` starts with the frame up when the key was handled.
bool followsEffect(const std::vector<int>& seen, const KeyEffect& effect) {
    if (effect.jump == 0 && effect.step == 0) {
        return seen.size() == 1;
    }
    if (seen.size() < 2 || entryStep(seen[0], seen[1]) != effect.jump) {
        return false;
    }
    if (effect.step == 0) {
        return seen.size() == 2;
    }
    // Two passes at least after the jump, each one step.
    if (seen.size() < 4) {
        return false;
    }
    for (std::size_t i = 2; i < seen.size(); ++i) {
        if (entryStep(seen[i - 1], seen[i]) != effect.step) {
            return false;
        }
    }
    return true;
}

// `seen` starts with the frame up when the key went: each frame is on the
// screen for the whole pause in which a key can arrive.
::testing::AssertionResult showsEffect(const std::vector<int>& seen, const KeyEffect& effect) {
    if (followsEffect(seen, effect)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << effect << ", frames seen " << entryList(seen);
}

// At the start pace: long enough for the frame picked before the key and three
// passes after it, or to see a frame stay well over 1.5 s.
constexpr Millis kRunWatch = 2800ms;
constexpr Millis kHoldWatch = 2700ms;

TEST_F(ViewerTest, SlashStopsAndTheStepKeysMoveOneFrameWhileStopped) {
    // Running from the start, "/" stops one frame back.
    const KeyEffect stop{"slash", +1, -1, 0};
    // Sent just after a frame change, so it is handled at the end of this
    // pause rather than perhaps the next.
    EXPECT_TRUE(showsEffect(pressAndObserve(stop.keysym, kHoldWatch, true), stop));

    const KeyEffect steps[] = {{"asterisk", 0, +1, 0},    {"period", 0, +1, 0},     {"slash", 0, -1, 0},
                               {"slash", 0, -1, 0},       {"KP_Multiply", 0, +1, 0}, {"KP_Divide", 0, -1, 0}};
    for (const KeyEffect& effect : steps) {
        EXPECT_TRUE(showsEffect(pressAndObserve(effect.keysym, 1200ms, false), effect));
    }
}

TEST_F(ViewerTest, DirectionKeysTurnTheRunAroundAndSlashThenFreezesIt) {
    const KeyEffect keys[] = {
        {"minus", +1, -2, -1},
        {"plus", -1, +2, +1},
        {"minus", +1, -2, -1},
        {"comma", -1, +2, +1},
        // After a direction key "/" only freezes the run, on the frame up.
        {"slash", +1, 0, 0},
        {"period", 0, +1, 0},
    };
    for (const KeyEffect& effect : keys) {
        const bool running = effect.before != 0;
        EXPECT_TRUE(showsEffect(pressAndObserve(effect.keysym, running ? kRunWatch : kHoldWatch, running), effect));
    }
}

TEST_F(ViewerTest, SpaceCyclesThroughTheClips) {
    struct ClipRange {
        int first;
        int count;
        bool contains(int entry) const { return entry >= first && entry < first + count; }
    };
    const ClipRange clips[] = {{0, 24}, {27, 18}, {0, 48}};

    ClipRange previous{0, 48};
    bool first = true;
    for (const ClipRange& clip : clips) {
        SCOPED_TRACE("clip of entries " + std::to_string(clip.first) + ".." +
                     std::to_string(clip.first + clip.count - 1));
        key("space");
        if (first) {
            // Handled within one slow pass, near the start where every clip
            // position is valid; only then let the frames fly.
            moveTo(10, 10);
            first = false;
        } else {
            // The clip is in force once a frame of it outside the last shows.
            const auto entered = waitForFrame(
                [&](int entry) { return clip.contains(entry) && !previous.contains(entry); }, 3s);
            ASSERT_TRUE(entered) << "still in the previous clip; " << lastDescription();
        }
        const std::set<int> seen = collectEntries(
            [&](const std::set<int>& entries) { return entries.size() >= static_cast<std::size_t>(clip.count); },
            8s);
        std::set<int> outside;
        for (const int entry : seen) {
            if (!clip.contains(entry)) {
                outside.insert(entry);
            }
        }
        EXPECT_TRUE(outside.empty()) << "entries outside the clip: " << entryList(outside);
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(clip.count)) << "seen: " << entryList(seen);
        previous = clip;
    }
}

}  // namespace
}  // namespace quorindel::e2e
