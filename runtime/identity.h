#pragma once
// How the desktop knows the program: the id its menu entry, icons and
// metadata are installed under, which the window's class repeats, and its
// icon, drawn from frame 0.

#include <QImage>

namespace quorindel {

// The window's class (WM_CLASS) and the desktop file name become the id the
// menu entry is installed under, so that a dock or task bar matches the window
// to it. Call before the application is built.
void nameForDesktop();

// The program's icon, `side` pixels square: the centre square of `frame`
// (32 bits a pixel), scaled smoothly. The window's icon and the installed
// icons are all drawn by this.
QImage drawIcon(const QImage& frame, int side);

}  // namespace quorindel
