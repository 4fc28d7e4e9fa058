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
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "runtime/desktop.h"
#include "runtime/frames.h"
#include "runtime/xsettings.h"
#include "viewer/quorindel.h"

namespace quorindel {
namespace {

// Without a window manager the activation may never come; start anyway.
constexpr int kActivationWaitMs = 2000;

QIcon makeIcon(const QImage& frame) {
    const int side = std::min(frame.width(), frame.height());
    // A view, not a copy: the frame stays as it is.
    const QImage square(frame.constScanLine((frame.height() - side) / 2) + (frame.width() - side) / 2 * 4, side, side,
                        frame.bytesPerLine(), frame.format());
    // The small one from the large one: the frame is read only once.
    const QImage large = square.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage small = large.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(small));
    icon.addPixmap(QPixmap::fromImage(large));
    return icon;
}

// The connection to the X server once Qt has opened it; null on other platforms.
std::atomic<xcb_connection_t*> displayConnection{nullptr};

std::string describeBrokenConnection(xcb_connection_t* connection, int error) {
    const QByteArray display = qgetenv("DISPLAY");
    const std::string server = "the X server on " + (display.isEmpty() ? std::string("?") : display.toStdString());
    switch (error) {
        case XCB_CONN_ERROR: {
            // xcb keeps the socket open: it still tells an orderly close from a fault.
            char byte = 0;
            const ssize_t got = ::recv(xcb_get_file_descriptor(connection), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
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

// Qt warns when it finds the connection broken, then exits silently: report
// it here, once, whichever thread warns first.
void exitIfDisplayLost() {
    xcb_connection_t* connection = displayConnection.load();
    const int error = connection != nullptr ? xcb_connection_has_error(connection) : 0;
    if (error == 0) {
        return;
    }
    static std::mutex reporting;
    reporting.lock();  // never unlocked: a second reporter waits for the exit
    std::fprintf(stderr, "quorindel: lost the display: %s\n", describeBrokenConnection(connection, error).c_str());
    std::fflush(stderr);
    _exit(1);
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
    if (frames.failed >= 0) {
        raiseRuntimeError("frame " + std::to_string(frames.failed) + " cannot be decoded");
    }
    backdrop_ = std::move(frames.whole);
    holders_.reserve(frames.parts.size());
    for (QImage& part : frames.parts) {
        holders_.emplace_back(backdrop_, std::move(part), kFramesChangingArea.topLeft());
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

void installMessageHandler() {
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        // Qt's fatal text is generic; the platform's first warning names the cause.
        static QString platformWarning;
        if (type != QtFatalMsg) {
            exitIfDisplayLost();
            const bool fromPlatform = context.category != nullptr && qstrncmp(context.category, "qt.qpa", 6) == 0;
            if (fromPlatform && platformWarning.isEmpty()) {
                platformWarning = message;
            }
            return;
        }
        const QString cause = (platformWarning.isEmpty() ? message : platformWarning).section(QLatin1Char('\n'), 0, 0);
        std::fprintf(stderr, "quorindel: cannot start: %s\n", cause.trimmed().toLocal8Bit().constData());
        std::fflush(stderr);
        _exit(1);
    });
}

DisplayWatch::DisplayWatch() {
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        displayConnection.store(x11->connection());
    }
}

DisplayWatch::~DisplayWatch() { displayConnection.store(nullptr); }

int runViewer(char* programName, const std::function<void(QtRuntime&)>& prepare) {
    choosePlatformWithoutTheme();
    useDevicePixels();
    // The frames need nothing of Qt: they are decoded while Qt starts.
    FrameDecoding decoding;
    installMessageHandler();
    int qtArgc = 1;
    char* qtArgv[] = {programName, nullptr};
    QApplication app(qtArgc, qtArgv);
    const DisplayWatch watch;
    const XSettingsWatch desktopSettings;
    try {
        QtRuntime runtime(std::move(decoding));
        if (prepare) {
            prepare(runtime);
        }
        BusyCounter pause;
        Quorindel viewer(runtime, pause);
        runtime.show(viewer);
        viewer.OnActivate();
    } catch (const ProgramEnd& end) {
        if (!end.report.empty()) {
            std::fprintf(stderr, "%s\n", end.report.c_str());
        }
        return end.status;
    }
}

}  // namespace quorindel
