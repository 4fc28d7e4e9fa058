// Decoding JPEG data, whole or in part, straight to the screen's format.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <string>

#include "runtime/frames.h"
#include "runtime/jpeg_decoder.h"

namespace quorindel {
namespace {

// Adapts a QByteArray to decodeJpeg's pointer-and-length form. The default empty QRect is passed
// through as the region, and the whole-picture calls in these tests expect it to give the full
// 670x729 picture.
QImage decode(const QByteArray& data, const QRect& region = {}) {
    return decodeJpeg(reinterpret_cast<const uchar*>(data.constData()), static_cast<std::size_t>(data.size()), region);
}

// Formats a region as "x,y WxH" for failure messages, e.g. {653, 700, 17, 29} becomes "653,700
// 17x29".
std::string describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

TEST(JpegDecoder, APartIsThatPartOfTheWholePicture) {
    // The regions include single pixels at both corners, whole rows and columns, and the full
    // picture. Some offsets and sizes, such as 15, 16 and 17, fall on either side of a multiple of
    // 16.
    const QRect regions[] = {
        {0, 0, 1, 1},        {0, 0, 670, 729},   {669, 728, 1, 1},   {0, 0, 17, 33},     {653, 700, 17, 29},
        {5, 300, 660, 1},    {0, 100, 670, 40},  {333, 0, 1, 729},   {15, 15, 2, 2},     {16, 16, 16, 16},
        {111, 111, 450, 498}, {1, 2, 668, 726},
    };
    // Three frames are checked. Each must first decode whole to 670x729 in Format_RGB32, because
    // the parts are compared against that decode.
    for (const int entry : {0, 17, 47}) {
        const QByteArray data = frameData(entry);
        const QImage whole = decode(data);
        ASSERT_EQ(whole.size(), QSize(670, 729));
        ASSERT_EQ(whole.format(), QImage::Format_RGB32);
        for (const QRect& region : regions) {
            const QImage part = decode(data, region);
            // A region decode must equal, pixel for pixel, the same rectangle copied out of the
            // whole decode.
            EXPECT_EQ(part, whole.copy(region)) << "frame " << entry << ", region " << describe(region);
        }
    }
}

TEST(JpegDecoder, DecodesIntoAGivenImageOfThePicturesSize) {
    const QByteArray data = frameData(3);
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const auto size = static_cast<std::size_t>(data.size());
    // The target is filled red first, so any pixel decodeJpegInto fails to write makes the
    // comparison with the plain decode fail.
    QImage target(670, 729, QImage::Format_RGB32);
    target.fill(Qt::red);
    ASSERT_TRUE(decodeJpegInto(bytes, size, target));
    EXPECT_EQ(target, decode(data));

    // decodeJpegInto must refuse a target that is one column narrower, or one in ARGB32 instead of
    // RGB32, by returning false.
    QImage tooSmall(669, 729, QImage::Format_RGB32);
    EXPECT_FALSE(decodeJpegInto(bytes, size, tooSmall));
    QImage otherFormat(670, 729, QImage::Format_ARGB32);
    EXPECT_FALSE(decodeJpegInto(bytes, size, otherFormat));
}

TEST(JpegDecoder, FailsOnDamagedDataAndOnRegionsOutsideThePicture) {
    const QByteArray data = frameData(0);
    QByteArray corrupt = data;
    // Garbage in the middle of the entropy-coded data.
    for (qsizetype i = data.size() / 2; i < data.size() / 2 + 64; ++i) {
        // Overwrites 64 bytes starting at the midpoint with 0xFF; the length of the data stays the
        // same.
        corrupt[i] = static_cast<char>(0xFF);
    }
    // "header only" keeps the first 600 bytes and "cut short" drops the last 1000. Every damaged
    // input, including an empty one, must give a null image rather than a partial picture.
    const std::pair<std::string, QByteArray> damaged[] = {
        {"empty", QByteArray()},
        {"not a JPEG", QByteArray("GIF89a, not a JPEG at all")},
        {"header only", data.left(600)},
        {"cut short", data.left(data.size() - 1000)},
        {"corrupt", corrupt},
    };
    for (const auto& [name, bytes] : damaged) {
        EXPECT_TRUE(decode(bytes).isNull()) << name;
    }
    // Each region must fail: one starts left of the picture, one is a column too wide (671), one
    // runs past the bottom (720 + 10 > 729), one starts beyond the right edge, and one has zero
    // width.
    for (const QRect& region : {QRect(-1, 0, 10, 10), QRect(0, 0, 671, 729), QRect(0, 720, 10, 10),
                                QRect(700, 0, 1, 1), QRect(5, 5, 0, 3)}) {
        EXPECT_TRUE(decode(data, region).isNull()) << describe(region);
    }
}

}  // namespace
}  // namespace quorindel
