// The viewer in a Wayland session: on Xwayland wherever there is one, and on
// Qt's Wayland platform where there is none. The compositor is weston on its
// headless backend, in a runtime folder of the test's own.

#include <fcntl.h>
#include <csignal>
#include <stdlib.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "viewer_session.h"

// Xlib last: its macros clash with gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorindel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Weston creates the socket under this name in the test's runtime folder, the viewer and the
// screenshooter reach it through WAYLAND_DISPLAY, and it reappears in the viewer's expected error
// line.
constexpr char kSocket[] = "wayland-e2e";

// Xlib's default error handler ends the process on any protocol error. This one ignores errors, so
// a window that goes away while it is being examined cannot end the test run.
int ignoreXError(Display* /*display*/, XErrorEvent* /*event*/) { return 0; }

// Each test gets a private runtime folder and an unnamed stderr file. It starts weston first and
// the viewer second, and TearDown stops them in the reverse order.
class WaylandSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so the template must be a writable array and not
        // a string literal.
        char folder[] = "/tmp/quorindel-e2e-wayland-XXXXXX";  // made 0700, as a runtime folder must be
        ASSERT_NE(::mkdtemp(folder), nullptr);
        folder_ = folder;
        char path[] = "/tmp/quorindel-e2e-stderr-XXXXXX";
        // The file is unlinked right after it is made, so it lives only through this descriptor.
        // The viewer writes its stderr into it, and fileText reads it back.
        errorFd_ = ::mkstemp(path);
        ASSERT_GE(errorFd_, 0);
        ::unlink(path);
    }

    void TearDown() override {
        // The viewer is stopped before the compositor it is connected to, reversing the order in
        // which they were started.
        viewer_.stop();
        compositor_.stop();
        if (errorFd_ >= 0) {
            ::close(errorFd_);
        }
        // The error_code overload keeps remove_all from throwing, for example when folder_ is
        // still empty because mkdtemp failed.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Starts weston and waits until it takes clients; with Xwayland, also
    // until it names the X display it serves.
    void startCompositor(bool xwayland) {
        // The headless backend with pixman needs no real output. The log goes into the test's
        // folder so that compositorLog can watch for readiness and report it on failure.
        std::vector<std::string> argv{"weston",          "--backend=headless-backend.so", "--use-pixman",
                                      "--width=1024",    "--height=800",
                                      "--idle-time=0",   std::string("--socket=") + kSocket,
                                      "--debug",         "--log=" + folder_ + "/weston.log"};
        if (xwayland) {
            argv.emplace_back("--xwayland");
        }
        // The empty display argument unsets DISPLAY. The bare "WAYLAND_DISPLAY" entry removes the
        // test's own value, so weston sees only the private runtime folder.
        ASSERT_TRUE(compositor_.start(argv, "", -1, -1, {"XDG_RUNTIME_DIR=" + folder_, "WAYLAND_DISPLAY"}).empty())
            << "cannot run weston";
        // The capture group takes the display name, for example ":1" out of "xserver listening on
        // display :1".
        const std::regex listening("xserver listening on display (:[0-9]+)");
        const auto deadline = Clock::now() + 20s;
        for (;;) {
            std::smatch found;
            // The whole log is read again on every pass, so a line written between two passes is
            // still found.
            const std::string log = compositorLog();
            // Weston counts as ready once its socket exists in the folder. With Xwayland it also
            // needs the log to name the X display.
            if (std::filesystem::exists(folder_ + "/" + kSocket) &&
                (!xwayland || std::regex_search(log, found, listening))) {
                if (xwayland) {
                    // found holds a match only when xwayland is true: otherwise the ||
                    // short-circuits and regex_search never runs.
                    xDisplay_ = found[1];
                }
                return;
            }
            // status() holds a value once weston has ended, so a crash fails the test at once,
            // with the log attached, instead of waiting for the deadline.
            ASSERT_FALSE(compositor_.status()) << "weston ended: " << log;
            ASSERT_LT(Clock::now(), deadline) << "weston did not start: " << log;
            std::this_thread::sleep_for(20ms);
        }
    }

    // The viewer as a Wayland session starts it: the platform left to it.
    void startViewer(const std::string& xDisplay) {
        // An empty xDisplay leaves DISPLAY unset. session() removes QT_QPA_PLATFORM, which start()
        // would otherwise set to xcb, so the viewer picks its own platform.
        ASSERT_TRUE(viewer_.start({QUORINDEL_BIN}, xDisplay, errorFd_, -1, session()).empty());
    }

    std::vector<std::string> session() const {
        // These four entries make up the environment shared by the viewer and
        // weston-screenshooter: the private socket, the private runtime folder, a Wayland session
        // type, and no forced Qt platform.
        return {std::string("WAYLAND_DISPLAY=") + kSocket, "XDG_RUNTIME_DIR=" + folder_, "XDG_SESSION_TYPE=wayland",
                "QT_QPA_PLATFORM"};
    }

    std::string compositorLog() const {
        // If weston has not yet written a log, the file does not open and the text comes back
        // empty.
        std::ifstream file(folder_ + "/weston.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // fileText returns the whole file, whatever the read position, so each call sees everything
    // written so far.
    std::string viewerErrors() const { return fileText(errorFd_); }

    std::string folder_;
    std::string xDisplay_;
    ChildProcess compositor_;
    ChildProcess viewer_;
    int errorFd_ = -1;
};

TEST_F(WaylandSessionTest, RunsOnXwaylandWhereThereIsOne) {
    startCompositor(true);
    // An ASSERT inside startCompositor only returns from that helper, so the test checks for a
    // fatal failure here before it goes on.
    ASSERT_FALSE(HasFatalFailure());
    startViewer(xDisplay_);
    // The handler must be in place before the first XOpenDisplay, so that errors on that
    // connection are ignored too.
    XSetErrorHandler(ignoreXError);
    Display* display = nullptr;
    unsigned long window = 0;
    const auto deadline = Clock::now() + 20s;
    // The loop stops when a shown window is found, when 20 seconds have passed, or when the viewer
    // has ended.
    while (window == 0 && Clock::now() < deadline && !viewer_.status()) {
        // Opening the display is retried on every pass until it succeeds.
        if (display == nullptr) {
            display = XOpenDisplay(xDisplay_.c_str());
        }
        // Only windows whose name is exactly the caption are considered. Of these, the last one
        // that windowSize can measure is kept.
        for (const unsigned long candidate : display != nullptr ? windowsNamed(display, kCaption) : std::vector<unsigned long>{}) {
            if (windowSize(display, candidate)) {
                window = candidate;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(window, 0UL) << "no X11 window captioned \"" << kCaption << "\" on Xwayland; " << viewerErrors();
    EXPECT_EQ(windowSize(display, window), (std::array<int, 2>{kClientWidth, kClientHeight}));

    // The frames as the window holds them.
    std::set<int> seen;
    const auto watchEnd = Clock::now() + 10s;
    while (seen.size() < 3 && Clock::now() < watchEnd) {
        // The read starts kBorder pixels in from the client corner, skipping the sunken border,
        // and takes one frame's size.
        if (XImage* image = XGetImage(display, window, kBorder, kBorder, kFrameWidth, kFrameHeight, AllPlanes, ZPixmap)) {
            std::vector<std::uint32_t> samples;
            for (const auto& [x, y] : builtFrames().points()) {
                // The mask keeps the 24 colour bits of each sample and drops the top byte.
                samples.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFU);
            }
            XDestroyImage(image);
            if (const std::optional<FrameMatch> match = builtFrames().identify(samples)) {
                seen.insert(match->entry);
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    // Three different entries seen within 10 seconds show that the animation is running and not
    // stuck on one picture.
    EXPECT_GE(seen.size(), 3U) << "frames seen: " << entryList(seen);

    // Escape is sent as real X input on the Xwayland display. The viewer must end with status 0
    // and must not have written anything to stderr.
    EXPECT_EQ(runTool({"xdotool", "key", "Escape"}, xDisplay_), 0);
    EXPECT_EQ(viewer_.waitExit(3s), 0);
    EXPECT_EQ(viewerErrors(), "");
    XCloseDisplay(display);
}

TEST_F(WaylandSessionTest, RunsOnWaylandWhereNoXDisplayOpens) {
    startCompositor(false);
    ASSERT_FALSE(HasFatalFailure());
    // With the empty name DISPLAY is unset, and this weston runs without Xwayland, so no X display
    // can open.
    startViewer("");
    // weston's own screenshots, until they have shown frame 0 and nearly all
    // the others: each is on show for one pause at the start pace, half a
    // second, and frame 0 again after the other 47.
    constexpr std::size_t kEnough = 40;
    std::set<int> seen;
    std::optional<std::array<int, 2>> origin;
    const auto deadline = Clock::now() + 60s;
    while (!(seen.contains(0) && seen.size() >= kEnough) && Clock::now() < deadline && !viewer_.status()) {
        ChildProcess shooter;
        // sh gets folder_ as $0 and changes into it, so each screenshot lands in the folder that
        // the loop scans next.
        ASSERT_TRUE(shooter.start({"sh", "-c", "cd \"$0\" && exec weston-screenshooter", folder_}, "", -1, -1, session())
                        .empty());
        // The screenshooter must end within 10 seconds, and with status 0.
        ASSERT_EQ(shooter.waitExit(10s), 0) << "weston-screenshooter failed";
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (entry.path().extension() != ".png") {
                continue;
            }
            const QImage shot(QString::fromStdString(entry.path().string()));
            // Each shot is deleted once loaded, so later passes see only new shots.
            std::filesystem::remove(entry.path());
            if (!origin) {
                // The frame is located once, on the first shot that shows it. Later shots are
                // matched at that same position, which is cheaper.
                origin = builtFrames().locate(shot);
            }
            if (const std::optional<FrameMatch> match = origin ? builtFrames().identifyAt(shot, *origin) : std::nullopt) {
                seen.insert(match->entry);
            }
        }
    }
    // The loop also stops when the viewer ends, so this check tells a crash apart from too few
    // frames seen.
    EXPECT_FALSE(viewer_.status()) << "the viewer ended: " << viewerErrors();
    EXPECT_TRUE(origin) << "no frame on weston's screen";
    EXPECT_TRUE(seen.contains(0)) << "frames seen: " << entryList(seen);
    EXPECT_GE(seen.size(), kEnough) << "frames left off the screen; seen: " << entryList(seen);
    EXPECT_EQ(viewerErrors(), "");
}

TEST_F(WaylandSessionTest, ACompositorThatGoesAwayEndsItWithOneLine) {
    startCompositor(false);
    ASSERT_FALSE(HasFatalFailure());
    startViewer("");
    // The viewer must still be running after this wait, so its end below is caused by the
    // compositor going away.
    std::this_thread::sleep_for(1500ms);  // connected, and likely showing frames
    ASSERT_FALSE(viewer_.status()) << "the viewer ended: " << viewerErrors();
    // Weston is killed with no chance to clean up. kill waits up to 10 seconds for it to end.
    compositor_.kill(SIGKILL, 10s);
    EXPECT_EQ(viewer_.waitExit(10s), 1);
    // regex_match must match the whole stderr text, so exactly this one line is allowed and
    // nothing else.
    const std::regex expected(std::string("quorindel: lost the display: the Wayland compositor on ") + kSocket +
                              " closed the connection\n");
    EXPECT_TRUE(std::regex_match(viewerErrors(), expected)) << viewerErrors();
}

}  // namespace
}  // namespace quorindel::e2e
