#pragma once
// The viewer as a user meets it: the built program on its own virtual X
// screen, fed real X input, its frames read back from the screen.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame_matcher.h"

struct _XDisplay;  // Xlib's Display, kept out of the tests' namespace

namespace quorindel::e2e {

using Millis = std::chrono::milliseconds;
using namespace std::chrono_literals;

inline constexpr char kCaption[] = "Quorindel         Use: SpaceBar + - / * mouse , .      ESC to Quit";
inline constexpr int kClientWidth = 673;
inline constexpr int kClientHeight = 731;
// The picture area's sunken border: the frame starts inside it.
inline constexpr int kBorder = 2;

// A child process that cannot outlive the test run.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs argv (argv[0] looked up on PATH) with DISPLAY set to `display`
    // (unset when empty) and QT_QPA_PLATFORM to xcb. Its output is dropped,
    // its errors go to `errorFd` (dropped when -1), and `inheritFd` stays open
    // in it. An error text when it cannot start. `environment` ("NAME=value")
    // adds to or replaces the test's own and those two; "NAME" alone removes.
    std::string start(const std::vector<std::string>& argv, const std::string& display, int errorFd = -1,
                      int inheritFd = -1, const std::vector<std::string>& environment = {});
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit code once ended, or minus the signal that ended it.
    std::optional<int> status();
    std::optional<int> waitExit(Millis timeout);
    // Ends it if still running, and reaps it.
    void stop();
    // Sends it `signal` if it still runs.
    void signal(int signal);
    // Sends it `signal` and waits for its end.
    std::optional<int> kill(int signal, Millis timeout);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// All that a file open for reading holds, whatever has been read of it.
std::string fileText(int fd);

// Runs a command to its end; its exit code, or nullopt when it hangs.
std::optional<int> runTool(const std::vector<std::string>& argv, const std::string& display,
                           Millis timeout = 10s);

// An Xvfb server on a display number nobody else uses, and a connection to it.
class VirtualScreen {
public:
    VirtualScreen() = default;
    ~VirtualScreen() { stop(); }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // An error text when no server could be started.
    std::string start();
    void stop();
    // Drops this side's connection, then ends the server with `signal`.
    void kill(int signal);

    const std::string& name() const { return name_; }
    _XDisplay* display() const { return display_; }

private:
    std::string tryDisplay(int number);

    ChildProcess server_;
    std::string name_;
    _XDisplay* display_ = nullptr;
};

// Every test starts the viewer afresh on a screen of its own, with the
// pointer off the window so the run keeps its start pace, and begins once the
// run has started.
class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Real X input through xdotool. Keys are X keysym names ("slash").
    void key(const std::string& keysym);
    void moveTo(int x, int y);  // in the window's client coordinates
    void moveBy(int dx, int dy);
    void click();
    void doubleClick();
    // Switches the keyboard layout (setxkbmap's arguments); the viewer
    // follows it while it runs.
    void useLayout(const std::vector<std::string>& layout);

    // The frame on show, once the screen holds a whole one.
    std::optional<int> currentFrame(Millis timeout = 3s);
    // Polls until the frame on show satisfies `wanted`; that frame.
    std::optional<int> waitForFrame(const std::function<bool(int)>& wanted, Millis timeout);
    // The frames shown over `duration`, each change once, in order.
    std::vector<int> observeFrames(Millis duration);
    // Polls until one frame has stayed on show for `hold`; that frame.
    std::optional<int> steadyFrame(Millis hold, Millis timeout = 5s);
    // Samples the frames on show until `enough` holds for the entries seen or
    // the time is up; every entry seen.
    std::set<int> collectEntries(const std::function<bool(const std::set<int>&)>& enough, Millis timeout);
    // Waits for the frame after the one on show (the run must be moving): a
    // pause has just begun, so input sent now is handled as it ends.
    std::optional<int> syncToFrameChange();
    // Presses `keysym` and watches for `duration`: the frame on show when
    // the key went, then every change after it.
    std::vector<int> pressAndObserve(const std::string& keysym, Millis duration, bool sync);

    // The viewer's exit status, once it has ended within `timeout`.
    std::optional<int> waitExit(Millis timeout);
    // What the viewer wrote to stderr so far.
    std::string viewerErrors() const;
    pid_t viewerPid() const { return viewer_.pid(); }
    // The end of the viewer is part of this test; TearDown then accepts it.
    void expectExit() { exitExpected_ = true; }
    // The viewer ends within `timeout` with `status`, having written exactly
    // `errors` to stderr.
    void expectEnd(Millis timeout, int status = 0, const std::string& errors = {});
    // Ends the X server under the viewer; the test's own connection goes first.
    void killScreen(int signal) { screen_.kill(signal); }
    const std::string& screenName() const { return screen_.name(); }

    _XDisplay* display() const { return screen_.display(); }
    unsigned long window() const { return window_; }
    const std::string& lastDescription() const { return lastDescription_; }

    // Called on the fresh screen before the viewer starts (a window
    // manager, desktop resources), and once its window is on show.
    virtual void prepareScreen() {}
    virtual void windowShown() {}
    // The window's client area on the screen.
    std::array<int, 2> clientOrigin() const { return {clientLeft_, clientTop_}; }

    // SetUp returns once the run has begun, unless a test clears this first.
    bool waitForRun_ = true;
    // Added to the viewer's environment ("NAME=value").
    std::vector<std::string> viewerEnvironment_;

private:
    std::optional<FrameMatch> capture();
    bool xdotool(std::vector<std::string> args);

    VirtualScreen screen_;
    ChildProcess viewer_;
    int errorFd_ = -1;
    unsigned long window_ = 0;
    int clientLeft_ = 0;
    int clientTop_ = 0;
    int pointerX_ = 0;
    int pointerY_ = 0;
    bool exitExpected_ = false;
    std::string lastDescription_;
    unsigned jitter_ = 1;
};

// A readable list of entries, for failure messages.
std::string entryList(const std::vector<int>& entries);
std::string entryList(const std::set<int>& entries);

// Window facts as the X server holds them.
// The windows with exactly this name (WM_NAME), also inside a window
// manager's frames.
std::vector<unsigned long> windowsNamed(_XDisplay* display, const std::string& name);
// An 8-bit property's bytes, whatever its type.
std::optional<std::string> textProperty(_XDisplay* display, unsigned long window, const char* property);
// A 32-bit property's items.
std::vector<long> longProperty(_XDisplay* display, unsigned long window, const char* property);
struct SizeLimits {
    int minWidth;
    int minHeight;
    int maxWidth;
    int maxHeight;
};
// The size range asked of a window manager, when the window gives one.
std::optional<SizeLimits> sizeLimits(_XDisplay* display, unsigned long window);
// The size of a window on show.
std::optional<std::array<int, 2>> windowSize(_XDisplay* display, unsigned long window);
bool hasKeyboardFocus(_XDisplay* display, unsigned long window);

}  // namespace quorindel::e2e
