#pragma once
// How the window meets the desktop: its size on scaled displays and the
// window functions it asks of the window manager.

class QWidget;

namespace quorindel {

// Keeps Qt from loading a platform theme (the desktop's toolkit, GTK among
// them) and puts the program on X11 wherever an X display opens, Xwayland in
// a Wayland session too; Qt's Wayland platform only where none does. A
// platform the user chose stays chosen. Call before the application is built.
void choosePlatformWithoutTheme();

// Makes Qt draw in device pixels, one to one, whatever scale the desktop
// (Xft.dpi) or the environment asks for. Call before the application is built.
void useDevicePixels();

// Asks the X window manager for a title bar with no buttons, not resizable,
// that still offers the close command (Alt+F4, window menu, task bar). Does
// nothing off X11 or before the window exists natively.
void askForTitleBarWithClose(const QWidget& window);

}  // namespace quorindel
