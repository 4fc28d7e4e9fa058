#include "runtime/desktop.h"

#include <QGuiApplication>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <xcb/xcb.h>

namespace quorindel {
namespace {

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr std::uint32_t kHintsFunctions = 1U << 0;
constexpr std::uint32_t kHintsDecorations = 1U << 1;
constexpr std::uint32_t kFunctionMove = 1U << 2;
constexpr std::uint32_t kFunctionClose = 1U << 5;
constexpr std::uint32_t kDecorationBorder = 1U << 1;
constexpr std::uint32_t kDecorationTitle = 1U << 3;

// Whether a Wayland compositor's socket is there, found as libwayland finds
// it; asking libwayland itself prints an error where there is no runtime
// folder.
bool waylandSocketExists() {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) {
        return true;
    }
    QByteArray path = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? QByteArray("wayland-0")
                                                                     : qgetenv("WAYLAND_DISPLAY");
    if (!path.startsWith('/')) {
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            return false;
        }
        path = qgetenv("XDG_RUNTIME_DIR") + '/' + path;
    }
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

void choosePlatformWithoutTheme() {
    // The viewer shows no text, dialogs or styled controls, so a theme gives
    // it nothing, and the GTK one costs tens of milliseconds and megabytes at
    // start. Without desktop settings Qt looks for no desktop's theme; the
    // variable it would still try first goes.
    QGuiApplication::setDesktopSettingsAware(false);
    ::unsetenv("QT_QPA_PLATFORMTHEME");
    // Qt picks Wayland in a Wayland session where it can; on X11 every window
    // hint and the lost-display report hold. Qt tries the list in order, and
    // with neither platform the X11 failure is the one reported.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", waylandSocketExists() ? "xcb;wayland" : "xcb", 1);
    }
}

void useDevicePixels() {
    // A scaled window can be taller than the screen or show only part of the
    // frame, and softens the picture. With platform scaling off, Xft.dpi,
    // QT_FONT_DPI, QT_USE_PHYSICAL_DPI and the rounding policy scale nothing;
    // the two global factors Qt would still apply.
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    ::unsetenv("QT_SCALE_FACTOR");
    ::unsetenv("QT_SCREEN_SCALE_FACTORS");
}

void askForTitleBarWithClose(const QWidget& window) {
    // Other platforms (offscreen among them) may answer as X11 without a
    // connection of their own.
    auto* x11 = qGuiApp != nullptr && QGuiApplication::platformName() == QLatin1String("xcb")
                    ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                    : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr || !window.testAttribute(Qt::WA_WState_Created)) {
        return;
    }
    static constexpr char kName[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::strlen(kName), kName), nullptr);
    if (reply == nullptr) {
        return;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    // Qt can ask for no buttons only by leaving out the close function as
    // well, which takes the close command from the desktop. No resize: the
    // window keeps its size.
    const std::uint32_t hints[5] = {kHintsFunctions | kHintsDecorations, kFunctionMove | kFunctionClose,
                                    kDecorationBorder | kDecorationTitle, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), atom, atom, 32,
                        5, hints);
    xcb_flush(connection);
}

}  // namespace quorindel
