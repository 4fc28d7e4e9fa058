// The playback loop: commands, advances and the frame shown in each pass.

#include <gtest/gtest.h>

#include "tests/support/scripted_runtime.h"

namespace quorindel::testing {
namespace {

// A run state as the values of n, m and mm. In a pass with no command, m == 1 moves one position
// back; otherwise the position moves by n.
struct RunState {
    const char* name;
    std::int16_t n, m, mm;
};

constexpr RunState kFromStart{"FromStart", 1, 0, 0};
constexpr RunState kForwards{"Forwards", 1, 0, 1};
constexpr RunState kBackwards{"Backwards", 1, 1, 0};
constexpr RunState kStopped{"Stopped", 0, 0, 0};

// Holds one command written to n, the state it is carried out from, the position change in that
// pass and the state after it.
struct CommandCase {
    std::int16_t command;
    RunState from;
    int move;  // of the position in the pass that carries the command out
    RunState after;
};

// Every command from every run state: the move it makes and the state it leaves.
const CommandCase kCommandTable[] = {
    {-1, kFromStart, -2, kBackwards}, {-1, kForwards, -2, kBackwards},
    {-1, kBackwards, -2, kBackwards}, {-1, kStopped, -2, kBackwards},
    {3, kFromStart, +2, kForwards},   {3, kForwards, +2, kForwards},
    {3, kBackwards, +2, kForwards},   {3, kStopped, +2, kForwards},
    {-2, kFromStart, -1, kStopped},   {-2, kForwards, 0, kStopped},
    {-2, kBackwards, 0, kStopped},    {-2, kStopped, -1, kStopped},
    {2, kFromStart, +1, kStopped},    {2, kForwards, 0, kStopped},
    {2, kBackwards, 0, kStopped},     {2, kStopped, +1, kStopped},
};

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

// From the table: -1 and 3 move two positions and leave a backward or forward run. -2 and 2 always
// leave the viewer stopped, but move one position only from FromStart or Stopped, and none from a
// running state.
TEST_P(CommandTable, MovesAndLeavesTheStateOnce) {
    const CommandCase& c = GetParam();
    // Starts 0 and 47 test wrapping at both ends of clip 0's 48 positions, e.g. -1 from 0 gives 46
    // and 3 from 47 gives 1.
    for (const int start : {10, 0, 47}) {
        PassRig rig;
        rig.viewer.l = static_cast<std::int16_t>(start);
        rig.viewer.m = c.from.m;
        rig.viewer.mm = c.from.mm;
        rig.viewer.n = c.command;

        // Adding 48 keeps the left operand of % nonnegative: (0 - 2 + 48) % 48 = 46.
        const int expected = (start + c.move + 48) % 48;
        EXPECT_EQ(rig.pass(), expected) << "from position " << start;
        EXPECT_EQ(rig.viewer.l, expected);
        EXPECT_EQ(rig.viewer.n, c.after.n);
        EXPECT_EQ(rig.viewer.m, c.after.m);
        EXPECT_EQ(rig.viewer.mm, c.after.mm);

        // The pass after keeps going in the new state only.
        const int step = c.after.m == 1 ? -1 : c.after.n;
        EXPECT_EQ(rig.pass(), (expected + step + 48) % 48) << "from position " << start;
    }
}

// Builds names from the sign and size of the command plus the start state's name, e.g.
// Minus2FromStopped.
INSTANTIATE_TEST_SUITE_P(Commands, CommandTable, ::testing::ValuesIn(kCommandTable), [](const auto& p) {
    const int command = p.param.command;
    return std::string(command < 0 ? "Minus" : "Plus") + std::to_string(command < 0 ? -command : command) + "From" +
           p.param.from.name;
});

// Starting at 5, so no wrap occurs: FromStart and Forwards move +1 per pass, Backwards -1 and
// Stopped 0.
TEST(Playback, RunStatesWithoutACommandMoveOnePositionOrNone) {
    for (const RunState& state : {kFromStart, kForwards, kBackwards, kStopped}) {
        PassRig rig;
        rig.viewer.l = 5;
        rig.viewer.n = state.n;
        rig.viewer.m = state.m;
        rig.viewer.mm = state.mm;
        const int step = state.m == 1 ? -1 : state.n;
        EXPECT_EQ(rig.pass(), 5 + step) << state.name;
        EXPECT_EQ(rig.pass(), 5 + 2 * step) << state.name;
    }
}

// n is never written here. Each pass still shows a frame, and both frames are position 7.
TEST(Playback, NeverSetCommandStandsStillAndStillAssignsEveryPass) {
    PassRig rig;
    rig.viewer.l = 7;
    rig.pass();
    rig.pass();
    EXPECT_EQ(rig.runtime.shown, (std::vector<int>{7, 7}));
}

struct ClipRunCase {
    const char* name;
    int clip;
    RunState state;
    int position;
    std::vector<int> entries;  // shown by the next passes
};

class ClipRuns : public ::testing::TestWithParam<ClipRunCase> {};

// The clip is set directly through v1, v2 and v3 rather than by a space. The passes must cross the
// clip's wrap point and stay inside the clip.
TEST_P(ClipRuns, StayWithinTheClipAndWrap) {
    const ClipRunCase& c = GetParam();
    PassRig rig;
    const Clip& clip = kClips[static_cast<std::size_t>(c.clip)];
    rig.viewer.v1 = clip.v1;
    rig.viewer.v2 = clip.v2;
    rig.viewer.v3 = clip.v3;
    rig.viewer.l = static_cast<std::int16_t>(c.position);
    rig.viewer.n = c.state.n;
    rig.viewer.m = c.state.m;
    rig.viewer.mm = c.state.mm;
    std::vector<int> entries;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        entries.push_back(rig.pass());
    }
    EXPECT_EQ(entries, c.entries);
}

// Clip 0 wraps between 47 and 0 and clip 1 between 23 and 0, in both directions. Clip 2 shows 27
// at its first position and 44 at its last, and wraps between them.
INSTANTIATE_TEST_SUITE_P(
    Clips, ClipRuns,
    ::testing::Values(ClipRunCase{"ZeroForwardsWraps", 0, kFromStart, 46, {47, 0, 1}},
                      ClipRunCase{"ZeroBackwardsWraps", 0, kBackwards, 1, {0, 47, 46}},
                      ClipRunCase{"OneForwardsWraps", 1, kForwards, 22, {23, 0, 1}},
                      ClipRunCase{"OneBackwardsWraps", 1, kBackwards, 0, {23, 22}},
                      ClipRunCase{"TwoForwardsWraps", 2, kFromStart, 16, {44, 27, 28}},
                      ClipRunCase{"TwoBackwardsWraps", 2, kBackwards, 1, {27, 44, 43}}),
    [](const auto& p) { return p.param.name; });

// Position 30 lies beyond clip 2's last position, yet the pass does not reduce it. The entry 57
// lies past the 48-entry table and wraps to 9.
TEST(Playback, ClipTwoWithAPositionPastItsEndWrapsAroundTheTable) {
    // Stopped at position 30 when clip 2 is selected: the entry is 57.
    PassRig rig;
    rig.viewer.l = 30;
    rig.viewer.n = 0;
    rig.viewer.v1 = 17;
    rig.viewer.v2 = 18;
    rig.viewer.v3 = 27;
    EXPECT_EQ(rig.pass(), 57 - 48);
    EXPECT_EQ(rig.viewer.l, 30) << "the state itself stays untouched";
}

// Commands typed during a run, through the handlers.
struct KeyRunCase {
    const char* name;
    int atPass;                      // the key arrives after this pass
    std::vector<InputEvent> events;  // at the end of that pass's pause
    std::vector<int> entries;        // shown by the three passes after it
};

class KeysDuringRun : public ::testing::TestWithParam<KeyRunCase> {};

// Keys arrive at the end of pass atPass's pause. Nothing changes until the next pass, so the three
// passes after it are checked.
TEST_P(KeysDuringRun, ActFromTheNextPass) {
    const KeyRunCase& c = GetParam();
    Rig rig;
    rig.runtime.at(pauseEndCall(c.atPass), c.events);
    rig.runPasses(c.atPass + 3);
    EXPECT_EQ(rig.shownFrom(c.atPass + 1, 3), c.entries);
}

// MinusAtOne moves from 1 back two to 47. MinusAtZero uses pass 48, which shows 0, so it gives 46.
// In PlusThenMinusOnlyMinus the later key overwrites n.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeysDuringRun,
    ::testing::Values(KeyRunCase{"PlusAtTen", 10, {key('+')}, {12, 13, 14}},
                      KeyRunCase{"CommaAtTen", 10, {key(',')}, {12, 13, 14}},
                      KeyRunCase{"MinusAtTen", 10, {key('-')}, {8, 7, 6}},
                      KeyRunCase{"MinusAtOne", 1, {key('-')}, {47, 46, 45}},
                      KeyRunCase{"MinusAtZero", 48, {key('-')}, {46, 45, 44}},
                      KeyRunCase{"SlashFromStartStepsBack", 10, {key('/')}, {9, 9, 9}},
                      KeyRunCase{"StarFromStartStepsOn", 10, {key('*')}, {11, 11, 11}},
                      KeyRunCase{"DotFromStartStepsOn", 10, {key('.')}, {11, 11, 11}},
                      KeyRunCase{"PlusThenMinusOnlyMinus", 10, {key('+'), key('-')}, {8, 7, 6}},
                      KeyRunCase{"PlusThenSlashStops", 10, {key('+'), key('/')}, {9, 9, 9}},
                      KeyRunCase{"SpaceAtFortyRunsIntoClipOne", 40, {key(' ')}, {17, 18, 19}},
                      KeyRunCase{"TwoSpacesJumpToClipTwo", 10, {key(' '), key(' ')}, {38, 39, 40}}),
    [](const auto& p) { return p.param.name; });

// A stop command from a running state moves no position. Whatever pass 12 showed after '+' or '-'
// is therefore repeated by passes 13 to 15.
TEST(Playback, StopCommandsFreezeARunStartedByACommand) {
    for (const char run : {'+', '-'}) {
        for (const char stop : {'/', '*', '.'}) {
            Rig rig;
            rig.runtime.at(pauseEndCall(10), {key(run)}).at(pauseEndCall(12), {key(stop)});
            rig.runPasses(15);
            const int frozen = rig.shownBy(12);
            EXPECT_EQ(rig.shownFrom(13, 3), (std::vector<int>{frozen, frozen, frozen})) << run << " then " << stop;
        }
    }
}

// Single steps wrap clip 0 while stopped: '/' from 0 goes to 47, and '*' from 47 to 0.
TEST(Playback, StepsWrapAroundClipZeroWhileStopped) {
    struct Case {
        char step;
        int position;
        int entry;
    };
    for (const Case& c : {Case{'/', 0, 47}, Case{'*', 47, 0}}) {
        PassRig rig;
        rig.viewer.l = static_cast<std::int16_t>(c.position);
        rig.viewer.n = 0;
        rig.viewer.OnKeyPress(static_cast<std::int16_t>(c.step));
        EXPECT_EQ(rig.pass(), c.entry) << c.step;
    }
}

// The space switches to clip 1 without moving l, so both passes still show position 30. The '*'
// step then moves l to 31, which clip 1 shows reduced.
TEST(Playback, ClipChangeWhileStoppedKeepsThePositionUntilTheNextStep) {
    PassRig rig;
    rig.viewer.l = 30;
    rig.viewer.n = 0;
    rig.viewer.OnKeyPress(' ');
    EXPECT_EQ(rig.pass(), 30);
    EXPECT_EQ(rig.pass(), 30);
    rig.viewer.OnKeyPress('*');
    EXPECT_EQ(rig.pass(), 7);  // 31 mod 24
}

}  // namespace
}  // namespace quorindel::testing
