#include "runtime/xlib_loss.h"

// Xlib last: its macros clash with most other headers.
#include <X11/Xlib.h>

namespace quorindel {
namespace {

void (*reporter)(int socket) = nullptr;

int onIoError(Display* display) {
    reporter(ConnectionNumber(display));
    return 0;  // not reached
}

}  // namespace

void reportXlibConnectionLoss(void (*report)(int socket)) {
    reporter = report;
    XSetIOErrorHandler(onIoError);
}

}  // namespace quorindel
