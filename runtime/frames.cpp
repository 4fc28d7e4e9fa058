#include "runtime/frames.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "viewer/quorindel.h"

namespace quorindel {

QString frameResource(int entry) {
    return QStringLiteral(":/frames/frame-%1.jpg").arg(entry, 2, 10, QLatin1Char('0'));
}

QImage decodeFrame(int entry) {
    QImage image(frameResource(entry), "JPEG");
    if (image.isNull()) {
        return image;
    }
    // The format the screen takes without conversion.
    return image.convertToFormat(QImage::Format_RGB32);
}

namespace {

// Runs job(0) .. job(count - 1) spread over `threads` threads, this one included.
template <class Job>
void parallelFor(int count, unsigned threads, const Job& job) {
    if (threads == 0) {
        threads = std::max(1U, std::thread::hardware_concurrency());
    }
    threads = std::min(threads, static_cast<unsigned>(std::max(count, 1)));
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

std::vector<QImage> decodeFrames(unsigned threads) {
    std::vector<QImage> images(kFrameCount);
    parallelFor(kFrameCount, threads, [&](int entry) { images[static_cast<std::size_t>(entry)] = decodeFrame(entry); });
    return images;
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
