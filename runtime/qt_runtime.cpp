#include "runtime/qt_runtime.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "runtime/desktop.h"
#include "runtime/frames.h"
#include "runtime/identity.h"
#include "runtime/out_of_memory.h"
#include "runtime/xlib_loss.h"
#include "runtime/xsettings.h"
#include "viewer/quorindel.h"

namespace quorindel {
namespace {

// Without a window manager the activation may never come; start anyway.
constexpr int kActivationWaitMs = 2000;

QIcon makeIcon(const QImage& frame) {
    QIcon icon;
    for (const int side : {16, 32}) {
        icon.addPixmap(QPixmap::fromImage(drawIcon(frame, side)));
    }
    return icon;
}

// The connection to the X server once Qt has handed it over; null before,
// and on other platforms.
std::atomic<xcb_connection_t*> displayConnection{nullptr};
// Qt is being started on X, and has not handed its connection over yet.
std::atomic<bool> openingDisplay{false};
// Qt has started: a fatal message from now on is no failure to start.
std::atomic<bool> qtStarted{false};

// What Qt said first about its platform, for a fatal message at start-up,
// which is generic; Qt may warn from several threads at once.
std::mutex messagesMutex;
std::string firstPlatformWarning;
bool displayNeverOpened = false;

std::string serverName() {
    const QByteArray display = qgetenv("DISPLAY");
    return "the X server on " + (display.isEmpty() ? std::string("?") : display.toStdString());
}

// Why the connection on `socket` broke, given xcb's error code for it.
std::string describeBrokenConnection(int socket, int error) {
    const std::string server = serverName();
    switch (error) {
        case XCB_CONN_ERROR: {
            // The socket stays open: it still tells an orderly close from a fault.
            char byte = 0;
            const ssize_t got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0) {
                return server + " closed the connection";
            }
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return "the connection to " + server + " failed: " + std::strerror(errno);
            }
            return "the connection to " + server + " failed";
        }
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return server + " lacks an extension in use";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory for the connection to " + server;
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "a request was longer than " + server + " accepts";
        case XCB_CONN_CLOSED_FDPASSING_FAILED:
            return "passing a file to " + server + " failed";
        default:
            return "the connection to " + server + " failed (xcb error " + std::to_string(error) + ")";
    }
}

[[noreturn]] void exitWith(const std::string& line) {
    static std::mutex reporting;
    reporting.lock();  // never unlocked: a second reporter waits for the exit
    std::fprintf(stderr, "quorindel: %s\n", line.c_str());
    std::fflush(stderr);
    _exit(1);
}

std::string lostDisplay(const std::string& cause) { return "lost the display: " + cause; }

[[noreturn]] void exitLostDisplay(const std::string& cause) { exitWith(lostDisplay(cause)); }

// All that is known when the server no longer answers at all.
std::string serverGone() { return serverName() + " went away"; }

// Whether Qt is starting on X at all: its X11 platform is loaded only then.
bool qtOpensX11() {
    void* platform = dlopen("libQt6XcbQpa.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (platform != nullptr) {
        dlclose(platform);
    }
    return platform != nullptr;
}

// Whether the X server that Qt is opening still takes connections.
bool serverAnswers() {
    xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(probe) == 0;
    xcb_disconnect(probe);
    return answers;
}

// Qt warns when it finds the connection broken, then exits with words of its
// own or of Xlib's, or none: report it here, once, whichever thread warns
// first. While Qt still opens the display its connection is not to be had;
// then the server itself is asked.
void exitIfDisplayLost() {
    if (xcb_connection_t* connection = displayConnection.load()) {
        if (const int error = xcb_connection_has_error(connection)) {
            exitLostDisplay(describeBrokenConnection(xcb_get_file_descriptor(connection), error));
        }
        return;
    }
    if (!openingDisplay.load() || !qtOpensX11() || serverAnswers()) {
        return;
    }
    std::lock_guard lock(messagesMutex);
    if (displayNeverOpened) {
        return;  // Qt's fatal message follows, naming that
    }
    exitLostDisplay(serverGone());
}

// Qt's own start on X can crash on a server that dies under it (it reads a
// reply it never got). Meanwhile a crash with the server gone is the lost
// display it is; any other crash stays a crash. Prepared beforehand: the
// handler may only make system calls.
struct CrashWhileOpening {
    sockaddr_un address{};
    socklen_t addressLength = 0;
    char line[160] = {};
    std::size_t lineLength = 0;
    struct sigaction previous {};
};
CrashWhileOpening crashWhileOpening;

bool serverTakesConnections() {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const CrashWhileOpening& c = crashWhileOpening;
    const bool answers =
        probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&c.address), c.addressLength) == 0;
    if (probe >= 0) {
        ::close(probe);
    }
    return answers;
}

void onCrashWhileOpening(int signal) {
    if (!serverTakesConnections()) {
        [[maybe_unused]] const ssize_t written = ::write(2, crashWhileOpening.line, crashWhileOpening.lineLength);
        _exit(1);
    }
    // Back to what it was; the faulting instruction faults again.
    sigaction(signal, &crashWhileOpening.previous, nullptr);
}

// Only for a local server (":N"), whose socket is known: the abstract one
// that every X server on Linux offers.
void catchCrashWhileOpening() {
    const QByteArray display = qgetenv("DISPLAY");
    if (!display.startsWith(':')) {
        return;
    }
    CrashWhileOpening& c = crashWhileOpening;
    c.address.sun_family = AF_UNIX;
    const QByteArray path = "/tmp/.X11-unix/X" + display.mid(1).split('.').front();
    const std::string line = "quorindel: " + lostDisplay(serverGone()) + "\n";
    if (static_cast<std::size_t>(path.size()) + 1 >= sizeof c.address.sun_path || line.size() >= sizeof c.line) {
        return;
    }
    std::memcpy(c.address.sun_path + 1, path.constData(), static_cast<std::size_t>(path.size()));
    c.addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(path.size()));
    std::memcpy(c.line, line.data(), line.size());
    c.lineLength = line.size();
    struct sigaction action {};
    action.sa_handler = onCrashWhileOpening;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &c.previous);
}

void stopCatchingCrashWhileOpening() {
    if (crashWhileOpening.lineLength > 0) {
        sigaction(SIGSEGV, &crashWhileOpening.previous, nullptr);
        crashWhileOpening.lineLength = 0;
    }
}

void onXlibConnectionLoss(int socket) { exitLostDisplay(describeBrokenConnection(socket, XCB_CONN_ERROR)); }

std::string firstLine(const QString& message) {
    return message.section(QLatin1Char('\n'), 0, 0).trimmed().toLocal8Bit().toStdString();
}

// Qt's Wayland platform says this of a broken connection to the compositor,
// then ends the program without another word.
void exitIfCompositorLost(const QString& message) {
    static const QLatin1String broke("The Wayland connection broke");
    static const QLatin1String failed("The Wayland connection experienced a fatal error");
    if (!message.startsWith(broke) && !message.startsWith(failed)) {
        return;
    }
    const QByteArray socket = qgetenv("WAYLAND_DISPLAY");
    const std::string compositor =
        "the Wayland compositor on " + (socket.isEmpty() ? std::string("wayland-0") : socket.toStdString());
    if (message.startsWith(broke)) {
        exitLostDisplay(compositor + " closed the connection");
    }
    const QString cause = message.mid(failed.size()).section(QLatin1Char(':'), 1).trimmed();
    exitLostDisplay("the connection to " + compositor + " failed" +
                    (cause.isEmpty() ? std::string() : ": " + firstLine(cause)));
}

void handleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    exitIfCompositorLost(message);
    const bool fromPlatform = context.category != nullptr && qstrncmp(context.category, "qt.qpa", 6) == 0;
    if (fromPlatform && !qtStarted.load()) {
        std::lock_guard lock(messagesMutex);
        if (firstPlatformWarning.empty()) {
            firstPlatformWarning = firstLine(message);
            // Qt's words for a display it could not open at all.
            displayNeverOpened = message.startsWith(QLatin1String("could not connect to display"));
        }
    }
    exitIfDisplayLost();
    if (type != QtFatalMsg) {
        return;  // anything else Qt warns of leaves the viewer running
    }
    if (qtStarted.load()) {
        exitWith("Qt failed: " + firstLine(message));
    }
    std::string cause;
    {
        std::lock_guard lock(messagesMutex);
        cause = firstPlatformWarning.empty() ? firstLine(message) : firstPlatformWarning;
    }
    exitWith("cannot start: " + cause);
}

}  // namespace

ViewerWindow::ViewerWindow(InputQueue& input)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), input_(input) {
    setObjectName(QStringLiteral("Quorindel"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setFixedSize(kClientWidth, kClientHeight);
}

bool ViewerWindow::closeForQuit() {
    quitting_ = true;
    return close();
}

bool ViewerWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WinIdChange) {
        // After Qt's own hints, which would take the close command away.
        askForTitleBarWithClose(*this);
    }
    return handled;
}

void ViewerWindow::closeEvent(QCloseEvent* event) {
    if (quitting_) {
        event->accept();
        return;
    }
    // Asked by the desktop: leave it to the viewer, which quits as for Esc.
    event->ignore();
    input_.push(CloseRequest{});
}

QtRuntime::QtRuntime(FrameDecoding decoding) {
    window_ = std::make_unique<ViewerWindow>(input_);
    picture1_ = new PictureArea(input_, window_.get());
    picture1_->setFocus();

    HeldFrames frames = decoding.take();
    if (frames.outOfMemory != nullptr) {
        raiseRuntimeError(std::string("out of memory ") + frames.outOfMemory +
                          (frames.failed >= 0 ? " " + std::to_string(frames.failed) : std::string()));
    }
    if (frames.failed >= 0) {
        raiseRuntimeError("frame " + std::to_string(frames.failed) + " cannot be decoded");
    }
    backdrop_ = std::move(frames.whole);
    holders_.reserve(frames.own.size());
    for (OwnTiles& own : frames.own) {
        holders_.emplace_back(backdrop_, own.area(), own.pixels);
    }
    window_->setWindowIcon(makeIcon(backdrop_));
}

QtRuntime::~QtRuntime() = default;

void QtRuntime::show(Handlers& handlers) {
    handlers_ = &handlers;
    window_->show();
    window_->raise();
    window_->activateWindow();

    QTimer wake;  // lets the wait below look at the clock now and then
    wake.start(10);
    QElapsedTimer waited;
    waited.start();
    while (!window_->isActiveWindow() && waited.elapsed() < kActivationWaitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    picture1_->setFocus();
}

const Picture* QtRuntime::holderPicture(int holder) {
    return &holders_.at(static_cast<std::size_t>(holder - 1));
}

bool QtRuntime::setPicture(const Picture* picture) {
    const auto* frame = dynamic_cast<const QtPicture*>(picture);
    if (frame == nullptr) {
        return false;
    }
    picture1_->setPicture(frame);
    return true;
}

void QtRuntime::processEvents() {
    QCoreApplication::processEvents();
    if (handlers_ != nullptr) {
        input_.deliver(*handlers_);
    }
}

bool QtRuntime::closeWindow() {
    // Nothing typed or clicked after this may reach a handler.
    input_.clear();
    input_.seal();
    return window_->closeForQuit();
}

void installMessageHandler() { qInstallMessageHandler(handleQtMessage); }

void watchDisplayOpening() {
    // A write to a server that has gone would end the program without a word;
    // ignored, it fails, and the broken connection is reported.
    std::signal(SIGPIPE, SIG_IGN);
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        reportXlibConnectionLoss(onXlibConnectionLoss);
        catchCrashWhileOpening();
        openingDisplay.store(true);
    }
}

DisplayWatch::DisplayWatch() {
    const auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                          ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr;
    if (x11 != nullptr) {
        displayConnection.store(x11->connection());
    }
    openingDisplay.store(false);
    stopCatchingCrashWhileOpening();
    qtStarted.store(true);
}

DisplayWatch::~DisplayWatch() { displayConnection.store(nullptr); }

int runViewer(char* programName, const std::function<void(QtRuntime&)>& prepare) {
    try {
        setMemoryUse("preparing the frames");
        choosePlatformWithoutTheme();
        useDevicePixels();
        // The frames need nothing of Qt: they are decoded while Qt starts.
        FrameDecoding decoding;
        installMessageHandler();
        watchDisplayOpening();
        nameForDesktop();
        int qtArgc = 1;
        char* qtArgv[] = {programName, nullptr};
        setMemoryUse("starting Qt");
        QApplication app(qtArgc, qtArgv);
        const DisplayWatch watch;
        const XSettingsWatch desktopSettings;
        setMemoryUse("building the window");
        try {
            QtRuntime runtime(std::move(decoding));
            if (prepare) {
                prepare(runtime);
            }
            BusyCounter pause;
            Quorindel viewer(runtime, pause);
            setMemoryUse("showing the window");
            runtime.show(viewer);
            setMemoryUse("playing");
            viewer.OnActivate();
        } catch (const ProgramEnd& end) {
            if (!end.report.empty()) {
                std::fprintf(stderr, "%s\n", end.report.c_str());
            }
            return end.status;
        }
    } catch (const std::bad_alloc&) {
        // Thrown by Qt itself rather than through operator new.
        exitOutOfMemory();
    }
}

}  // namespace quorindel
