#pragma once
// JPEG decoding with libjpeg-turbo straight into the 32-bit format the screen
// takes (QImage::Format_RGB32), with the library's accurate defaults.

#include <QImage>
#include <QRect>
#include <cstddef>

namespace quorindel {

// How a decoding went; true when it succeeded.
struct JpegResult {
    enum Failure { kNone, kDamaged, kOutOfMemory };
    Failure failure = kNone;
    operator bool() const { return failure == kNone; }  // NOLINT(google-explicit-constructor)
};

// The pixels of `region` of the picture (all of it when `region` is null),
// decoding no more rows and columns than the region needs, though all of the
// data is read, so that damage anywhere is found. A null image when the data
// is damaged, the region lies outside the picture or memory runs out.
QImage decodeJpeg(const uchar* data, std::size_t size, const QRect& region = {});

// The same into `target`, which must be a Format_RGB32 image of the region's
// size (kDamaged when it is not, or as above).
JpegResult decodeJpegInto(const uchar* data, std::size_t size, QImage& target, const QRect& region = {});

}  // namespace quorindel
