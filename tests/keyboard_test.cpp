// Keyboard commands, clip selection and the quit operation.

#include <gtest/gtest.h>

#include "tests/support/scripted_runtime.h"

namespace quorindel::testing {
namespace {

// Pairs one key code with the command it must leave in viewer.n.
struct KeyCase {
    const char* name;
    int code;
    std::optional<std::int16_t> command;  // written to n; none: n untouched
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

// A press may touch only n. vv, m and l stay unset, v2 keeps its 48 and the window stays open.
TEST_P(KeyTable, WritesOnlyThePendingCommand) {
    const KeyCase& c = GetParam();
    PassRig rig;
    rig.viewer.n = 7;  // a value no key writes
    rig.viewer.OnKeyPress(static_cast<std::int16_t>(c.code));

    // For keys with no command, value_or(7) turns this check into "n was not written".
    EXPECT_EQ(rig.viewer.n, c.command.value_or(7));
    EXPECT_FALSE(rig.viewer.vv.isSet());
    // v2 changes when the clip changes (a space sets it to 24 in the tests below), so 48 here
    // shows that no key in the table selects a clip.
    EXPECT_EQ(rig.viewer.v2, 48);
    EXPECT_FALSE(rig.viewer.m.isSet());
    EXPECT_FALSE(rig.viewer.l.isSet());
    EXPECT_FALSE(rig.runtime.windowClosed);
}

// '-' maps to -1, '+' and ',' to 3, '/' to -2, and '*' and '.' to 2. Letters, digits, '=', control
// codes and 0xA0 write nothing. Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Characters, KeyTable,
    ::testing::Values(KeyCase{"Minus", '-', -1}, KeyCase{"Plus", '+', 3}, KeyCase{"Comma", ',', 3},
                      KeyCase{"Slash", '/', -2}, KeyCase{"Star", '*', 2}, KeyCase{"Dot", '.', 2},
                      KeyCase{"Letter", 'a', std::nullopt}, KeyCase{"Digit", '7', std::nullopt},
                      KeyCase{"Equals", '=', std::nullopt}, KeyCase{"Enter", 13, std::nullopt},
                      KeyCase{"Backspace", 8, std::nullopt}, KeyCase{"Tab", 9, std::nullopt},
                      KeyCase{"Nul", 0, std::nullopt}, KeyCase{"NoBreakSpace", 0xA0, std::nullopt},
                      // '-' plus 256 and a code that wraps to a negative 16-bit value.
                      KeyCase{"MinusPlus256", 0x12D, std::nullopt}, KeyCase{"HighCodeUnit", 0xFF0D - 0x10000, std::nullopt}),
    [](const auto& p) { return p.param.name; });

// Each space selects the next of the three entries in kClips and wraps after the last one. vv goes
// 1, 2, 0, 1, and v1, v2 and v3 take that clip's values.
TEST(Keys, SpaceCyclesThroughTheClipsAndTouchesNothingElse) {
    PassRig rig;
    rig.viewer.n = 3;
    rig.viewer.l = 5;
    const std::vector<Clip> expected{kClips[1], kClips[2], kClips[0], kClips[1]};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        rig.viewer.OnKeyPress(' ');
        EXPECT_EQ(rig.viewer.vv, static_cast<int>((i + 1) % 3));
        EXPECT_EQ(rig.viewer.v1, expected[i].v1);
        EXPECT_EQ(rig.viewer.v2, expected[i].v2);
        EXPECT_EQ(rig.viewer.v3, expected[i].v3);
    }
    // n, l and the pace k keep their values, so a clip change alters only vv, v1, v2 and v3.
    EXPECT_EQ(rig.viewer.n, 3);
    EXPECT_EQ(rig.viewer.l, 5);
    EXPECT_EQ(rig.viewer.k.get(), PauseCount{-1.0F});
}

// With a run going (n = 1), a space changes clips and the next pass continues in the new clip. For
// example, forwards from position 40 in clip 0 moves to 41, which clip 1 with its 24 positions
// shows as 17. Backwards from 5 moves to 4, which is the entry shown.
TEST(Keys, SpaceWhileRunningContinuesInTheNewClip) {
    struct Case {
        const char* name;
        int clip;
        bool backwards;
        int position;
        int entry;  // shown by the next pass
    };
    const Case cases[] = {
        {"ForwardsZeroToOne", 0, false, 40, 17},
        {"ForwardsOneToTwo", 1, false, 20, 30},
        {"ForwardsTwoToZero", 2, false, 10, 11},
        {"BackwardsOneToTwo", 1, true, 0, 44},
        {"BackwardsZeroToOne", 0, true, 5, 4},
    };
    for (const Case& c : cases) {
        PassRig rig;
        // Presses space c.clip times from clip 0 to reach the starting clip before the run state
        // is set.
        for (int i = 0; i < c.clip; ++i) {
            rig.viewer.OnKeyPress(' ');
        }
        rig.viewer.l = static_cast<std::int16_t>(c.position);
        rig.viewer.n = 1;
        rig.viewer.m = static_cast<std::int16_t>(c.backwards ? 1 : 0);
        rig.viewer.OnKeyPress(' ');
        EXPECT_EQ(rig.pass(), c.entry) << c.name;
        // m must still be 1 for a backwards run, so the space keeps the direction.
        EXPECT_EQ(rig.viewer.m, c.backwards ? 1 : 0) << c.name;
    }
}

// While stopped, a space changes the clip but not l. Both passes in each clip therefore show
// position 5 as that clip maps it: 5 in clip 1, 32 in clip 2, and 5 again in clip 0.
TEST(Keys, SpaceWhileStoppedShowsTheSamePositionInEachClip) {
    PassRig rig;
    rig.viewer.l = 5;
    rig.viewer.n = 0;
    std::vector<int> entries;
    for (int i = 0; i < 3; ++i) {
        rig.viewer.OnKeyPress(' ');
        entries.push_back(rig.pass());
        entries.push_back(rig.pass());
    }
    EXPECT_EQ(entries, (std::vector<int>{5, 5, 32, 32, 5, 5}));
}

// Both keys arrive in the pause after pass 30, so the first pass that carries out the backward
// command already uses clip 1.
TEST(Keys, CommandTypedBeforeASpaceUsesTheNewClip) {
    Rig rig;
    rig.runtime.at(pauseEndCall(30), {key('-'), key(' ')});
    rig.runPasses(32);
    // 30 + 23 mod 24 = 5, then one further back.
    EXPECT_EQ(rig.shownFrom(31, 2), (std::vector<int>{4, 3}));
}

// A step is only a pending value in n, so three slashes in one pause overwrite each other and step
// once (10 to 9, then held). Slashes in three separate pauses step 9, 8, 7.
TEST(Keys, SlashThreeTimesInOnePauseActsOnceInThreePausesThrice) {
    Rig once;
    once.runtime.at(pauseEndCall(10), {key('/'), key('/'), key('/')});
    once.runPasses(12);
    EXPECT_EQ(once.shownFrom(11, 2), (std::vector<int>{9, 9}));

    Rig thrice;
    thrice.runtime.at(pauseEndCall(10), {key('/')}).at(passEndCall(11), {key('/')}).at(pauseEndCall(12), {key('/')});
    thrice.runPasses(14);
    EXPECT_EQ(thrice.shownFrom(11, 4), (std::vector<int>{9, 8, 7, 7}));
}

// The space and '*' arrive after pass 10. The clip changes (v2 becomes 24) and the step leaves n
// at 0, so passes 11 and 12 both show 11.
TEST(Keys, SpaceAndACommandKeyInOnePauseBothTakeEffect) {
    Rig rig;
    rig.runtime.at(passEndCall(10), {key(' '), key('*')});
    rig.runPasses(12);
    EXPECT_EQ(rig.shownFrom(11, 2), (std::vector<int>{11, 11}));
    EXPECT_EQ(rig.viewer.v2, 24);
    EXPECT_EQ(rig.viewer.n, 0);
}

// Esc ends the run with status 0 and an empty report. The '-', space and click queued after it are
// never delivered, so n keeps the 3 from '+', and vv and nm stay unset.
TEST(Quit, EscEndsTheProgramAtOnceAndDropsTheInputBehindIt) {
    Rig rig;
    rig.runtime.at(pauseEndCall(5), {key('+'), kEsc, key('-'), key(' '), kClick});
    const auto end = rig.runPasses(10);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 0);
    EXPECT_TRUE(end->report.empty());
    EXPECT_TRUE(rig.runtime.windowClosed);
    EXPECT_EQ(rig.runtime.shown.size(), 6U) << "no frame after the pause that handled Esc";
    // Closing the window must be the last call the runtime records.
    EXPECT_EQ(rig.runtime.calls.back(), (Call{Call::Close, 0}));
    // Esc changes no field; what came before it stays, nothing after it arrives.
    EXPECT_EQ(rig.viewer.n, 3);
    EXPECT_FALSE(rig.viewer.vv.isSet());
    EXPECT_FALSE(rig.viewer.nm.isSet());
}

// When closing fails, the run still ends, but with status 1 and a report containing "quorindel".
TEST(Quit, AFailedCloseIsReportedAsAnError) {
    Rig rig;
    rig.runtime.failClose = true;
    rig.runtime.at(passEndCall(2), {kEsc});
    const auto end = rig.runPasses(4);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, 1);
    EXPECT_NE(end->report.find("quorindel"), std::string::npos);
}

}  // namespace
}  // namespace quorindel::testing
