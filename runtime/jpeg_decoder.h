#pragma once
// JPEG decoding with libjpeg-turbo straight into the 32-bit format the screen
// takes (QImage::Format_RGB32), with the library's accurate defaults.

#include <QImage>
#include <QRect>
#include <cstddef>

namespace quorindel {

// The pixels of `region` of the picture (all of it when `region` is null),
// decoding no more rows and columns than the region needs. A null image when
// the data cannot be decoded cleanly or the region lies outside the picture.
QImage decodeJpeg(const uchar* data, std::size_t size, const QRect& region = {});

// The same into `target`, which must be a Format_RGB32 image of the region's
// size; false when it is not, or as above.
bool decodeJpegInto(const uchar* data, std::size_t size, QImage& target, const QRect& region = {});

}  // namespace quorindel
