#include "runtime/identity.h"

#include <QGuiApplication>
#include <algorithm>

namespace quorindel {

void nameForDesktop() {
    // Qt's xcb platform takes the class from the application name, the
    // instance from the program's name ("quorindel").
    QCoreApplication::setApplicationName(QStringLiteral(QUORINDEL_APP_ID));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORINDEL_APP_ID));
}

QImage drawIcon(const QImage& frame, int side) {
    const int square = std::min(frame.width(), frame.height());
    // A view, not a copy: the frame stays as it is.
    const QImage centre(frame.constScanLine((frame.height() - square) / 2) + (frame.width() - square) / 2 * 4, square,
                        square, frame.bytesPerLine(), frame.format());
    return centre.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace quorindel
