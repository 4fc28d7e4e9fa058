// The viewer on real desktops: desktop and environment scaling, and a real
// window manager's close command and resizing.

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "viewer_session.h"

// Xlib last: its macros (None, Status, Bool...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorindel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The interior's visible part: the frame less its column under the border.
constexpr int kVisibleWidth = kClientWidth - 2 * kBorder;
// The region compared starts kBorder in from the left and top edges. Its rows run to the bottom of
// the client area, while its columns stop kBorder short of the right edge.
constexpr int kVisibleHeight = kClientHeight - kBorder;
// Channel difference allowed between the screen and the decoded JPEG: any
// scaling, shift or stale strip of another frame is far above it.
constexpr int kChannelTolerance = 16;

// Decodes each frame on first use and keeps it for the rest of the test program; at() throws for
// an entry outside 0..kFrames-1.
const QImage& referenceFrame(int entry) {
    static std::array<QImage, kFrames> frames;
    QImage& frame = frames.at(static_cast<std::size_t>(entry));
    if (frame.isNull()) {
        // A frame that comes back null is loaded again on the next call.
        frame = loadFrame(QUORINDEL_FRAMES_DIR, entry);
    }
    return frame;
}

// Compares the blue, green and red bytes (shifts 0, 8 and 16) of two 0xRRGGBB values one by one.
// For example, 0x808080 against 0x809080 differs by 16 in green, which is within
// kChannelTolerance, while 0x80A080 differs by 32 and is not.
bool channelsDiffer(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift <= 16; shift += 8) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFFU) - static_cast<int>((b >> shift) & 0xFFU)) >
            kChannelTolerance) {
            return true;
        }
    }
    return false;
}

// Where the visible interior differs from frame `entry`, every pixel compared;
// empty when it shows the frame exactly.
std::string interiorDifference(Display* display, std::array<int, 2> origin, int entry) {
    const QImage& frame = referenceFrame(entry);
    if (frame.width() != kFrameWidth || frame.height() != kFrameHeight) {
        return "frame " + std::to_string(entry) + " cannot be decoded";
    }
    // Reads straight from the root window, so what is checked is what is on the screen. Image
    // pixel (x, y) lies at client (kBorder + x, kBorder + y) and is compared with frame pixel (x,
    // y).
    XImage* image = XGetImage(display, DefaultRootWindow(display), origin[0] + kBorder, origin[1] + kBorder,
                              kVisibleWidth, kVisibleHeight, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return "the screen could not be read";
    }
    int differing = 0;
    int firstX = -1;
    int firstY = -1;
    for (int y = 0; y < kVisibleHeight; ++y) {
        for (int x = 0; x < kVisibleWidth; ++x) {
            // Both sides are cut to their low 24 bits, so an alpha or padding byte never counts as
            // a difference.
            const auto screen = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFU;
            if (channelsDiffer(screen, frame.pixel(x, y) & 0xFFFFFFU)) {
                // Counts every differing pixel but keeps only the first in row order for the
                // message.
                if (differing++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        }
    }
    XDestroyImage(image);
    if (differing == 0) {
        return {};
    }
    return std::to_string(differing) + " pixels differ from frame " + std::to_string(entry) + ", the first at " +
           std::to_string(firstX) + "," + std::to_string(firstY);
}

// Maps a plain window of the given colour over part of the screen for a
// moment, then takes it away again.
void coverFor(Display* display, int x, int y, int width, int height, Millis time) {
    XSetWindowAttributes attributes{};
    // override_redirect keeps any window manager from framing or moving the cover, so it lands
    // exactly at x, y.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    const Window cover = XCreateWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, cover);
    // The cover is on the screen before the wait starts.
    XSync(display, False);
    std::this_thread::sleep_for(time);
    XDestroyWindow(display, cover);
    // The cover is gone before the caller looks at the screen again.
    XSync(display, False);
}

// A scale the desktop or the environment sets.
struct ScaleCase {
    const char* name;
    const char* dpi;  // Xft.dpi in the desktop's resources, or nullptr
    std::vector<std::string> environment;
};

void PrintTo(const ScaleCase& scale, std::ostream* out) { *out << scale.name; }

class ScaleTest : public ViewerTest, public ::testing::WithParamInterface<ScaleCase> {
protected:
    ScaleTest() { viewerEnvironment_ = GetParam().environment; }

    // Only the Xft.dpi cases touch the screen. The resource is merged into the server's resources
    // with xrdb, then read back from the root's RESOURCE_MANAGER property, and the test fails if
    // it did not take.
    void prepareScreen() override {
        if (GetParam().dpi == nullptr) {
            return;
        }
        const std::string resources = std::string("Xft.dpi: ") + GetParam().dpi;
        // The resource line goes in as sh's $0, so it is printed as one argument untouched by the
        // shell; -nocpp keeps xrdb from running it through the C preprocessor.
        ASSERT_EQ(runTool({"sh", "-c", "printf '%s\\n' \"$0\" | xrdb -nocpp -merge", resources}, screenName()), 0)
            << "xrdb could not set " << resources;
        const std::optional<std::string> set = textProperty(display(), DefaultRootWindow(display()), "RESOURCE_MANAGER");
        // Checks only that the dpi text appears somewhere in the property.
        ASSERT_TRUE(set && set->find(GetParam().dpi) != std::string::npos) << "no Xft.dpi on the screen";
    }

    // Waits for the visible interior to show exactly frame `entry`.
    void expectInteriorShows(int entry, const std::string& when) {
        std::string difference;
        // Polls every 50 ms for up to 3 s, since repaints after a step or an uncover arrive some
        // time after the event; only the last difference found is reported.
        const auto deadline = Clock::now() + 3s;
        do {
            difference = interiorDifference(display(), clientOrigin(), entry);
            if (difference.empty()) {
                return;
            }
            std::this_thread::sleep_for(50ms);
        } while (Clock::now() < deadline);
        ADD_FAILURE() << when << ": " << difference;
    }
};

TEST_P(ScaleTest, ShowsTheWholeFrameOneToOneInTheNaturalDeviceSize) {
    // Under every scale, the client area must stay kClientWidth by kClientHeight device pixels,
    // and the size limits must pin both minimum and maximum to it.
    EXPECT_EQ(windowSize(display(), window()), (std::array<int, 2>{kClientWidth, kClientHeight}))
        << "the client area in device pixels";
    const std::optional<SizeLimits> limits = sizeLimits(display(), window());
    ASSERT_TRUE(limits);
    EXPECT_EQ((std::array<int, 4>{limits->minWidth, limits->minHeight, limits->maxWidth, limits->maxHeight}),
              (std::array<int, 4>{kClientWidth, kClientHeight, kClientWidth, kClientHeight}));

    // The comparison needs a still picture, so the run is stopped first.
    key("slash");
    std::optional<int> shown = steadyFrame(700ms);
    ASSERT_TRUE(shown) << "the run did not stop; " << lastDescription();
    expectInteriorShows(*shown, "stopped");

    // Each step repaints only where the frames differ.
    for (int step = 1; step <= 3; ++step) {
        key("period");
        // Each period is expected to show the next entry, wrapped by wrapEntry.
        const int next = wrapEntry(*shown + 1);
        ASSERT_EQ(waitForFrame([&](int entry) { return entry == next; }, 3s), next) << lastDescription();
        shown = next;
        expectInteriorShows(next, "after step " + std::to_string(step));
    }

    // Run at speed for a while, then stop.
    moveTo(20, 20);
    key("plus");
    // The frames shown meanwhile are not compared; only the picture left after the stop is.
    observeFrames(800ms);
    key("slash");
    shown = steadyFrame(500ms);
    ASSERT_TRUE(shown) << "the run did not stop; " << lastDescription();
    expectInteriorShows(*shown, "after running");

    // Covered in part at an odd offset, then wholly, and uncovered.
    const auto [left, top] = clientOrigin();
    // First a cover at odd position and size inside the interior, then one 5 pixels larger than
    // the client area on every side, each for 300 ms. Both exposed areas must come back with the
    // same frame.
    coverFor(display(), left + 101, top + 157, 333, 277, 300ms);
    expectInteriorShows(*shown, "after a part was covered and uncovered");
    coverFor(display(), left - 5, top - 5, kClientWidth + 10, kClientHeight + 10, 300ms);
    expectInteriorShows(*shown, "after the window was covered and uncovered");
}

// Each case runs the whole test under one scale: Xft.dpi through the desktop's resources, Qt's
// scale variables through the viewer's environment, and both at once in EveryScaleSetting.
INSTANTIATE_TEST_SUITE_P(
    Scales, ScaleTest,
    ::testing::Values(ScaleCase{"Unscaled", nullptr, {}}, ScaleCase{"DesktopDpi120", "120", {}},
                      ScaleCase{"DesktopDpi144", "144", {}}, ScaleCase{"DesktopDpi192", "192", {}},
                      ScaleCase{"ScaleFactor0_5", nullptr, {"QT_SCALE_FACTOR=0.5"}},
                      ScaleCase{"ScaleFactor1_1", nullptr, {"QT_SCALE_FACTOR=1.1"}},
                      ScaleCase{"ScaleFactor1_25", nullptr, {"QT_SCALE_FACTOR=1.25"}},
                      ScaleCase{"ScaleFactor2", nullptr, {"QT_SCALE_FACTOR=2"}},
                      ScaleCase{"EveryScaleSetting",
                                "144",
                                {"QT_ENABLE_HIGHDPI_SCALING=1", "QT_SCREEN_SCALE_FACTORS=1.5",
                                 "QT_SCALE_FACTOR_ROUNDING_POLICY=PassThrough", "QT_USE_PHYSICAL_DPI=1",
                                 "QT_FONT_DPI=192"}}),
    [](const ::testing::TestParamInfo<ScaleCase>& param) { return std::string(param.param.name); });

// ---- under a real window manager ----

struct WindowManager {
    const char* name;
    std::vector<std::string> command;
};

void PrintTo(const WindowManager& manager, std::ostream* out) { *out << manager.name; }

// --replace lets each manager take over from any other one already running on the screen.
const WindowManager kMetacity{"Metacity", {"metacity", "--replace"}};
const WindowManager kOpenbox{"Openbox", {"openbox", "--replace"}};

// The window id in the 0x form that wmctrl -i takes.
std::string hexId(unsigned long window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window);
    return text;
}

// Atoms for which XGetAtomName returns null are left out, so the list can be shorter than atoms.
std::vector<std::string> atomNames(Display* display, const std::vector<long>& atoms) {
    std::vector<std::string> names;
    for (const long atom : atoms) {
        if (char* name = XGetAtomName(display, static_cast<Atom>(atom))) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

// The viewer started once a window manager runs the screen, and shown once
// that has framed the window and given it the focus as a click would.
class ManagedWindow : public ViewerTest {
protected:
    virtual const WindowManager& manager() const = 0;

    void prepareScreen() override {
        // Waits up to 15 s, every 20 ms, for the manager's check window, failing at once if the
        // manager process has already ended.
        ASSERT_TRUE(manager_.start(manager().command, screenName()).empty()) << "cannot run " << manager().name;
        const auto deadline = Clock::now() + 15s;
        while (!managerRunning()) {
            if (const auto status = manager_.status()) {
                FAIL() << manager().name << " ended with status " << *status;
            }
            ASSERT_LT(Clock::now(), deadline) << manager().name << " did not take the screen";
            std::this_thread::sleep_for(20ms);
        }
    }

    void windowShown() override {
        const auto deadline = Clock::now() + 10s;
        // Polls every 20 ms for up to 10 s before activating the window.
        while (!framed()) {
            ASSERT_LT(Clock::now(), deadline) << manager().name << " did not frame the window";
            std::this_thread::sleep_for(20ms);
        }
        // --sync makes xdotool return only once the window is active.
        EXPECT_EQ(runTool({"xdotool", "windowactivate", "--sync", std::to_string(window())}, screenName()), 0);
    }

    void TearDown() override {
        ViewerTest::TearDown();
        manager_.stop();
    }

private:
    // A window manager announces itself with a check window naming itself.
    bool managerRunning() {
        // A stale property left by an ended manager names a window that no longer points to
        // itself, so the root and the check window must agree.
        const std::vector<long> check =
            longProperty(display(), DefaultRootWindow(display()), "_NET_SUPPORTING_WM_CHECK");
        return !check.empty() &&
               longProperty(display(), static_cast<Window>(check.front()), "_NET_SUPPORTING_WM_CHECK") == check;
    }

    bool framed() {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // A failed query counts as not framed.
        if (XQueryTree(display(), window(), &root, &parent, &children, &count) == 0) {
            return false;
        }
        if (children != nullptr) {
            XFree(children);
        }
        // While unmanaged, the window is a child of the root; a manager reparents it into its
        // frame.
        return parent != root;
    }

    ChildProcess manager_;
};

class WindowManagerTest : public ManagedWindow, public ::testing::WithParamInterface<WindowManager> {
protected:
    const WindowManager& manager() const override { return GetParam(); }
};

// Closing and moving must be among the allowed actions, while resizing and maximising in either
// direction must not.
TEST_P(WindowManagerTest, OffersTheCloseCommandButNoResizing) {
    const std::vector<std::string> allowed =
        atomNames(display(), longProperty(display(), window(), "_NET_WM_ALLOWED_ACTIONS"));
    const auto allows = [&](const char* action) {
        return std::find(allowed.begin(), allowed.end(), action) != allowed.end();
    };
    EXPECT_TRUE(allows("_NET_WM_ACTION_CLOSE"));
    EXPECT_TRUE(allows("_NET_WM_ACTION_MOVE"));
    for (const char* unwanted :
         {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"}) {
        EXPECT_FALSE(allows(unwanted)) << unwanted;
    }

    const std::string id = hexId(window());
    // Four ways to change the size: a direct resize, a move-resize through the manager, maximising
    // and going fullscreen. After each one, the client area must still be kClientWidth by
    // kClientHeight.
    const std::vector<std::vector<std::string>> attempts = {
        {"xdotool", "windowsize", std::to_string(window()), "900", "900"},
        {"wmctrl", "-i", "-r", id, "-e", "0,-1,-1,400,300"},
        {"wmctrl", "-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"},
        {"wmctrl", "-i", "-r", id, "-b", "add,fullscreen"},
    };
    for (const auto& attempt : attempts) {
        std::string command;
        for (const auto& word : attempt) {
            command += word + " ";
        }
        EXPECT_TRUE(runTool(attempt, screenName())) << command << "hangs";
        // Gives the manager and the viewer time to act before the size is read.
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(windowSize(display(), window()), (std::array<int, 2>{kClientWidth, kClientHeight}))
            << "after " << command;
    }
}

// Names the cases after the manager, such as
// Managers/WindowManagerTest.OffersTheCloseCommandButNoResizing/Metacity.
INSTANTIATE_TEST_SUITE_P(Managers, WindowManagerTest, ::testing::Values(kMetacity, kOpenbox),
                         [](const ::testing::TestParamInfo<WindowManager>& param) {
                             return std::string(param.param.name);
                         });

enum class CloseCommand { AltF4, Wmctrl };

class CloseCommandTest : public ManagedWindow,
                         public ::testing::WithParamInterface<std::tuple<WindowManager, CloseCommand>> {
protected:
    const WindowManager& manager() const override { return std::get<0>(GetParam()); }
};

TEST_P(CloseCommandTest, EndsTheProgramWithStatusZero) {
    switch (std::get<1>(GetParam())) {
        case CloseCommand::AltF4:
            // Both commands reach the viewer through the window manager: alt+F4 as a key binding
            // of the manager, and wmctrl -c as a close request sent to it.
            key("alt+F4");
            break;
        case CloseCommand::Wmctrl:
            EXPECT_EQ(runTool({"wmctrl", "-i", "-c", hexId(window())}, screenName()), 0);
            break;
    }
    // Quits as for Esc: within one pause at the start pace.
    expectEnd(3s);
}

// Every manager with every close command, giving four cases named like MetacityAltF4 or
// OpenboxWmctrl.
INSTANTIATE_TEST_SUITE_P(Managers, CloseCommandTest,
                         ::testing::Combine(::testing::Values(kMetacity, kOpenbox),
                                            ::testing::Values(CloseCommand::AltF4, CloseCommand::Wmctrl)),
                         [](const ::testing::TestParamInfo<std::tuple<WindowManager, CloseCommand>>& param) {
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) == CloseCommand::AltF4 ? "AltF4" : "Wmctrl");
                         });

}  // namespace
}  // namespace quorindel::e2e
