#pragma once
// The 48 frame pictures, embedded in the program as JPEG data.

#include <QImage>
#include <QRect>
#include <QString>
#include <vector>

namespace quorindel {

QString frameResource(int entry);

// Decodes one embedded frame; a null image when it cannot be decoded.
QImage decodeFrame(int entry);

// Decodes every frame, spread over `threads` threads (0: one per core).
std::vector<QImage> decodeFrames(unsigned threads = 0);

// The smallest rectangle outside which all the pictures are the same, so that
// showing one in place of another only needs that much repainted. Empty when
// all are the same; the whole picture when their sizes differ.
QRect changingArea(const std::vector<QImage>& pictures, unsigned threads = 0);

}  // namespace quorindel
