#include "runtime/frames.h"

#include <algorithm>
#include <atomic>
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

std::vector<QImage> decodeFrames(unsigned threads) {
    if (threads == 0) {
        threads = std::max(1U, std::thread::hardware_concurrency());
    }
    threads = std::min<unsigned>(threads, kFrameCount);

    std::vector<QImage> images(kFrameCount);
    std::atomic<int> next{0};
    auto work = [&] {
        for (int entry = next++; entry < kFrameCount; entry = next++) {
            images[static_cast<std::size_t>(entry)] = decodeFrame(entry);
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
    return images;
}

}  // namespace quorindel
