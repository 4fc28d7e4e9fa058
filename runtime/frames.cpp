#include "runtime/frames.h"

#include <QResource>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "runtime/jpeg_decoder.h"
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

QImage decodeData(const QByteArray& data, const QRect& region = {}) {
    return decodeJpeg(reinterpret_cast<const uchar*>(data.constData()), static_cast<std::size_t>(data.size()),
                      region);
}

unsigned threadCount(unsigned threads, int tasks) {
    if (threads == 0) {
        threads = std::max(1U, std::thread::hardware_concurrency());
    }
    return std::min(threads, static_cast<unsigned>(std::max(tasks, 1)));
}

// Runs job(0) .. job(count - 1) spread over `threads` threads, this one included.
template <class Job>
void parallelFor(int count, unsigned threads, const Job& job) {
    threads = threadCount(threads, count);
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            job(i);
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
        helpers.emplace_back(work);
    }
    work();
    for (auto& helper : helpers) {
        helper.join();
    }
}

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

QImage decodeFrame(int entry) { return decodeData(frameData(entry)); }

std::vector<QImage> decodeFrames(unsigned threads) {
    std::vector<QImage> images(kFrameCount);
    parallelFor(kFrameCount, threads, [&](int entry) { images[static_cast<std::size_t>(entry)] = decodeFrame(entry); });
    return images;
}

struct FrameDecoding::Work {
    std::vector<QByteArray> data;
    HeldFrames frames;
    std::atomic<int> next{0};
    std::atomic<int> firstFailed{kFrameCount};
    std::vector<std::thread> threads;

    void run() {
        for (int entry = next++; entry < kFrameCount; entry = next++) {
            if (!decode(entry)) {
                int seen = firstFailed.load();
                while (entry < seen && !firstFailed.compare_exchange_weak(seen, entry)) {
                }
            }
        }
    }

    bool decode(int entry) {
        const auto index = static_cast<std::size_t>(entry);
        if (entry != 0) {
            frames.parts[index] = decodeData(data[index], kFramesChangingArea);
            return !frames.parts[index].isNull();
        }
        // Frame 0's part is a view of the whole frame, not a copy.
        QImage& whole = frames.whole;
        whole = decodeData(data[index]);
        const QRect area = kFramesChangingArea;
        if (whole.isNull() || !whole.rect().contains(area)) {
            return false;
        }
        frames.parts[index] = QImage(whole.constScanLine(area.y()) + static_cast<qsizetype>(area.x()) * 4,
                                     area.width(), area.height(), whole.bytesPerLine(), whole.format());
        return true;
    }

    void join() {
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
    }
};

FrameDecoding::FrameDecoding(unsigned threads) : work_(std::make_unique<Work>()) {
    work_->data.reserve(kFrameCount);
    for (int entry = 0; entry < kFrameCount; ++entry) {
        work_->data.push_back(frameData(entry));
    }
    work_->frames.parts.resize(kFrameCount);
    // The caller's thread goes on with other work: every task gets a thread of its own.
    const unsigned count = threadCount(threads, kFrameCount);
    work_->threads.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        work_->threads.emplace_back([work = work_.get()] { work->run(); });
    }
}

FrameDecoding::~FrameDecoding() {
    if (work_) {
        work_->join();
    }
}

FrameDecoding::FrameDecoding(FrameDecoding&&) noexcept = default;

FrameDecoding& FrameDecoding::operator=(FrameDecoding&& other) noexcept {
    if (work_) {
        work_->join();
    }
    work_ = std::move(other.work_);
    return *this;
}

HeldFrames FrameDecoding::take() {
    if (!work_) {
        return {{}, {}, 0};
    }
    work_->join();
    HeldFrames frames = std::move(work_->frames);
    const int failed = work_->firstFailed.load();
    frames.failed = failed < kFrameCount ? failed : -1;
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
