// The viewer in desktop sessions: no toolkit theme whatever the session
// variables say, and the double click the desktop's settings daemon sets.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QFile>
#include <QLibraryInfo>
#include <fstream>
#include <sstream>
#include <thread>

#include "viewer_session.h"

// Xlib last: its macros clash with gtest.
#include <X11/Xlib.h>

namespace quorindel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// ---- no theme ----

struct Session {
    const char* name;
    // Passed as the viewer's added variables: "NAME=value" sets a variable, and a bare name
    // removes it from the inherited environment.
    std::vector<std::string> environment;
};

void PrintTo(const Session& session, std::ostream* out) { *out << session.name; }

class SessionTest : public ViewerTest, public ::testing::WithParamInterface<Session> {
protected:
    SessionTest() {
        viewerEnvironment_ = GetParam().environment;
        // A bare name removes QT_QPA_PLATFORM and also stops ChildProcess::start from adding its
        // xcb default, so the viewer starts with no platform variable at all.
        viewerEnvironment_.emplace_back("QT_QPA_PLATFORM");  // the viewer's own choice
    }
};

TEST_P(SessionTest, LoadsNoThemeOrToolkitAndWritesNothing) {
    const QString gtkTheme = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platformthemes/libqgtk3.so");
    // The check below looks for this plugin among the viewer's mappings, so the test means nothing
    // unless the plugin could have been loaded.
    ASSERT_TRUE(QFile::exists(gtkTheme)) << "without Qt's GTK theme installed this proves nothing";

    std::ifstream maps("/proc/" + std::to_string(viewerPid()) + "/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    // The Qt widgets library is always mapped in a running viewer, so finding it shows the maps
    // were read; without this check, an empty read would pass every check below.
    ASSERT_NE(mapped.str().find("libQt6Widgets"), std::string::npos) << "the viewer's maps cannot be read";
    for (const char* unwanted : {"/platformthemes/", "libgtk-3", "libgdk-3"}) {
        // Each unwanted text is a substring of a mapped path: any platform theme plugin, or the
        // GTK 3 or GDK 3 libraries.
        EXPECT_EQ(mapped.str().find(unwanted), std::string::npos) << unwanted << " is mapped";
    }
    key("Escape");
    expectEnd(3s);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionTest,
    ::testing::Values(Session{"Gnome",
                              {"XDG_CURRENT_DESKTOP=GNOME", "DESKTOP_SESSION=gnome", "XDG_SESSION_DESKTOP=gnome",
                               "GNOME_DESKTOP_SESSION_ID=this-is-deprecated", "XDG_SESSION_TYPE=x11"}},
                      Session{"Xfce", {"XDG_CURRENT_DESKTOP=XFCE", "DESKTOP_SESSION=xfce", "XDG_SESSION_TYPE=x11"}},
                      Session{"Kde", {"XDG_CURRENT_DESKTOP=KDE", "KDE_FULL_SESSION=true", "DESKTOP_SESSION=plasma"}},
                      Session{"ThemeAskedFor", {"XDG_CURRENT_DESKTOP=X-Cinnamon", "QT_QPA_PLATFORMTHEME=gtk3"}}),
    [](const ::testing::TestParamInfo<Session>& param) { return std::string(param.param.name); });

// ---- the desktop's double click ----

// A settings daemon (xsettingsd) that publishes `settings` on the screen
// before the viewer starts; none when it is null.
class DesktopSettingsTest : public ViewerTest {
protected:
    // Returns the daemon's configuration text for this test; null means no daemon is run.
    virtual const char* settings() const = 0;

    // SetUp calls this after the screen is up and before the viewer starts; an ASSERT here only
    // returns from this method, and SetUp then checks HasFatalFailure.
    void prepareScreen() override {
        if (settings() == nullptr) {
            return;
        }
        // mkdtemp replaces the XXXXXX in place, so the name must be a writable array.
        char folder[] = "/tmp/quorindel-e2e-xsettings-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        folder_ = folder;
        writeSettings(settings());
        // Runs on the test's own screen; start returns an empty string on success.
        ASSERT_TRUE(daemon_.start({"xsettingsd", "-c", folder_ + "/settings"}, screenName()).empty())
            << "cannot run xsettingsd";
        const auto deadline = Clock::now() + 10s;
        // Waiting until the property is readable means the viewer sees the settings from its first
        // moment.
        while (!publishedSettings()) {
            ASSERT_LT(Clock::now(), deadline) << "xsettingsd published nothing";
            std::this_thread::sleep_for(20ms);
        }
    }

    void TearDown() override {
        // The base TearDown stops the viewer and the screen first; the daemon and its folder go
        // after.
        ViewerTest::TearDown();
        daemon_.stop();
        if (!folder_.empty()) {
            ::unlink((folder_ + "/settings").c_str());
            ::rmdir(folder_.c_str());
        }
    }

    // The settings property the screen's manager publishes.
    std::optional<std::string> publishedSettings() {
        // An XSETTINGS manager owns this selection for screen 0 and keeps the settings as a
        // property on its own window; when no one owns it, there is nothing to read.
        const Atom selection = XInternAtom(display(), "_XSETTINGS_S0", False);
        const Window manager = XGetSelectionOwner(display(), selection);
        return manager == 0 ? std::nullopt : textProperty(display(), manager, "_XSETTINGS_SETTINGS");
    }

    // Has the daemon publish other settings, and waits until it has.
    void publish(const char* text) {
        const std::optional<std::string> before = publishedSettings();
        writeSettings(text);
        // xsettingsd rereads its configuration on SIGHUP. If the new text yields the same property
        // bytes as before, the loop below runs out its 10 s and fails.
        daemon_.signal(SIGHUP);
        const auto deadline = Clock::now() + 10s;
        while (publishedSettings() == before) {
            ASSERT_LT(Clock::now(), deadline) << "xsettingsd did not publish " << text;
            std::this_thread::sleep_for(20ms);
        }
    }

    // Two real clicks over the picture, the second `gap` after the first and
    // `offset` pixels to the right of it.
    void clickTwice(Millis gap, int offset) {
        moveTo(336, 365);
        // Both clicks and the pause between them go in one xdotool command, so no process start
        // comes between the clicks.
        std::vector<std::string> xdotool{"xdotool", "click", "1"};
        if (gap > 0ms) {
            // xdotool's sleep takes seconds: a gap of 700 ms becomes "0.700000".
            xdotool.insert(xdotool.end(), {"sleep", std::to_string(gap.count() / 1000.0)});
        }
        if (offset != 0) {
            // The "--" keeps a negative offset from being taken as an option.
            xdotool.insert(xdotool.end(), {"mousemove_relative", "--", std::to_string(offset), "0"});
        }
        xdotool.insert(xdotool.end(), {"click", "1"});
        EXPECT_EQ(runTool(xdotool, screenName()), 0) << "xdotool clicks";
    }

    // Two clicks, not a double click: scrub mode on and off again, so the
    // pointer sets the pace and the run goes on.
    void expectTwoClicks() {
        // waitExit returns a status only when the viewer has ended, so an empty result after 1.5 s
        // means it is still running.
        ASSERT_FALSE(waitExit(1500ms)) << "a double click ended the viewer";
        moveBy(0, 3);
        const std::vector<int> seen = observeFrames(800ms);
        // At least three different frames within 800 ms after a pointer move means the pointer is
        // not holding the picture.
        EXPECT_GE(seen.size(), 3U) << "the run stopped at the pointer: scrub mode is on; " << entryList(seen);
    }

    // Protected so a test can stop the daemon partway through.
    ChildProcess daemon_;

private:
    void writeSettings(const char* text) {
        // The whole file is rewritten, so the daemon reads only the latest text.
        std::ofstream file(folder_ + "/settings", std::ios::trunc);
        file << text << "\n";
    }

    std::string folder_;
};

// settings is the daemon's text (null means no daemon), gap is the time between the clicks, offset
// is the horizontal distance in pixels, and isDouble says whether the viewer should end.
struct DoubleClickCase {
    const char* name;
    const char* settings;
    Millis gap;
    int offset;
    bool isDouble;
};

void PrintTo(const DoubleClickCase& doubleClick, std::ostream* out) { *out << doubleClick.name; }

class DesktopDoubleClickTest : public DesktopSettingsTest, public ::testing::WithParamInterface<DoubleClickCase> {
protected:
    const char* settings() const override { return GetParam().settings; }
};

TEST_P(DesktopDoubleClickTest, EndsTheViewerOnlyWithinTheDesktopsTimeAndDistance) {
    clickTwice(GetParam().gap, GetParam().offset);
    if (GetParam().isDouble) {
        expectEnd(3s);
    } else {
        expectTwoClicks();
    }
}

// Each case puts the gap or distance on one side of the published limit: 450 ms is over a 250 ms
// time, and 3 px is over a 1 px distance. With no manager at all, 700 ms apart is expected to
// count as two clicks.
INSTANTIATE_TEST_SUITE_P(
    Settings, DesktopDoubleClickTest,
    ::testing::Values(DoubleClickCase{"NoManager700msApart", nullptr, 700ms, 0, false},
                      DoubleClickCase{"Time1000_700msApart", "Net/DoubleClickTime 1000", 700ms, 0, true},
                      DoubleClickCase{"Time250_450msApart", "Net/DoubleClickTime 250", 450ms, 0, false},
                      DoubleClickCase{"Distance40_20pxApart", "Net/DoubleClickDistance 40", 0ms, 20, true},
                      DoubleClickCase{"Distance1_3pxApart", "Net/DoubleClickDistance 1", 0ms, 3, false}),
    [](const ::testing::TestParamInfo<DoubleClickCase>& param) { return std::string(param.param.name); });

class DesktopSettingsChangeTest : public DesktopSettingsTest {
protected:
    // The time starts at 250 ms, so clicks 700 ms apart count as two until a test publishes a
    // longer time.
    const char* settings() const override { return "Net/DoubleClickTime 250"; }

    // Long enough for the viewer to take the change at any pace it runs.
    void letTheViewerSee() { std::this_thread::sleep_for(1s); }
};

TEST_F(DesktopSettingsChangeTest, FollowsAChangedTimeWhileRunning) {
    clickTwice(700ms, 0);
    expectTwoClicks();
    // With the time at 1000 ms, the same 700 ms gap must now end the viewer.
    publish("Net/DoubleClickTime 1000");
    letTheViewerSee();
    clickTwice(700ms, 0);
    expectEnd(3s);
}

TEST_F(DesktopSettingsChangeTest, KeepsTheTimeWhenThePropertyTurnsMalformed) {
    publish("Net/DoubleClickTime 1000");
    letTheViewerSee();
    // Written over the daemon's own property, as a faulty manager might.
    const Window manager = XGetSelectionOwner(display(), XInternAtom(display(), "_XSETTINGS_S0", False));
    const Atom property = XInternAtom(display(), "_XSETTINGS_SETTINGS", False);
    const unsigned char garbage[] = {0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0xFF};
    // Replaces the whole property with these bytes. XSync makes sure the server holds them before
    // the wait, and the 700 ms double click below shows the 1000 ms time is still in force.
    XChangeProperty(display(), manager, property, property, 8, PropModeReplace, garbage, sizeof garbage);
    XSync(display(), False);
    letTheViewerSee();
    clickTwice(700ms, 0);
    expectEnd(3s);
}

TEST_F(DesktopSettingsChangeTest, GivesQtsOwnBackWhenTheManagerEnds) {
    publish("Net/DoubleClickTime 1000");
    letTheViewerSee();
    // Stopping the daemon gives up the selection, so the same 700 ms gap must again count as two
    // clicks.
    daemon_.stop();
    letTheViewerSee();
    clickTwice(700ms, 0);
    expectTwoClicks();
}

}  // namespace
}  // namespace quorindel::e2e
