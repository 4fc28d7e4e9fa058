#pragma once
// The 48 frame pictures, embedded in the program as JPEG data.

#include <QImage>
#include <QString>
#include <vector>

namespace quorindel {

QString frameResource(int entry);

// Decodes one embedded frame; a null image when it cannot be decoded.
QImage decodeFrame(int entry);

// Decodes every frame, spread over `threads` threads (0: one per core).
std::vector<QImage> decodeFrames(unsigned threads = 0);

}  // namespace quorindel
