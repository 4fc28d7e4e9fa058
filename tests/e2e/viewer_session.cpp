/*
 * Runs each end-to-end test against a real viewer process on its own X server. ChildProcess forks
 * and execs helper programs with an edited environment and reports exec failures through a pipe;
 * VirtualScreen starts Xvfb on a free display number and opens a connection to it.
 * ViewerTest::SetUp starts the screen, lets a subclass prepare it through prepareScreen, starts
 * the viewer with its stderr in an unlinked temporary file, and waits for the captioned window,
 * the focus and, if asked, the first frame change. Input is sent by running xdotool and setxkbmap
 * on the same display, and frames are identified by reading the root window's pixels at the points
 * FrameMatcher gives. TearDown reports an exit nobody asked for, then stops the viewer, the file
 * and the screen in that order.
 */
#include "viewer_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string_view>
#include <thread>

// Xlib last: its macros (None, Status, Bool...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace quorindel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// lstat does not follow links, so a dangling link or a leftover socket still counts as present.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Xlib's default reaction to a failed request is to end the process; a test
// must get to report instead.
int ignoreXError(Display* /*display*/, XErrorEvent* /*event*/) { return 0; }

// strerror reads errno, so this must be called right after the call that failed.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// ---- ChildProcess ----

std::string ChildProcess::start(const std::vector<std::string>& argv, const std::string& display, int errorFd,
                                int inheritFd, const std::vector<std::string>& added) {
    // Everything the child needs is built before the fork.
    std::vector<std::string> own = added;
    // True when text starts with the variable name of setting followed by '='. Both "DISPLAY=:5"
    // and a bare "DISPLAY" give the name DISPLAY, so each matches "DISPLAY=:0".
    const auto named = [&](std::string_view text, const std::string& setting) {
        return text.starts_with(setting.substr(0, setting.find('=')) + '=');
    };
    const auto ownSetting = [&](std::string_view text) {
        return std::any_of(own.begin(), own.end(), [&](const std::string& setting) { return named(text, setting); });
    };
    if (!ownSetting("DISPLAY=")) {
        // With no display name given, the bare "DISPLAY" removes the inherited variable rather
        // than passing it on.
        own.push_back(display.empty() ? "DISPLAY" : "DISPLAY=" + display);
    }
    if (!ownSetting("QT_QPA_PLATFORM=")) {
        own.emplace_back("QT_QPA_PLATFORM=xcb");
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // Inherited variables that the caller sets or removes are dropped here, so each variable
        // appears at most once.
        if (!ownSetting(*entry)) {
            environment.emplace_back(*entry);
        }
    }
    // A name alone removes the variable.
    std::copy_if(own.begin(), own.end(), std::back_inserter(environment),
                 [](const std::string& setting) { return setting.find('=') != std::string::npos; });
    // These point into argv and environment, which stay alive in the child until execvpe copies
    // them.
    std::vector<char*> args;
    std::vector<char*> envp;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    for (const auto& text : environment) {
        envp.push_back(const_cast<char*>(text.c_str()));
    }
    envp.push_back(nullptr);

    // Both descriptors are close-on-exec; the copies dup2 makes onto 0, 1 and 2 do not keep that
    // flag, so only they reach the new program.
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int execReport[2];  // closes on a successful exec; carries errno otherwise
    if (nullFd < 0 || ::pipe2(execReport, O_CLOEXEC) != 0) {
        return errnoText("cannot prepare a child process");
    }
    // Taken before the fork so the child can tell whether its parent died before prctl took
    // effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Ends with the test run even when that is killed; TERM lets Xvfb
        // remove its socket and lock.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent has already gone, and the death signal set above will never come.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(nullFd, 0);
        ::dup2(nullFd, 1);
        ::dup2(errorFd >= 0 ? errorFd : nullFd, 2);
        // Clearing FD_CLOEXEC lets this one descriptor survive exec; Xvfb uses it for -displayfd.
        if (inheritFd >= 0) {
            ::fcntl(inheritFd, F_SETFD, 0);
        }
        ::execvpe(args[0], args.data(), envp.data());
        // Sends errno to the parent through the pipe before the child exits.
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(execReport[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(nullFd);
    ::close(execReport[1]);
    if (pid < 0) {
        ::close(execReport[0]);
        return errnoText("fork");
    }
    // Setting the pid and clearing the cached status lets one object run a new process after an
    // old one.
    pid_ = pid;
    status_.reset();
    int error = 0;
    ssize_t got = 0;
    // The read returns 0 when a successful exec closes the write end, or a full int when exec
    // failed; it is retried if a signal interrupts it.
    do {
        got = ::read(execReport[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(execReport[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        // The child has exited with 127, so stop only reaps it.
        stop();
        return "cannot run " + argv[0] + ": " + std::strerror(error);
    }
    return {};
}

// The status is cached once reaped: an exit code, or the signal number negated for a killed
// process, such as -9 for SIGKILL. WNOHANG keeps this call from blocking.
std::optional<int> ChildProcess::status() {
    if (pid_ <= 0 || status_) {
        return status_;
    }
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    }
    return status_;
}

// Polls every 5 ms and returns nullopt if the process is still running at the deadline.
std::optional<int> ChildProcess::waitExit(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status() && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    return status();
}

// Escalates from TERM to KILL after 3 s, and blocks until a killed process is reaped.
void ChildProcess::stop() {
    if (pid_ <= 0 || status()) {
        return;
    }
    // TERM first: Xvfb then removes its lock and socket.
    ::kill(pid_, SIGTERM);
    if (!waitExit(3s)) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        // The process was killed, so its status is recorded as -SIGKILL without reading raw.
        status_ = -SIGKILL;
    }
}

// Does nothing once the process is reaped, so a pid that may have been reused is never signalled.
void ChildProcess::signal(int signal) {
    if (pid_ > 0 && !status()) {
        ::kill(pid_, signal);
    }
}

// Unlike stop, this sends only the given signal and never escalates; the result is empty if the
// process is still running at the timeout.
std::optional<int> ChildProcess::kill(int signal, Millis timeout) {
    if (pid_ > 0 && !status()) {
        ::kill(pid_, signal);
    }
    return waitExit(timeout);
}

// Returns nullopt when the tool cannot start or runs past the timeout; the stop call then ends a
// tool that ran too long.
std::optional<int> runTool(const std::vector<std::string>& argv, const std::string& display, Millis timeout) {
    ChildProcess tool;
    if (!tool.start(argv, display).empty()) {
        return std::nullopt;
    }
    const std::optional<int> status = tool.waitExit(timeout);
    tool.stop();
    return status;
}

// ---- VirtualScreen ----

std::string VirtualScreen::start() {
    // The handler is process-wide, so it is installed before any connection is opened.
    XSetErrorHandler(ignoreXError);
    // Spread parallel runs (other checkouts, other developers) over the range.
    constexpr int kFirst = 100;
    constexpr int kRange = 800;
    // With pid 12345 the offset is 345, so the search begins at display 445 and wraps from 899
    // back to 100.
    const int offset = static_cast<int>(::getpid() % kRange);
    std::string lastError = "every display number is taken";
    int failures = 0;
    // Numbers whose socket or lock exists are skipped; the search stops after 10 failed starts.
    for (int i = 0; i < kRange && failures < 10; ++i) {
        const int number = kFirst + (offset + i) % kRange;
        const std::string n = std::to_string(number);
        if (exists("/tmp/.X11-unix/X" + n) || exists("/tmp/.X" + n + "-lock")) {
            continue;
        }
        lastError = tryDisplay(number);
        if (lastError.empty()) {
            return {};
        }
        ++failures;  // most likely taken between the check and the start
    }
    return lastError;
}

std::string VirtualScreen::tryDisplay(int number) {
    const std::string name = ":" + std::to_string(number);
    // Xvfb writes its display number here once it accepts connections.
    int ready[2];
    // Xvfb gets the write end through inheritFd; both ends are close-on-exec for every other
    // child.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return errnoText("pipe");
    }
    const std::string started =
        server_.start({"Xvfb", name, "-screen", "0", "1024x800x24", "-noreset", "-nolisten", "tcp", "-displayfd",
                       std::to_string(ready[1])},
                      name, -1, ready[1]);
    ::close(ready[1]);
    if (!started.empty()) {
        ::close(ready[0]);
        return started;
    }
    std::string text;
    const auto deadline = Clock::now() + 20s;
    // Waits in 100 ms polls for up to 20 s until a whole line has arrived.
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd wait{ready[0], POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) {
            continue;
        }
        char buffer[32];
        const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
        // A read of 0 means every writer has closed the pipe.
        if (got <= 0) {
            break;  // the server ended without getting ready
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    if (text.find('\n') == std::string::npos) {
        server_.stop();
        return "Xvfb " + name + " did not start";
    }
    // This shares the 20 s deadline with the wait above.
    while (display_ == nullptr && Clock::now() < deadline) {
        display_ = XOpenDisplay(name.c_str());
        if (display_ == nullptr) {
            std::this_thread::sleep_for(20ms);
        }
    }
    if (display_ == nullptr) {
        server_.stop();
        return "cannot connect to Xvfb " + name;
    }
    // A key held down past the repeat delay would type again: on a busy
    // machine xdotool's release can come that late.
    XAutoRepeatOff(display_);
    // XSync makes the server apply the repeat change before any test sends keys.
    XSync(display_, False);
    name_ = name;
    return {};
}

void VirtualScreen::stop() {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    server_.stop();
}

// Unlike stop, this sends the given signal and waits 5 s without escalating.
void VirtualScreen::kill(int signal) {
    if (display_ != nullptr) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    server_.kill(signal, 5s);
}

// ---- helpers on windows ----

namespace {

// Depth-first search. A window whose WM_NAME matches exactly is collected and its children are not
// searched. A window that vanished during the walk makes XQueryTree fail, and its subtree is
// skipped.
void collectNamed(Display* display, Window window, const std::string& name, std::vector<unsigned long>& found) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        const std::optional<std::string> title = textProperty(display, children[i], "WM_NAME");
        if (title && *title == name) {
            found.push_back(children[i]);
        } else {
            collectNamed(display, children[i], name, found);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
}

}  // namespace

std::vector<unsigned long> windowsNamed(Display* display, const std::string& name) {
    std::vector<unsigned long> found;
    collectNamed(display, DefaultRootWindow(display), name, found);
    return found;
}

// The length is counted in 32-bit units, so this reads at most 16384 bytes. The result is nullopt
// when the property is missing (type 0) or is not 8-bit data.
std::optional<std::string> textProperty(Display* display, unsigned long window, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display, property, False);
    if (XGetWindowProperty(display, window, atom, 0, 4096, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success ||
        type == 0 || format != 8) {
        if (data != nullptr) {
            XFree(data);
        }
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(data), items);
    XFree(data);
    return text;
}

// Reads at most 64 items; the result is empty when the read fails or the data is not 32-bit.
std::vector<long> longProperty(Display* display, unsigned long window, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    const Atom atom = XInternAtom(display, property, False);
    if (XGetWindowProperty(display, window, atom, 0, 64, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        format == 32) {
        // Xlib hands 32-bit items back as longs.
        const auto* longs = reinterpret_cast<const long*>(data);
        values.assign(longs, longs + items);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return values;
}

// Both PMinSize and PMaxSize must be set; a window with only one of them gets nullopt.
std::optional<SizeLimits> sizeLimits(Display* display, unsigned long window) {
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display, window, &hints, &supplied) == 0 || (hints.flags & PMinSize) == 0 ||
        (hints.flags & PMaxSize) == 0) {
        return std::nullopt;
    }
    return SizeLimits{hints.min_width, hints.min_height, hints.max_width, hints.max_height};
}

// Returns nullopt unless the window is mapped and viewable, which SetUp relies on to pick the
// shown window among those with the caption.
std::optional<std::array<int, 2>> windowSize(Display* display, unsigned long window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    return std::array<int, 2>{attributes.width, attributes.height};
}

// Walks up from the focused window. A focus of 0 (None) or PointerRoot counts as not focused.
bool hasKeyboardFocus(Display* display, unsigned long window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // The focus may sit on a child of the window as well.
    while (focus != 0 && focus != PointerRoot) {
        if (focus == window) {
            return true;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) {
            return false;
        }
        if (children != nullptr) {
            XFree(children);
        }
        // Stops at a top-level window, since its parent is the root.
        focus = parent == root ? 0 : parent;
    }
    return false;
}

// Turns {3, 4, 5} into "[3 4 5]" for failure messages.
std::string entryList(const std::vector<int>& entries) {
    std::ostringstream text;
    text << "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text << (i != 0 ? " " : "") << entries[i];
    }
    text << "]";
    return text.str();
}

// A set gives its entries in ascending order.
std::string entryList(const std::set<int>& entries) {
    return entryList(std::vector<int>(entries.begin(), entries.end()));
}

// ---- ViewerTest ----

void ViewerTest::SetUp() {
    const FrameMatcher& frames = builtFrames();
    // SetUp cannot go on when the frames failed to build.
    ASSERT_TRUE(frames.error().empty()) << frames.error();
    // Identification needs every frame far from every other on the grid.
    ASSERT_GE(frames.separation(), 60) << "two frames differ on too few sample points to be told apart";

    const std::string screenError = screen_.start();
    ASSERT_TRUE(screenError.empty()) << screenError;
    // Off the window: any movement over the picture changes the pace.
    ASSERT_TRUE(xdotool({"mousemove", "1020", "795"}));

    char path[] = "/tmp/quorindel-e2e-stderr-XXXXXX";
    // The file is unlinked right away, so it lives only while errorFd_ and the viewer's copy are
    // open.
    errorFd_ = ::mkstemp(path);
    ASSERT_GE(errorFd_, 0) << errnoText("mkstemp");
    ::unlink(path);
    prepareScreen();
    // An ASSERT in prepareScreen only returns from prepareScreen, so its failure is checked here.
    if (HasFatalFailure()) {
        return;
    }
    const std::string viewerError = viewer_.start({QUORINDEL_BIN}, screen_.name(), errorFd_, -1, viewerEnvironment_);
    ASSERT_TRUE(viewerError.empty()) << viewerError;

    const auto deadline = Clock::now() + 20s;
    // Polls every 10 ms for up to 20 s. The status check ends the wait as soon as the viewer exits
    // instead of letting it run out the deadline.
    while (window_ == 0 && Clock::now() < deadline) {
        if (const auto status = viewer_.status()) {
            // FAIL returns from SetUp at once.
            FAIL() << "the viewer ended with status " << *status << " before showing its window: " << viewerErrors();
        }
        for (const unsigned long candidate : windowsNamed(display(), kCaption)) {
            if (windowSize(display(), candidate)) {
                window_ = candidate;
            }
        }
        if (window_ == 0) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_NE(window_, 0UL) << "no window captioned \"" << kCaption << "\" appeared";
    windowShown();
    if (HasFatalFailure()) {
        return;
    }
    Window child = 0;
    // The client area's origin in root coordinates; moveTo and capture take their positions from
    // it.
    XTranslateCoordinates(display(), window_, DefaultRootWindow(display()), 0, 0, &clientLeft_, &clientTop_, &child);

    // Keys go to the focused window; without a window manager the viewer
    // gives itself the focus when it shows its window.
    const auto focusDeadline = Clock::now() + 5s;
    while (!hasKeyboardFocus(display(), window_) && Clock::now() < focusDeadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(hasKeyboardFocus(display(), window_)) << "the viewer's window did not take the keyboard focus";

    // Input that comes while the frames are being stored is handled, but the
    // start state written after it overrides it. The first frame after
    // frame 0 shows the run has begun.
    if (waitForRun_) {
        // This runs only when the subclass leaves waitForRun_ set; StartupTest clears it to watch
        // the first frames.
        ASSERT_TRUE(waitForFrame([](int entry) { return entry != 0; }, 10s))
            << "the run did not start; " << lastDescription_;
    }
}

void ViewerTest::TearDown() {
    if (viewer_.started()) {
        // This is checked before stop, because after stop a status is always set.
        if (const auto status = viewer_.status(); status && !exitExpected_) {
            ADD_FAILURE() << "the viewer ended by itself, status " << *status << ": " << viewerErrors();
        }
        viewer_.stop();
    }
    // The last unidentified screen helps explain a failed frame match.
    if (HasFailure() && !lastDescription_.empty()) {
        std::cerr << "last unidentified screen: " << lastDescription_ << "\n";
    }
    if (errorFd_ >= 0) {
        ::close(errorFd_);
        errorFd_ = -1;
    }
    // The screen is stopped last, after the viewer that drew on it.
    screen_.stop();
}

// The arguments are taken by value so the program name can be put in front.
bool ViewerTest::xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const std::optional<int> status = runTool(args, screen_.name());
    return status == 0;
}

void ViewerTest::key(const std::string& keysym) {
    // --clearmodifiers lifts any held modifier keys so they do not change the key that is sent.
    EXPECT_TRUE(xdotool({"key", "--clearmodifiers", keysym})) << "xdotool key " << keysym;
}

void ViewerTest::useLayout(const std::vector<std::string>& layout) {
    std::vector<std::string> argv{"setxkbmap"};
    argv.insert(argv.end(), layout.begin(), layout.end());
    EXPECT_EQ(runTool(argv, screen_.name()), 0) << "setxkbmap " << layout.front();
}

// The position is kept in client coordinates so moveBy can move relative to it.
void ViewerTest::moveTo(int x, int y) {
    pointerX_ = x;
    pointerY_ = y;
    EXPECT_TRUE(xdotool({"mousemove", std::to_string(clientLeft_ + x), std::to_string(clientTop_ + y)}))
        << "xdotool mousemove";
}

void ViewerTest::moveBy(int dx, int dy) { moveTo(pointerX_ + dx, pointerY_ + dy); }

void ViewerTest::click() { EXPECT_TRUE(xdotool({"click", "1"})) << "xdotool click"; }

// The two clicks are 60 ms apart.
void ViewerTest::doubleClick() {
    EXPECT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "60", "1"})) << "xdotool double click";
}

std::optional<FrameMatch> ViewerTest::capture() {
    // Reads only the frame area inside the window's border.
    XImage* image = XGetImage(display(), DefaultRootWindow(display()), clientLeft_ + kBorder, clientTop_ + kBorder,
                              kFrameWidth, kFrameHeight, AllPlanes, ZPixmap);
    if (image == nullptr) {
        lastDescription_ = "the screen could not be read";
        return std::nullopt;
    }
    const FrameMatcher& frames = builtFrames();
    std::vector<std::uint32_t> samples;
    samples.reserve(frames.points().size());
    for (const auto& [x, y] : frames.points()) {
        // A 24-bit TrueColor screen: 0xRRGGBB.
        samples.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFU);
    }
    XDestroyImage(image);
    // When no frame matches, the sampled colours are kept as text for failure messages.
    std::optional<FrameMatch> match = frames.identify(samples);
    if (!match) {
        lastDescription_ = frames.describe(samples);
    }
    return match;
}

std::optional<int> ViewerTest::currentFrame(Millis timeout) {
    return waitForFrame([](int) { return true; }, timeout);
}

// The do-while takes at least one capture, even with a timeout of zero.
std::optional<int> ViewerTest::waitForFrame(const std::function<bool(int)>& wanted, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    do {
        if (const auto match = capture(); match && wanted(match->entry)) {
            return match->entry;
        }
        std::this_thread::sleep_for(2ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

// Only changes are recorded, so captures reading 3 3 4 4 4 5 give [3 4 5].
std::vector<int> ViewerTest::observeFrames(Millis duration) {
    std::vector<int> seen;
    const auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
        if (const auto match = capture(); match && (seen.empty() || seen.back() != match->entry)) {
            seen.push_back(match->entry);
        }
        // An uneven gap keeps the samples from locking onto a steady frame rate.
        jitter_ = jitter_ * 1103515245U + 12345U;
        // Each pause is between 0 and 2999 µs.
        std::this_thread::sleep_for(std::chrono::microseconds((jitter_ >> 16) % 3000));
    }
    return seen;
}

// Returns the frame once it has shown unchanged for hold. A capture that matches no frame neither
// resets the timer nor counts as a change.
std::optional<int> ViewerTest::steadyFrame(Millis hold, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    std::optional<int> shown;
    auto since = Clock::now();
    while (Clock::now() < deadline) {
        if (const auto match = capture()) {
            if (shown != match->entry) {
                shown = match->entry;
                since = Clock::now();
            } else if (Clock::now() - since >= hold) {
                return shown;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

// Samples in 50 ms windows until enough accepts the set or the timeout passes, and returns what
// was seen either way.
std::set<int> ViewerTest::collectEntries(const std::function<bool(const std::set<int>&)>& enough, Millis timeout) {
    std::set<int> seen;
    const auto deadline = Clock::now() + timeout;
    while (!enough(seen) && Clock::now() < deadline) {
        for (const int entry : observeFrames(50ms)) {
            seen.insert(entry);
        }
    }
    return seen;
}

// Returns the new frame right after a change, so the caller starts a full frame period before the
// next one.
std::optional<int> ViewerTest::syncToFrameChange() {
    const std::optional<int> shown = currentFrame();
    if (!shown) {
        return std::nullopt;
    }
    return waitForFrame([&](int entry) { return entry != *shown; }, 3s);
}

// The frame shown at the key press is put at the front when the first capture missed it, so the
// list always starts there.
std::vector<int> ViewerTest::pressAndObserve(const std::string& keysym, Millis duration, bool sync) {
    const std::optional<int> atKey = sync ? syncToFrameChange() : currentFrame();
    if (!atKey) {
        ADD_FAILURE() << "no frame identified on the screen before pressing " << keysym << "; " << lastDescription_;
        return {};
    }
    key(keysym);
    std::vector<int> seen = observeFrames(duration);
    if (seen.empty() || seen.front() != *atKey) {
        seen.insert(seen.begin(), *atKey);
    }
    return seen;
}

std::optional<int> ViewerTest::waitExit(Millis timeout) { return viewer_.waitExit(timeout); }

void ViewerTest::expectEnd(Millis timeout, int status, const std::string& errors) {
    // The exit is marked as expected before waiting, so TearDown does not report it as the viewer
    // ending by itself.
    expectExit();
    const std::optional<int> ended = waitExit(timeout);
    ASSERT_TRUE(ended) << "still running " << timeout.count() << " ms later";
    EXPECT_EQ(*ended, status);
    EXPECT_EQ(viewerErrors(), errors);
}

std::string ViewerTest::viewerErrors() const { return errorFd_ < 0 ? std::string() : fileText(errorFd_); }

std::string fileText(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    // pread reads from offset 0 without moving the descriptor's position, so the viewer's writes
    // through the shared descriptor are not disturbed.
    for (off_t offset = 0; (got = ::pread(fd, buffer, sizeof buffer, offset)) > 0; offset += got) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace quorindel::e2e
