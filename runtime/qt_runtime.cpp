#include "runtime/qt_runtime.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

#include "runtime/desktop.h"
#include "runtime/frames.h"
#include "viewer/quorindel.h"

namespace quorindel {
namespace {

// Without a window manager the activation may never come; start anyway.
constexpr int kActivationWaitMs = 2000;

QIcon makeIcon(const QImage& frame) {
    const int side = std::min(frame.width(), frame.height());
    const QImage square = frame.copy((frame.width() - side) / 2, (frame.height() - side) / 2, side, side);
    QIcon icon;
    for (const int size : {16, 32}) {
        icon.addPixmap(QPixmap::fromImage(square.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
    return icon;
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

QtRuntime::QtRuntime(unsigned decodeThreads) {
    std::vector<QImage> images = decodeFrames(decodeThreads);
    holders_.reserve(images.size());
    for (std::size_t entry = 0; entry < images.size(); ++entry) {
        if (images[entry].isNull()) {
            raiseRuntimeError("frame " + std::to_string(entry) + " cannot be decoded");
        }
    }
    const QRect changing = changingArea(images, decodeThreads);
    for (QImage& image : images) {
        holders_.emplace_back(std::move(image));
    }
    window_ = std::make_unique<ViewerWindow>(input_);
    window_->setWindowIcon(makeIcon(holders_.front().image()));
    picture1_ = new PictureArea(input_, window_.get());
    picture1_->setChangingArea(changing);
    picture1_->setFocus();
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
    picture1_->setPicture(&frame->image());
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

int runViewer(char* programName, const std::function<void(QtRuntime&)>& prepare) {
    useDevicePixels();
    installMessageHandler();
    int qtArgc = 1;
    char* qtArgv[] = {programName, nullptr};
    QApplication app(qtArgc, qtArgv);
    try {
        QtRuntime runtime;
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
