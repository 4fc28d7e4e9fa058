#pragma once
// How the window meets the desktop: its size on scaled displays and the
// window functions it asks of the window manager.

class QWidget;

namespace quorindel {

// Makes Qt draw in device pixels, one to one, whatever scale the desktop
// (Xft.dpi) or the environment asks for. Call before the application is built.
void useDevicePixels();

// Asks the X window manager for a title bar with no buttons, not resizable,
// that still offers the close command (Alt+F4, window menu, task bar). Does
// nothing off X11 or before the window exists natively.
void askForTitleBarWithClose(const QWidget& window);

}  // namespace quorindel
