// The 48 frame pictures, as stored and as embedded in the program.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QRegion>
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>

#include "runtime/frames.h"
#include "runtime/picture_area.h"
#include "viewer/quorindel.h"

namespace quorindel {
namespace {

// An empty array means the file could not be opened. The callers' checks for equality or for
// non-empty data then fail.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString storedFrame(int entry) {
    // Entries are padded to two digits with '0': entry 5 gives frame-05.jpg and entry 47 gives
    // frame-47.jpg.
    return QStringLiteral(QUORINDEL_FRAMES_DIR "/frame-%1.jpg").arg(entry, 2, 10, QLatin1Char('0'));
}

int be16(const QByteArray& data, qsizetype at) {
    // Reads a big-endian 16-bit value. The caller must make sure that both bytes lie inside data.
    return (static_cast<std::uint8_t>(data[at]) << 8) | static_cast<std::uint8_t>(data[at + 1]);
}

struct JpegHeader {
    bool jfif101 = false;
    // These defaults are values no valid file has, so a parse that stops early fails every check
    // on the fields it did not reach.
    int densityUnits = -1, densityX = 0, densityY = 0;
    int frameMarker = 0;  // 0xC0 baseline
    int precision = 0, height = 0, width = 0, components = 0;
    int otherAppSegments = 0;
};

// Reads the segments up to the frame header.
JpegHeader parseHeader(const QByteArray& data) {
    JpegHeader header;
    // A JPEG begins with the SOI marker FF D8. Without it, every field keeps its default.
    if (data.size() < 4 || be16(data, 0) != 0xFFD8) {
        return header;
    }
    qsizetype at = 2;
    // Each segment starts with 0xFF, then a marker byte, then a big-endian length that counts its
    // own two bytes.
    while (at + 4 <= data.size() && static_cast<std::uint8_t>(data[at]) == 0xFF) {
        const int marker = static_cast<std::uint8_t>(data[at + 1]);
        const int length = be16(data, at + 2);
        const qsizetype body = at + 4;
        // A segment that claims to run past the end of the data stops the parse.
        if (body + length - 2 > data.size()) {
            break;
        }
        if (marker == 0xE0 && data.mid(body, 5) == QByteArray("JFIF\0", 5)) {
            // After the "JFIF\0" identifier come the major and minor version bytes, both 1 here,
            // then the density unit and the two densities.
            header.jfif101 = data[body + 5] == 1 && data[body + 6] == 1;
            header.densityUnits = static_cast<std::uint8_t>(data[body + 7]);
            header.densityX = be16(data, body + 8);
            header.densityY = be16(data, body + 10);
        } else if (marker >= 0xE0 && marker <= 0xEF) {
            ++header.otherAppSegments;
        }
        // Of the markers C0 to CF, only C4, C8 and CC are not frame headers. The frame header
        // gives precision, height, width and component count, and it ends the parse.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            header.frameMarker = marker;
            header.precision = static_cast<std::uint8_t>(data[body]);
            header.height = be16(data, body + 1);
            header.width = be16(data, body + 3);
            header.components = static_cast<std::uint8_t>(data[body + 5]);
            break;
        }
        // The next segment starts length - 2 bytes past the body. For example, a segment at 2 with
        // length 16 has its body at 6, and the next segment starts at 20.
        at = body + length - 2;
    }
    return header;
}

TEST(Frames, StoredFramesAreBaselineJfifPicturesOfTheWindowSize) {
    for (int entry = 0; entry < kFrameCount; ++entry) {
        SCOPED_TRACE("frame " + std::to_string(entry));
        const QByteArray data = readFile(storedFrame(entry));
        ASSERT_FALSE(data.isEmpty());
        EXPECT_GE(data.size(), 29720);
        EXPECT_LE(data.size(), 52146);
        const JpegHeader h = parseHeader(data);
        EXPECT_TRUE(h.jfif101);
        EXPECT_EQ(h.densityUnits, 1);
        EXPECT_EQ(h.densityX, 100);
        EXPECT_EQ(h.densityY, 100);
        EXPECT_EQ(h.otherAppSegments, 0);
        EXPECT_EQ(h.frameMarker, 0xC0);
        EXPECT_EQ(h.precision, 8);
        EXPECT_EQ(h.width, 670);
        EXPECT_EQ(h.height, 729);
        EXPECT_EQ(h.components, 3);
    }
}

TEST(Frames, TheProgramEmbedsExactlyTheStoredFrames) {
    for (int entry = 0; entry < kFrameCount; ++entry) {
        EXPECT_EQ(readFile(frameResource(entry)), readFile(storedFrame(entry))) << "frame " << entry;
    }
    // There is no resource at kFrameCount, so exactly kFrameCount frames are embedded, with
    // entries 0 to kFrameCount - 1.
    EXPECT_FALSE(QFile::exists(frameResource(kFrameCount)));
}

// A frame as the program holds it, put together whole.
QImage heldFrame(const HeldFrames& held, int entry) {
    const OwnTiles& own = held.own[static_cast<std::size_t>(entry)];
    // The frame's own tiles are laid over the shared whole picture, which the next test shows
    // equals frame 0, and the result is flattened into one image.
    return LayeredPicture(held.whole, own.area(), own.pixels).toImage();
}

TEST(Frames, HeldFramesAreTheSameOnAnyNumberOfThreads) {
    // The argument is the thread count; the decoding with 0 is the one called parallel here. A
    // failed value of -1 means that no frame failed.
    const HeldFrames parallel = FrameDecoding(0).take();
    const HeldFrames serial = FrameDecoding(1).take();
    EXPECT_EQ(parallel.failed, -1);
    EXPECT_EQ(serial.failed, -1);
    ASSERT_EQ(parallel.own.size(), static_cast<std::size_t>(kFrameCount));
    ASSERT_EQ(serial.own.size(), parallel.own.size());
    EXPECT_EQ(parallel.whole, serial.whole);
    EXPECT_EQ(parallel.whole.size(), QSize(670, 729));
    for (int entry = 0; entry < kFrameCount; ++entry) {
        const auto index = static_cast<std::size_t>(entry);
        // An empty symmetric difference means that both runs hold exactly the same region.
        EXPECT_TRUE(parallel.own[index].area().xored(serial.own[index].area()).isEmpty()) << entry;
        EXPECT_EQ(parallel.own[index].count, serial.own[index].count) << entry;
        EXPECT_EQ(heldFrame(parallel, entry), heldFrame(serial, entry)) << entry;
    }
}

TEST(Frames, EachFrameHoldsExactlyTheTilesWhereItDiffersFromFrameZero) {
    const std::vector<QRect> tiles = changingAreaTiles();
    QRegion covered;
    int pixels = 0;
    for (const QRect& tile : tiles) {
        EXPECT_LE(tile.width(), kTileSide);
        EXPECT_LE(tile.height(), kTileSide);
        covered += tile;
        pixels += tile.width() * tile.height();
    }
    EXPECT_EQ(covered, QRegion(kFramesChangingArea));
    // The tiles already cover the area exactly, so their summed pixel count can equal the area
    // only if no two tiles overlap.
    EXPECT_EQ(pixels, kFramesChangingArea.width() * kFramesChangingArea.height()) << "tiles overlap";

    const std::vector<QImage> frames = decodeFrames(0);
    const HeldFrames held = FrameDecoding(0).take();
    ASSERT_EQ(held.failed, -1);
    EXPECT_EQ(held.whole, frames[0]);
    EXPECT_TRUE(held.own[0].area().isEmpty());
    EXPECT_EQ(held.own[0].count, 0);
    for (int entry = 1; entry < kFrameCount; ++entry) {
        const QImage& frame = frames[static_cast<std::size_t>(entry)];
        QRegion differing;
        int count = 0;
        for (const QRect& tile : tiles) {
            // A tile counts as differing when any pixel in it differs from frame 0.
            if (frame.copy(tile) != frames[0].copy(tile)) {
                differing += tile;
                ++count;
            }
        }
        const OwnTiles& own = held.own[static_cast<std::size_t>(entry)];
        EXPECT_TRUE(own.area().xored(differing).isEmpty()) << "frame " << entry;
        // Banded as a region keeps its rectangles, and none overlapping: the
        // region takes them as they are.
        const auto areaOf = [](auto begin, auto end) {
            return std::accumulate(begin, end, 0, [](int sum, const QRect& r) { return sum + r.width() * r.height(); });
        };
        EXPECT_EQ(areaOf(own.rects.begin(), own.rects.end()), areaOf(differing.begin(), differing.end()))
            << "frame " << entry;
        // The rectangles must come in row order: by top edge, and by left edge within a row.
        EXPECT_TRUE(std::is_sorted(own.rects.begin(), own.rects.end(), [](const QRect& a, const QRect& b) {
            return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
        })) << "frame " << entry;
        EXPECT_EQ(own.count, count) << "frame " << entry;
        // Every frame after frame 0 must differ from it in at least one tile.
        EXPECT_GT(count, 0) << "frame " << entry;
        // Putting together the whole picture and the frame's own tiles must reproduce the decoded
        // frame exactly.
        EXPECT_EQ(heldFrame(held, entry), frame) << "frame " << entry;
    }
}

TEST(Frames, TheFirstFrameThatCannotBeDecodedIsNamed) {
    struct Case {
        std::vector<int> damaged;
        int named;
    };
    // Also damage in the rows that are never shown: of every frame but the
    // first the program keeps only the rows where frames differ.
    const std::pair<const char*, void (*)(QByteArray&)> damages[] = {
        {"cut in half", [](QByteArray& bytes) { bytes.truncate(bytes.size() / 2); }},
        {"last rows overwritten",
         [](QByteArray& bytes) { bytes.replace(bytes.size() - 120, 64, QByteArray(64, '\xff')); }},
        {"last rows changed",
         [](QByteArray& bytes) {
             // XORs the 64 bytes that start 120 bytes before the end with 0x5A, changing the data
             // without cutting the file.
             for (qsizetype i = bytes.size() - 120; i < bytes.size() - 56; ++i) {
                 bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
             }
         }},
    };
    for (const auto& [name, damage] : damages) {
        // The expected entry is the lowest one damaged, whatever the order in the list: damaging
        // 30 and 9 must name 9. With nothing damaged, the expected value is -1.
        for (const Case& c : {Case{{0}, 0}, Case{{5}, 5}, Case{{30, 9}, 9}, Case{{47}, 47}, Case{{}, -1}}) {
            // Each case starts from a fresh, undamaged copy of the embedded data.
            std::vector<QByteArray> data = embeddedFrameData();
            for (const int entry : c.damaged) {
                damage(data[static_cast<std::size_t>(entry)]);
            }
            // The same entry must be named on one thread and on several, whichever thread happens
            // to fail first.
            for (const unsigned threads : {1U, 0U}) {
                const HeldFrames frames = FrameDecoding(data, threads).take();
                EXPECT_EQ(frames.failed, c.named) << name << ", threads " << threads;
                // Damaged data must be reported as a failed frame, never as running out of memory.
                EXPECT_EQ(frames.outOfMemory, nullptr);
            }
        }
    }
}

TEST(Frames, DecodeInParallelAsOneAfterAnother) {
    const std::vector<QImage> parallel = decodeFrames(0);
    const std::vector<QImage> serial = decodeFrames(1);
    ASSERT_EQ(parallel.size(), static_cast<std::size_t>(kFrameCount));
    for (std::size_t entry = 0; entry < parallel.size(); ++entry) {
        EXPECT_EQ(parallel[entry].size(), QSize(670, 729)) << entry;
        EXPECT_EQ(parallel[entry].format(), QImage::Format_RGB32) << entry;
        EXPECT_EQ(parallel[entry], serial[entry]) << entry;
    }
}

TEST(Frames, NeighbouringFramesDifferAlsoAcrossTheLoop) {
    const std::vector<QImage> frames = decodeFrames(0);
    for (int entry = 0; entry < kFrameCount; ++entry) {
        const QImage& a = frames[static_cast<std::size_t>(entry)];
        // The modulo wraps the last entry around, so frame 47 is compared with frame 0.
        const QImage& b = frames[static_cast<std::size_t>((entry + 1) % kFrameCount)];
        EXPECT_NE(a, b) << "frames " << entry << " and " << (entry + 1) % kFrameCount;
    }
}

QImage blank(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

TEST(ChangingArea, BoundsEveryPixelThatDiffers) {
    const QImage base = blank(20, 10);
    QImage onePixel = base;
    onePixel.setPixel(3, 4, qRgb(1, 0, 0));
    QImage corners = base;
    corners.setPixel(19, 0, qRgb(0, 0, 1));
    corners.setPixel(2, 9, qRgb(0, 1, 0));

    // When all images are identical, the area is empty.
    EXPECT_TRUE(changingArea({base, base, base}).isEmpty());
    EXPECT_EQ(changingArea({base, onePixel}), QRect(3, 4, 1, 1));
    EXPECT_EQ(changingArea({onePixel, base}), QRect(3, 4, 1, 1));
    // The differing pixels are (3,4), (19,0) and (2,9). Their bounds run from x 2 to 19 and from y
    // 0 to 9, which gives QRect(QPoint(2,0), QPoint(19,9)).
    EXPECT_EQ(changingArea({base, onePixel, corners}, 2), QRect(QPoint(2, 0), QPoint(19, 9)));
    // Two that differ from each other where both differ from the first.
    QImage other = onePixel;
    other.setPixel(3, 4, qRgb(2, 0, 0));
    EXPECT_EQ(changingArea({base, onePixel, other}), QRect(3, 4, 1, 1));
    // An image of a different size makes the area the whole of the larger image, 21 × 10.
    EXPECT_EQ(changingArea({base, blank(21, 10)}), QRect(0, 0, 21, 10));
}

TEST(ChangingArea, OfTheFramesLeavesTheRestOfEveryFrameAlike) {
    const std::vector<QImage> frames = decodeFrames(0);
    const QRect area = changingArea(frames);
    EXPECT_FALSE(area.isEmpty());
    // The program holds the frames by this area without working it out.
    EXPECT_EQ(kFramesChangingArea, area) << "the frames' own area: " << area.x() << ", " << area.y() << ", "
                                         << area.width() << " x " << area.height();
    const QImage& first = frames.front();
    for (std::size_t entry = 1; entry < frames.size(); ++entry) {
        for (int y = 0; y < first.height(); ++y) {
            for (int x = 0; x < first.width(); ++x) {
                // Every pixel outside the area is compared with frame 0, and the first one that
                // differs ends the test.
                if (!area.contains(x, y) && frames[entry].pixel(x, y) != first.pixel(x, y)) {
                    FAIL() << "frame " << entry << " differs outside the area at " << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quorindel
