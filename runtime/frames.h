#pragma once
// The 48 frame pictures, embedded in the program as JPEG data, and how the
// program holds them decoded: by what changes from one frame to the next.

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <memory>
#include <vector>

namespace quorindel {

QString frameResource(int entry);
// The embedded JPEG data of one frame, not copied; empty when there is none.
QByteArray frameData(int entry);
// The embedded JPEG data of every frame, in entry order.
std::vector<QByteArray> embeddedFrameData();

// The size of every frame, in pixels.
inline constexpr QSize kFrameSize{670, 729};
// Where the frames differ from one another, in frame pixels: outside it every
// frame is the same as frame 0. A test checks it against the frames decoded
// whole, so that the program need not decode them whole to find it.
inline constexpr QRect kFramesChangingArea{111, 111, 450, 498};

// Decodes one embedded frame whole; a null image when it cannot be decoded.
QImage decodeFrame(int entry);

// Decodes every frame whole, spread over `threads` threads (0: one per core).
std::vector<QImage> decodeFrames(unsigned threads = 0);

// The changing area is held in square tiles of this side, counted from its
// top-left corner; those along its right and bottom edges are cut to fit it.
inline constexpr int kTileSide = 16;

// The tiles of kFramesChangingArea, in frame pixels, row after row.
std::vector<QRect> changingAreaTiles();

// Of one frame, the tiles of kFramesChangingArea in which its pixels differ
// from frame 0's (none for frame 0 itself), and those tiles' pixels: for each
// rectangle of `rects` in turn, its rows one after another, in Format_RGB32.
// The rectangles are in a region's own banded order, so area() keeps it.
struct OwnTiles {
    // Made by the decoding threads without Qt, whose region code does not
    // survive a failed allocation; the region is built where it is used.
    std::vector<QRect> rects;
    const uchar* pixels = nullptr;
    int count = 0;

    QRegion area() const {
        QRegion region;
        region.setRects(rects.data(), static_cast<int>(rects.size()));
        return region;
    }
};

// The frames as the program holds them: frame 0 whole, and of every frame only
// its own tiles, all in one block of memory. The tiles' pixels lie in the same
// block as `whole`, which lives as long as `whole` or a copy of it does.
struct HeldFrames {
    QImage whole;
    std::vector<OwnTiles> own;
    // The first entry that could not be decoded, or -1.
    int failed = -1;
    // What memory could not be had, when some could not (then `failed` is the
    // entry it was for, or -1); the frames are then not to be used.
    const char* outOfMemory = nullptr;
};

// Decodes the frames into HeldFrames on threads of its own (0: one per core),
// one task per frame, from construction on, so that the caller can go on
// meanwhile; no frame is ever held whole but frame 0. Each frame's changing
// area is decoded in one piece and compared with frame 0 tile by tile: tiles
// decoded apart would differ at their borders, since JPEG's colour upsampling
// reads neighbouring pixels.
class FrameDecoding {
public:
    explicit FrameDecoding(unsigned threads = 0);
    // The same from other JPEG data, one per frame, in place of the embedded
    // (empty: the embedded).
    FrameDecoding(std::vector<QByteArray> data, unsigned threads);
    ~FrameDecoding();
    FrameDecoding(FrameDecoding&&) noexcept;

    // Waits until every frame is decoded; call once.
    HeldFrames take();

private:
    struct Work;
    std::unique_ptr<Work> work_;
};

// The smallest rectangle outside which all the pictures are the same, so that
// showing one in place of another only needs that much repainted. Empty when
// all are the same; the whole picture when their sizes differ.
QRect changingArea(const std::vector<QImage>& pictures, unsigned threads = 0);

}  // namespace quorindel
