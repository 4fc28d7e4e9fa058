// The X server going away under the running viewer.

#include <signal.h>

#include "viewer_session.h"

// Xlib last: its macros clash with gtest.
#include <X11/Xlib.h>

namespace quorindel::e2e {
namespace {

enum class Loss { ServerKilled, ServerTerminated, ConnectionDropped };

struct LossCase {
    const char* name;
    Loss loss;
};

void PrintTo(const LossCase& lossCase, std::ostream* out) { *out << lossCase.name; }

class LostDisplayTest : public ViewerTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LostDisplayTest, OneLineNamingTheCauseThenStatusOne) {
    const std::string screen = screenName();
    switch (GetParam().loss) {
        case Loss::ServerKilled:
            killScreen(SIGKILL);
            break;
        case Loss::ServerTerminated:
            killScreen(SIGTERM);
            break;
        case Loss::ConnectionDropped:
            // The server closes the viewer's connection and runs on.
            XKillClient(display(), window());
            XSync(display(), False);
            break;
    }
    expectEnd(5s, 1, "quorindel: lost the display: the X server on " + screen + " closed the connection\n");
}

INSTANTIATE_TEST_SUITE_P(
    Losses, LostDisplayTest,
    ::testing::Values(LossCase{"ServerKilled", Loss::ServerKilled}, LossCase{"ServerTerminated", Loss::ServerTerminated},
                      LossCase{"ConnectionDropped", Loss::ConnectionDropped}),
    [](const ::testing::TestParamInfo<LossCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quorindel::e2e
