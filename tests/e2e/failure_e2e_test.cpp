// How the program fails: out of memory or threads at start-up (a shim of our
// own fails chosen calls), the X server gone at any moment of the start, and
// Qt's warnings that are no failure at all.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <thread>

#include "viewer_session.h"

// Xlib last: its macros clash with gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quorindel::e2e {
namespace {

// A file of the test's own, gone with it.
class TempFile {
public:
    TempFile() {
        char path[] = "/tmp/quorindel-e2e-XXXXXX";
        fd_ = ::mkstemp(path);
        path_ = path;
    }
    ~TempFile() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    std::string text() const { return fileText(fd_); }

private:
    int fd_ = -1;
    std::string path_;
};

// The environment that makes the shim fail the calls `fault` names
// ("CALL=malloc", "FROM=libjpeg"...), noting each in `log`.
std::vector<std::string> faultEnvironment(const std::vector<std::string>& fault, const TempFile& log) {
    std::vector<std::string> environment{"LD_PRELOAD=" QUORINDEL_FAULT_SHIM, "QUORINDEL_FAULT_LOG=" + log.path()};
    for (const std::string& setting : fault) {
        environment.push_back("QUORINDEL_FAULT_" + setting);
    }
    return environment;
}

// ---- out of memory ----

struct MemoryCase {
    const char* name;
    std::vector<std::string> fault;
    const char* line;  // what the one line on standard error starts with
};

// The window must not be shown before every frame is decoded: a run that
// ends for lack of memory for the frames maps no window.
bool windowMapped(Display* display) {
    XSync(display, False);
    bool mapped = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        mapped = mapped || event.type == MapNotify;
    }
    return mapped;
}

TEST(OutOfMemoryAtStartup, EndsWithOneLineNamingWhatCouldNotBeHadAndStatusOne) {
    const MemoryCase cases[] = {
        {"libjpeg's first allocation, inside jpeg_create_decompress", {"CALL=malloc", "FROM=libjpeg", "NTH=1"},
         "quorindel: out of memory decoding frame "},
        {"libjpeg's allocations from the 40th on", {"CALL=malloc", "FROM=libjpeg", "NTH=40", "TIMES=0"},
         "quorindel: out of memory decoding frame "},
        {"the block of the decoded frames", {"CALL=mmap", "FROM=program", "NTH=1"},
         "quorindel: out of memory for the decoded frames\n"},
        {"the decoding's starter thread, its first allocation", {"CALL=malloc", "THREAD=1", "NTH=1"},
         "quorindel: out of memory preparing the frames\n"},
        {"the decoding's starter thread, its fifth allocation", {"CALL=malloc", "THREAD=1", "NTH=5"},
         "quorindel: out of memory preparing the frames\n"},
        // The starter starts the decoding threads at once, long before Qt
        // starts one: the second thread started is one that decodes.
        {"a decoding thread's first allocation", {"CALL=malloc", "THREAD=2", "FROM=libstdc++", "NTH=1"},
         "quorindel: out of memory preparing the frames\n"},
        {"registering the embedded frames, before main", {"CALL=malloc", "THREAD=0", "NTH=1"},
         "quorindel: out of memory loading the program\n"},
        {"operator new in Qt's start", {"CALL=malloc", "THREAD=0", "FROM=libstdc++", "NTH=100"},
         "quorindel: out of memory starting Qt\n"},
    };
    VirtualScreen screen;
    const std::string screenError = screen.start();
    ASSERT_TRUE(screenError.empty()) << screenError;
    XSelectInput(screen.display(), DefaultRootWindow(screen.display()), SubstructureNotifyMask);
    windowMapped(screen.display());

    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile errors;
        TempFile log;
        ChildProcess viewer;
        const std::string started =
            viewer.start({QUORINDEL_BIN}, screen.name(), errors.fd(), -1, faultEnvironment(c.fault, log));
        ASSERT_TRUE(started.empty()) << started;
        const std::optional<int> status = viewer.waitExit(20s);
        ASSERT_TRUE(status) << "still running; wrote: " << errors.text();
        EXPECT_FALSE(log.text().empty()) << "no call failed: the case tries nothing";
        EXPECT_EQ(*status, 1) << errors.text();
        const std::string text = errors.text();
        EXPECT_EQ(text.rfind(c.line, 0), 0U) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_FALSE(windowMapped(screen.display())) << "a window was shown";
    }
}

// ---- threads that cannot start ----

struct ThreadCase {
    const char* name;
    std::vector<std::string> fault;
};

void PrintTo(const ThreadCase& threadCase, std::ostream* out) { *out << threadCase.name; }

class NoThreadTest : public ViewerTest, public ::testing::WithParamInterface<ThreadCase> {
protected:
    void SetUp() override {
        viewerEnvironment_ = faultEnvironment(GetParam().fault, log_);
        ViewerTest::SetUp();
    }
    TempFile log_;
};

TEST_P(NoThreadTest, StillShowsEveryFrame) {
    EXPECT_FALSE(log_.text().empty()) << "no thread failed to start: the case tries nothing";
    moveTo(10, 10);  // the fastest pace
    const std::set<int> seen =
        collectEntries([](const std::set<int>& entries) { return entries.size() == 48U; }, 20s);
    EXPECT_EQ(seen.size(), 48U) << entryList(seen);
}

INSTANTIATE_TEST_SUITE_P(
    Threads, NoThreadTest,
    ::testing::Values(ThreadCase{"Starter", {"CALL=pthread_create", "NTH=1"}},
                      ThreadCase{"EveryHelper", {"CALL=pthread_create", "FROM=libstdc++", "NTH=2", "TIMES=0"}}),
    [](const ::testing::TestParamInfo<ThreadCase>& param) { return std::string(param.param.name); });

// ---- the X server gone during the start ----

TEST(LostDisplayAtStartup, AtAnyMomentOneLineOfTheTwoAndStatusOne) {
    // From before the program connects to long after: 0 to 60 ms.
    constexpr int kRuns = 31;
    constexpr int kLastMs = 60;
    for (int run = 0; run < kRuns; ++run) {
        const auto delay = std::chrono::microseconds(run * kLastMs * 1000 / (kRuns - 1));
        SCOPED_TRACE("server killed " + std::to_string(delay.count()) + " us after the launch");
        VirtualScreen screen;
        const std::string screenError = screen.start();
        ASSERT_TRUE(screenError.empty()) << screenError;
        TempFile errors;
        ChildProcess viewer;
        const std::string started = viewer.start({QUORINDEL_BIN}, screen.name(), errors.fd());
        ASSERT_TRUE(started.empty()) << started;
        std::this_thread::sleep_for(delay);
        screen.kill(SIGKILL);
        const std::optional<int> status = viewer.waitExit(20s);
        ASSERT_TRUE(status) << "still running with the server gone";
        EXPECT_EQ(*status, 1) << errors.text();
        const std::string number = std::regex_replace(screen.name(), std::regex("[^0-9]"), "");
        const std::regex expected("quorindel: (cannot start: could not connect to display :" + number +
                                  "|lost the display: [^\n]*the X server on :" + number + "[^\n]*)\n");
        EXPECT_TRUE(std::regex_match(errors.text(), expected)) << errors.text();
    }
}

// ---- Qt's warnings after the start ----

using QtWarningTest = ViewerTest;

TEST_F(QtWarningTest, AWarningAboutAnotherClientsBogusRequestLeavesTheViewerRunning) {
    // A request for a selection that does not exist, on behalf of a window
    // that is gone: Qt warns of the atom it cannot name and of the selection
    // it does not know, and its answer to the window fails on the server.
    Display* x = display();
    const Window gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(x, gone);
    XEvent request{};
    request.xselectionrequest.type = SelectionRequest;
    request.xselectionrequest.owner = window();
    request.xselectionrequest.requestor = gone;
    request.xselectionrequest.selection = 0x7FFFFF;  // no such atom
    request.xselectionrequest.target = XA_STRING;
    request.xselectionrequest.property = XA_STRING;
    request.xselectionrequest.time = CurrentTime;
    for (int i = 0; i < 3; ++i) {
        XSendEvent(x, window(), False, NoEventMask, &request);
    }
    XSync(x, False);
    EXPECT_FALSE(waitExit(2s)) << "ended: " << viewerErrors();
    EXPECT_EQ(viewerErrors(), "");
    // Still playing.
    EXPECT_GE(observeFrames(1500ms).size(), 2U);
}

}  // namespace
}  // namespace quorindel::e2e
