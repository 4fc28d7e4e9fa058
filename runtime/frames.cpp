#include "runtime/frames.h"

#include <QResource>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "runtime/jpeg_decoder.h"
#include "runtime/out_of_memory.h"
#include "runtime/parallel_for.h"
#include "viewer/quorindel.h"

namespace quorindel {

QString frameResource(int entry) {
    return QStringLiteral(":/frames/frame-%1.jpg").arg(entry, 2, 10, QLatin1Char('0'));
}

QByteArray frameData(int entry) {
    // Stored uncompressed, so this refers to the program's own bytes.
    return QResource(frameResource(entry)).uncompressedData();
}

namespace {

// The bounding rectangle of the pixels in which two same-sized pictures differ.
QRect difference(const QImage& a, const QImage& b) {
    const auto rowBytes = static_cast<std::size_t>(a.width()) * 4;
    int top = -1, bottom = -1, left = a.width(), right = -1;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        if (std::memcmp(rowA, rowB, rowBytes) == 0) {
            continue;
        }
        if (top < 0) {
            top = y;
        }
        bottom = y;
        int x = 0;
        while (rowA[x] == rowB[x]) {
            ++x;
        }
        left = std::min(left, x);
        x = a.width() - 1;
        while (rowA[x] == rowB[x]) {
            --x;
        }
        right = std::max(right, x);
    }
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

std::vector<QByteArray> embeddedFrameData() {
    std::vector<QByteArray> data;
    data.reserve(kFrameCount);
    for (int entry = 0; entry < kFrameCount; ++entry) {
        data.push_back(frameData(entry));
    }
    return data;
}

QImage decodeFrame(int entry) {
    const QByteArray data = frameData(entry);
    return decodeJpeg(reinterpret_cast<const uchar*>(data.constData()), static_cast<std::size_t>(data.size()));
}

std::vector<QImage> decodeFrames(unsigned threads) {
    std::vector<QImage> images(kFrameCount);
    parallelFor(kFrameCount, threads, [&](int entry) { images[static_cast<std::size_t>(entry)] = decodeFrame(entry); });
    return images;
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t alignUp(std::size_t value, std::size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// One block of memory for all the held frames, on huge pages where the system
// gives them: in a fresh process every page costs a fault when first touched,
// and tens of MB of 4 KB pages cost more than decoding into them.
class FrameMemory {
public:
    explicit FrameMemory(std::size_t bytes) : size_(alignUp(bytes, kHugePage) + kHugePage) {
        void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            return;
        }
        mapping_ = mapped;
        data_ = reinterpret_cast<uchar*>(alignUp(reinterpret_cast<std::uintptr_t>(mapped), kHugePage));
        // Only a wish: without huge pages the memory serves as well. The tail
        // that fills no huge page stays on small ones, so as not to hold more.
        const std::size_t huge = bytes / kHugePage * kHugePage;
        if (huge > 0) {
            madvise(data_, huge, MADV_HUGEPAGE);
        }
    }
    ~FrameMemory() {
        if (mapping_ != nullptr) {
            munmap(mapping_, size_);
        }
    }
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;

    uchar* data() const { return data_; }

    // Gives the system back all of the block past its first `used` bytes.
    void keepOnly(std::size_t used) {
        if (mapping_ == nullptr) {
            return;
        }
        auto* const start = static_cast<uchar*>(mapping_);
        const std::size_t kept =
            static_cast<std::size_t>(data_ - start) + alignUp(used, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
        if (kept < size_ && munmap(start + kept, size_ - kept) == 0) {
            size_ = kept;
        }
    }

private:
    std::size_t size_;
    void* mapping_ = nullptr;
    uchar* data_ = nullptr;
};

void releaseMemory(void* memory) { delete static_cast<std::shared_ptr<FrameMemory>*>(memory); }

// An image over the block that keeps the block alive as long as it lives.
QImage imageIn(const std::shared_ptr<FrameMemory>& memory, std::size_t offset, QSize size, qsizetype bytesPerLine) {
    return {memory->data() + offset, size.width(), size.height(), bytesPerLine, QImage::Format_RGB32, releaseMemory,
            new std::shared_ptr<FrameMemory>(memory)};
}

// Whether `part`, a frame's changing area, differs from `whole` within `tile`.
bool differs(const QImage& part, const QImage& whole, const QRect& tile) {
    const QRect area = kFramesChangingArea;
    const auto rowBytes = static_cast<std::size_t>(tile.width()) * 4;
    for (int y = tile.top(); y <= tile.bottom(); ++y) {
        const uchar* own = part.constScanLine(y - area.y()) + static_cast<std::size_t>(tile.x() - area.x()) * 4;
        const uchar* first = whole.constScanLine(y) + static_cast<std::size_t>(tile.x()) * 4;
        if (std::memcmp(own, first, rowBytes) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<QRect> changingAreaTiles() {
    const QRect area = kFramesChangingArea;
    std::vector<QRect> tiles;
    for (int y = area.top(); y <= area.bottom(); y += kTileSide) {
        for (int x = area.left(); x <= area.right(); x += kTileSide) {
            tiles.push_back(QRect(x, y, kTileSide, kTileSide) & area);
        }
    }
    return tiles;
}

struct FrameDecoding::Work {
    std::vector<QByteArray> data;
    HeldFrames frames;
    std::atomic<int> firstFailed{kFrameCount};
    // The first entry that libjpeg had too little memory for.
    std::atomic<int> firstLacking{kFrameCount};
    // What else could not be had, if anything; written by whichever thread
    // decodes, read after the join.
    const char* outOfMemory = nullptr;
    std::thread starter;
    bool pendingHere = false;

    std::shared_ptr<FrameMemory> memory;
    const std::vector<QRect> tiles = changingAreaTiles();
    // The frames' tiles go one frame after another, in the order they are
    // done, from here on.
    std::atomic<std::size_t> tilesEnd{0};
    // Frame 0 is compared with, so the others wait for it.
    enum Whole : int { kPending, kDecoded, kFailed };
    std::atomic<int> whole{kPending};
    // Each frame's changing area is decoded into one of these first.
    std::vector<QImage> scratch;
    std::vector<QImage*> freeScratch;
    std::mutex scratchLock;
    int framesToStart = kFrameCount - 1;

    // Frame 0 whole first, room for all of every other frame's changing area
    // should every tile differ, then one changing area to decode into for each
    // thread. All but the tiles used is given back once every frame is done.
    // False when there is no memory for them.
    bool layOut(unsigned threads) {
        const auto wholeLine = static_cast<qsizetype>(kFrameSize.width()) * 4;
        const auto partLine = static_cast<qsizetype>(kFramesChangingArea.width()) * 4;
        const std::size_t wholeBytes = alignUp(static_cast<std::size_t>(wholeLine * kFrameSize.height()), 64);
        const std::size_t partBytes = alignUp(static_cast<std::size_t>(partLine * kFramesChangingArea.height()), 64);
        const std::size_t scratchAt = wholeBytes + partBytes * (kFrameCount - 1);
        memory = std::make_shared<FrameMemory>(scratchAt + partBytes * threads);
        frames.own.resize(kFrameCount);
        if (memory->data() == nullptr) {
            outOfMemory = "for the decoded frames";
            return false;
        }
        frames.whole = imageIn(memory, 0, kFrameSize, wholeLine);
        tilesEnd = wholeBytes;
        scratch.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            scratch.emplace_back(memory->data() + scratchAt + partBytes * i, kFramesChangingArea.width(),
                                 kFramesChangingArea.height(), partLine, QImage::Format_RGB32);
            freeScratch.push_back(&scratch.back());
        }
        return true;
    }

    QImage* takeScratch() {
        const std::lock_guard lock(scratchLock);
        --framesToStart;
        QImage* image = freeScratch.back();
        freeScratch.pop_back();
        return image;
    }

    // Once no frame is left to start, the buffer goes back to the system at
    // once rather than with the rest, so that they do not all add to the peak.
    void giveScratch(QImage* image) {
        const std::lock_guard lock(scratchLock);
        if (framesToStart > 0) {
            freeScratch.push_back(image);
            return;
        }
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(image->constBits());
        const std::uintptr_t first = alignUp(begin, page);
        const std::uintptr_t end = (begin + static_cast<std::size_t>(image->sizeInBytes())) / page * page;
        if (first < end) {
            madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
        }
    }

    static void recordFirst(std::atomic<int>& first, int entry) {
        int seen = first.load();
        while (entry < seen && !first.compare_exchange_weak(seen, entry)) {
        }
    }

    JpegResult decodeInto(int entry, QImage& target, const QRect& region) {
        const QByteArray& bytes = data[static_cast<std::size_t>(entry)];
        return decodeJpegInto(reinterpret_cast<const uchar*>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                              target, region);
    }

    JpegResult decodeWhole() {
        const JpegResult decoded = decodeInto(0, frames.whole, QRect());
        whole = decoded ? kDecoded : kFailed;
        whole.notify_all();
        return decoded;
    }

    JpegResult decode(int entry) {
        if (entry == 0) {
            return decodeWhole();
        }
        QImage* part = takeScratch();
        const JpegResult decoded = decodeInto(entry, *part, kFramesChangingArea);
        if (decoded) {
            whole.wait(kPending);
            // Without frame 0 there is nothing to keep: the frames fail as a whole.
            if (whole == kDecoded) {
                keepTiles(entry, *part);
            }
        }
        giveScratch(part);
        return decoded;
    }

    // Keeps of a frame's changing area the tiles that differ from frame 0.
    void keepTiles(int entry, const QImage& part) {
        OwnTiles& own = frames.own[static_cast<std::size_t>(entry)];
        std::vector<QRect>& rects = own.rects;
        // Runs along each row of tiles, laid out as a region's bands: a row
        // whose runs span the same columns as the band just above only makes
        // that band taller.
        std::vector<QRect> row;
        std::size_t band = 0;  // where the last band starts in `rects`
        const auto endRow = [&] {
            const bool extends =
                !rects.empty() && rects.size() - band == row.size() &&
                rects.back().bottom() + 1 == row.front().top() &&
                std::equal(row.begin(), row.end(), rects.begin() + static_cast<std::ptrdiff_t>(band),
                           [](const QRect& a, const QRect& b) { return a.left() == b.left() && a.right() == b.right(); });
            if (extends) {
                for (auto at = rects.begin() + static_cast<std::ptrdiff_t>(band); at != rects.end(); ++at) {
                    at->setBottom(row.front().bottom());
                }
            } else {
                band = rects.size();
                rects.insert(rects.end(), row.begin(), row.end());
            }
            row.clear();
        };
        for (const QRect& tile : tiles) {
            if (!row.empty() && row.front().top() != tile.top()) {
                endRow();
            }
            if (!differs(part, frames.whole, tile)) {
                continue;
            }
            ++own.count;
            if (!row.empty() && row.back().top() == tile.top() && row.back().right() + 1 == tile.left()) {
                row.back().setRight(tile.right());
            } else {
                row.push_back(tile);
            }
        }
        if (!row.empty()) {
            endRow();
        }
        std::size_t bytes = 0;
        for (const QRect& rect : rects) {
            bytes += static_cast<std::size_t>(rect.width()) * static_cast<std::size_t>(rect.height()) * 4;
        }
        uchar* out = memory->data() + tilesEnd.fetch_add(alignUp(bytes, 64));
        own.pixels = out;
        const QPoint origin = kFramesChangingArea.topLeft();
        for (const QRect& rect : rects) {
            const auto rowBytes = static_cast<std::size_t>(rect.width()) * 4;
            const auto skip = static_cast<std::size_t>(rect.x() - origin.x()) * 4;
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                std::memcpy(out, part.constScanLine(y - origin.y()) + skip, rowBytes);
                out += rowBytes;
            }
        }
    }

    // Starting a thread takes long enough to matter at start-up: the caller
    // starts one, and that one starts the others and works alongside them.
    void start(unsigned count) {
        try {
            starter = std::thread([this, count] { decodeAll(count); });
        } catch (const std::system_error&) {
            // No thread to be had: the caller decodes them all when it asks for them.
            pendingHere = true;
        } catch (const std::bad_alloc&) {
            pendingHere = true;
        }
    }

    void decodeAll(unsigned threads) {
        const char* const wasDoing = setMemoryUse("preparing the frames");
        layOutAndDecode(threads);
        setMemoryUse(wasDoing);
    }

    void layOutAndDecode(unsigned threads) {
        try {
            if (data.empty()) {
                data = embeddedFrameData();
            }
            data.resize(kFrameCount);
            threads = threadCount(kFrameCount, threads);
            if (!layOut(threads)) {
                return;
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = "preparing the frames";
            return;
        }
        parallelFor(kFrameCount, threads, [this](int entry) {
            setMemoryUse("preparing the frames");  // on every thread that decodes
            const JpegResult result = decode(entry);
            if (!result) {
                recordFirst(result.failure == JpegResult::kOutOfMemory ? firstLacking : firstFailed, entry);
            }
        });
        freeScratch.clear();
        scratch.clear();
        memory->keepOnly(tilesEnd);
    }

    void join() {
        if (starter.joinable()) {
            starter.join();
        }
        if (pendingHere) {
            pendingHere = false;
            decodeAll(1);
        }
    }
};

FrameDecoding::FrameDecoding(unsigned threads) : FrameDecoding({}, threads) {}

FrameDecoding::FrameDecoding(std::vector<QByteArray> data, unsigned threads) : work_(std::make_unique<Work>()) {
    work_->data = std::move(data);
    // The caller's thread goes on with other work meanwhile.
    work_->start(threads);
}

FrameDecoding::~FrameDecoding() {
    if (work_) {
        work_->join();
    }
}

FrameDecoding::FrameDecoding(FrameDecoding&&) noexcept = default;

HeldFrames FrameDecoding::take() {
    if (!work_) {
        return {{}, {}, 0};
    }
    work_->join();
    HeldFrames frames = std::move(work_->frames);
    const int failed = work_->firstFailed.load();
    const int lacking = work_->firstLacking.load();
    frames.failed = failed < kFrameCount ? failed : -1;
    // Memory first: without it nothing else can be told.
    if (work_->outOfMemory != nullptr) {
        frames.outOfMemory = work_->outOfMemory;
        frames.failed = -1;
    } else if (lacking < kFrameCount) {
        frames.outOfMemory = "decoding frame";
        frames.failed = lacking;
    }
    work_.reset();
    return frames;
}

QRect changingArea(const std::vector<QImage>& pictures, unsigned threads) {
    if (pictures.empty()) {
        return {};
    }
    // A pixel that differs between any two pictures differs between one of
    // them and the first.
    const QImage& first = pictures.front();
    for (const QImage& picture : pictures) {
        if (picture.size() != first.size() || picture.format() != QImage::Format_RGB32) {
            return first.rect().united(picture.rect());
        }
    }
    std::vector<QRect> areas(pictures.size());
    parallelFor(static_cast<int>(pictures.size()) - 1, threads, [&](int i) {
        const auto index = static_cast<std::size_t>(i) + 1;
        areas[index] = difference(first, pictures[index]);
    });
    QRect area;
    for (const QRect& part : areas) {
        area = area.united(part);
    }
    return area;
}

}  // namespace quorindel
