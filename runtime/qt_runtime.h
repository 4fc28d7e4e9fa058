#pragma once
// The windowing layer over Qt: the viewer's window, its picture area and the
// frame pictures, and the operations the viewer calls.

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/frames.h"
#include "runtime/input_queue.h"
#include "runtime/picture_area.h"
#include "viewer/platform.h"

namespace quorindel {

// A frame as a holder keeps it: frame 0 whole as the backdrop, and the frame's
// own pixels in the tiles where it differs from frame 0.
class QtPicture final : public Picture, public LayeredPicture {
public:
    using LayeredPicture::LayeredPicture;
};

class ViewerWindow final : public QWidget {
public:
    explicit ViewerWindow(InputQueue& input);
    bool closeForQuit();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    InputQueue& input_;
    bool quitting_ = false;
};

class QtRuntime final : public Runtime {
public:
    // Builds the window while the frames are decoded, then takes them; a
    // QApplication must exist. Ends the program with a report when a frame
    // cannot be decoded.
    explicit QtRuntime(FrameDecoding decoding = FrameDecoding());
    ~QtRuntime() override;
    QtRuntime(const QtRuntime&) = delete;
    QtRuntime& operator=(const QtRuntime&) = delete;

    // Shows the window, activates it and waits for the activation; from then
    // on pending input goes to `handlers` whenever events are processed.
    void show(Handlers& handlers);

    const Picture* holderPicture(int holder) override;
    bool setPicture(const Picture* picture) override;
    void processEvents() override;
    bool closeWindow() override;

    ViewerWindow& window() { return *window_; }
    PictureArea& picture1() { return *picture1_; }
    InputQueue& input() { return input_; }

private:
    InputQueue input_;
    QImage backdrop_;
    std::vector<QtPicture> holders_;
    std::unique_ptr<ViewerWindow> window_;
    PictureArea* picture1_ = nullptr;
    Handlers* handlers_ = nullptr;
};

// Routes Qt's own messages, from any thread: silent, but a fatal one (no
// display, say) ends the program with one line and status 1 instead of an
// abort, and so does a broken connection to the X server.
void installMessageHandler();
// Call before the QApplication is built: until DisplayWatch takes over, a
// connection lost while Qt opens the display ends the program with the one
// line as well, not with Xlib's lines.
void watchDisplayOpening();
// Made once a QApplication exists, gone before it: meanwhile a broken
// connection to the X server ends the program with one line naming the cause
// and status 1, and a fatal message of Qt's is no longer a failure to start.
class DisplayWatch {
public:
    DisplayWatch();
    ~DisplayWatch();
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;
};

// Starts Qt (with the program name only: the viewer takes no command line),
// builds the window and runs the viewer until it ends; returns the exit
// status. `prepare` sees the runtime before the window is shown.
int runViewer(char* programName, const std::function<void(QtRuntime&)>& prepare = {});

}  // namespace quorindel
