#include "runtime/frames.h"

#include <QResource>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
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
// and 44 MB of 4 KB pages cost more than decoding into them.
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

}  // namespace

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

    // Frame 0 whole first, then the parts of the others, each on a cache line.
    // False when there is no memory for them.
    bool layOut() {
        const auto wholeLine = static_cast<qsizetype>(kFrameSize.width()) * 4;
        const auto partLine = static_cast<qsizetype>(kFramesChangingArea.width()) * 4;
        const std::size_t wholeBytes = alignUp(static_cast<std::size_t>(wholeLine * kFrameSize.height()), 64);
        const std::size_t partBytes = alignUp(static_cast<std::size_t>(partLine * kFramesChangingArea.height()), 64);
        const auto memory = std::make_shared<FrameMemory>(wholeBytes + partBytes * (kFrameCount - 1));
        frames.parts.resize(kFrameCount);
        if (memory->data() == nullptr) {
            outOfMemory = "for the decoded frames";
            return false;
        }
        frames.whole = imageIn(memory, 0, kFrameSize, wholeLine);
        // Frame 0's part is a view of the whole frame: read-only, never copied.
        const QRect area = kFramesChangingArea;
        const uchar* inWhole = frames.whole.constBits() + area.y() * wholeLine + static_cast<qsizetype>(area.x()) * 4;
        frames.parts[0] = QImage(inWhole, area.width(), area.height(), wholeLine, QImage::Format_RGB32, releaseMemory,
                                 new std::shared_ptr<FrameMemory>(memory));
        for (int entry = 1; entry < kFrameCount; ++entry) {
            frames.parts[static_cast<std::size_t>(entry)] =
                imageIn(memory, wholeBytes + partBytes * static_cast<std::size_t>(entry - 1), area.size(), partLine);
        }
        return true;
    }

    static void recordFirst(std::atomic<int>& first, int entry) {
        int seen = first.load();
        while (entry < seen && !first.compare_exchange_weak(seen, entry)) {
        }
    }

    JpegResult decode(int entry) {
        const auto index = static_cast<std::size_t>(entry);
        const bool whole = entry == 0;
        QImage& target = whole ? frames.whole : frames.parts[index];
        if (target.isNull()) {
            return {JpegResult::kDamaged};
        }
        const QByteArray& bytes = data[index];
        return decodeJpegInto(reinterpret_cast<const uchar*>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                              target, whole ? QRect() : kFramesChangingArea);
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
            if (!layOut()) {
                return;
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = "preparing the frames";
            return;
        }
        parallelFor(kFrameCount, threads, [this](int entry) {
            const JpegResult result = decode(entry);
            if (!result) {
                recordFirst(result.failure == JpegResult::kOutOfMemory ? firstLacking : firstFailed, entry);
            }
        });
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
