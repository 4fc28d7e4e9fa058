// Ending the viewer: Esc, or a double click on the picture.

#include "viewer_session.h"

namespace quorindel::e2e {
namespace {

// Each value selects one input sequence in the test's switch, and the test expects every one of
// them to end the viewer the same way.
enum class Ending {
    EscapeWhileRunning,
    EscapeWhileStopped,
    EscapeInScrubMode,
    ControlBracket,
    EscapeAfterDeadKey,
    DoubleClick
};

struct QuitCase {
    const char* name;
    Ending ending;
};

// gtest calls PrintTo to show a parameter, so a failing case is reported by its name and not as
// the raw bytes of the struct.
void PrintTo(const QuitCase& quitCase, std::ostream* out) { *out << quitCase.name; }

class QuitTest : public ViewerTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitTest, EndsAtOnceWithStatusZero) {
    switch (GetParam().ending) {
        case Ending::EscapeWhileRunning:
            key("Escape");
            break;
        case Ending::EscapeWhileStopped:
            key("slash");
            // The frame must stay unchanged for 700 ms, which is longer than one pause at the
            // start pace, so a run that is still going fails this before Esc is sent.
            ASSERT_TRUE(steadyFrame(700ms)) << "the run did not stop";
            key("Escape");
            break;
        case Ending::EscapeInScrubMode:
            // Per the message below, a click followed by a 4-pixel move should leave the picture
            // held at the pointer, so the run stops.
            moveTo(300, 300);
            click();
            moveBy(0, 4);
            ASSERT_TRUE(steadyFrame(500ms)) << "scrub mode did not stop the run";
            key("Escape");
            break;
        case Ending::ControlBracket:
            key("ctrl+bracketleft");
            break;
        case Ending::EscapeAfterDeadKey:
            // Esc cancels the sequence begun and still arrives.
            useLayout({"us", "intl"});
            key("dead_acute");
            key("Escape");
            break;
        case Ending::DoubleClick:
            moveTo(336, 365);
            doubleClick();
            break;
    }
    // One pause at the start pace is half a second.
    expectEnd(3s);
    // Once the process has ended, no window with the viewer's caption may be left on the screen.
    EXPECT_TRUE(windowsNamed(display(), kCaption).empty());
}

// The lambda names each generated test after its case, so those names must stay unique and be
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(Endings, QuitTest,
                         ::testing::Values(QuitCase{"EscapeWhileRunning", Ending::EscapeWhileRunning},
                                           QuitCase{"EscapeWhileStopped", Ending::EscapeWhileStopped},
                                           QuitCase{"EscapeInScrubMode", Ending::EscapeInScrubMode},
                                           QuitCase{"ControlBracket", Ending::ControlBracket},
                                           QuitCase{"EscapeAfterDeadKey", Ending::EscapeAfterDeadKey},
                                           QuitCase{"DoubleClick", Ending::DoubleClick}),
                         [](const ::testing::TestParamInfo<QuitCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quorindel::e2e
