#pragma once
// Xlib's own reaction to a broken connection to the X server: lines of its own
// on standard error, then exit.

namespace quorindel {

// From now on, when Xlib finds a connection broken while no one else handles
// it (inside Qt's opening of the display, before Qt sets its own handler),
// `report` is called with the connection's socket instead; it must not
// return.
void reportXlibConnectionLoss(void (*report)(int socket));

}  // namespace quorindel
