#pragma once
// What the viewer needs from the windowing layer beneath it.

#include <cstdint>
#include <string>

namespace quorindel {

// A decoded frame picture. The runtime that made it owns it; the viewer only
// holds references.
class Picture {
public:
    virtual ~Picture() = default;

protected:
    Picture() = default;
    Picture(const Picture&) = default;
    Picture& operator=(const Picture&) = default;
};

// Thrown to end the program at once. It unwinds to main, which prints the
// report (if any) and returns the status; nothing runs on the way out.
struct ProgramEnd {
    int status = 0;
    std::string report;
};

// Ends the program normally.
[[noreturn]] void endProgram();
// Ends the program with a one-line report and a failure status.
[[noreturn]] void raiseRuntimeError(const std::string& what);

// The window's event handlers, called only while pending events are processed.
class Handlers {
public:
    virtual void OnKeyPress(std::int16_t keyAscii) = 0;
    virtual void OnClick() = 0;
    virtual void OnDoubleClick() = 0;
    virtual void OnMouseMove(std::int16_t button, std::int16_t shift, float x, float y) = 0;
    // A close request from the desktop ends the program like Esc.
    virtual void Quit() = 0;

protected:
    ~Handlers() = default;
};

class Runtime {
public:
    virtual ~Runtime() = default;

    // The picture held by holder 1..48; the runtime keeps owning it.
    virtual const Picture* holderPicture(int holder) = 0;
    // Shows the picture in the picture area. False when it cannot.
    virtual bool setPicture(const Picture* picture) = 0;
    // Handles everything pending (input, repainting); handlers run inside.
    virtual void processEvents() = 0;
    // Closes the window before the program ends. False when it cannot.
    virtual bool closeWindow() = 0;
};

}  // namespace quorindel
