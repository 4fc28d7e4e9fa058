/*
 * Samples a 5-pixel grid from each of the 48 reference JPEGs and names the frame a screenshot
 * shows by counting the grid points where the screenshot differs. The constructor fills the
 * points, each frame's samples, the steady points and the separation, in that order. locate() uses
 * only the steady points to find where a frame sits, identifyAt() samples there, and identify()
 * accepts the nearest frame only if it is near and clearly ahead of the runner-up. If loading
 * fails, frames_ stays short, so identify() and describe() refuse every input.
 */
#include "frame_matcher.h"

#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace quorindel::e2e {
namespace {

// Every 5th pixel each way: about 19,600 points. The rendered frames differ
// only where the mechanism moves, a few thousand pixels between neighbours,
// which leaves them well over a hundred differing points apart.
constexpr int kGridStep = 5;
// The grid starts two pixels in: x runs 2, 7, …, 667 (134 columns) and y runs 2, 7, …, 727 (146
// rows), giving 19,564 points.
constexpr int kGridOffset = 2;
// A point differs when its channels differ by more than this in sum: well
// above JPEG noise, well below any real change of colour.
constexpr int kPointTolerance = 24;

// The screen shows the decoded JPEG unchanged, so the frame on show differs
// nowhere. A capture taken while a frame is being drawn mixes two frames and
// differs from both.
constexpr int kOnShowLimit = 10;
// How much nearer than any other frame the match must be.
constexpr int kClearMargin = 40;

// Sums the absolute differences of the three low bytes, so alpha never counts. For example,
// 0x102030 against 0x1A2A3A sums 10+10+10 = 30, which is over 24, so the point differs.
bool pointDiffers(std::uint32_t a, std::uint32_t b) {
    int sum = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        sum += std::abs(static_cast<int>((a >> shift) & 0xFFU) - static_cast<int>((b >> shift) & 0xFFU));
    }
    return sum > kPointTolerance;
}

// Frame indices 0..47 sorted by distance. The sort is stable, so on a tie the lower entry comes
// first. Callers must pass exactly kFrames distances.
std::array<int, kFrames> nearestFirst(const std::vector<int>& distances) {
    std::array<int, kFrames> order{};
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return distances[static_cast<std::size_t>(a)] < distances[static_cast<std::size_t>(b)];
    });
    return order;
}

}  // namespace

// Works for negative input too: -1 gives ((-1 % 48) + 48) % 48 = 47, and 50 gives 2.
int wrapEntry(int entry) { return ((entry % kFrames) + kFrames) % kFrames; }

// From 47 to 1, wrapEntry(-46) = 2, so the step is +2. From 1 to 47 the forward distance is 46,
// which gives -2. A forward distance of exactly 24 comes out as -24.
int entryStep(int from, int to) {
    const int forward = wrapEntry(to - from);
    return forward < kFrames / 2 ? forward : forward - kFrames;
}

// Names are zero-padded to two digits, as in frame-05.jpg. A file that fails to load yields a
// zero-sized image, which the constructor's size check catches.
QImage loadFrame(const std::string& folder, int entry) {
    const QString path =
        QString::fromStdString(folder) + QStringLiteral("/frame-%1.jpg").arg(entry, 2, 10, QLatin1Char('0'));
    return QImage(path, "JPEG").convertToFormat(QImage::Format_RGB32);
}

FrameMatcher::FrameMatcher(const std::string& folder) {
    // Row-major order; sample i of every frame and of every screenshot belongs to points_[i].
    for (int y = kGridOffset; y < kFrameHeight; y += kGridStep) {
        for (int x = kGridOffset; x < kFrameWidth; x += kGridStep) {
            points_.push_back({x, y});
        }
    }
    for (int entry = 0; entry < kFrames; ++entry) {
        const QImage image = loadFrame(folder, entry);
        // Returning here leaves frames_ short, steady_ empty and separation_ at 0.
        if (image.width() != kFrameWidth || image.height() != kFrameHeight) {
            error_ = "cannot decode frame " + std::to_string(entry) + " in " + folder + " as a " +
                     std::to_string(kFrameWidth) + "x" + std::to_string(kFrameHeight) + " JPEG";
            return;
        }
        std::vector<std::uint32_t> samples;
        samples.reserve(points_.size());
        for (const auto& [x, y] : points_) {
            // The mask drops alpha so every sample is 0xRRGGBB, as identify() expects.
            samples.push_back(image.pixel(x, y) & 0xFFFFFFU);
        }
        frames_.push_back(std::move(samples));
    }
    // A point is steady when every frame lies within tolerance of frame 0 at that point.
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const std::uint32_t first = frames_.front()[i];
        const bool alike = std::all_of(frames_.begin(), frames_.end(),
                                       [&](const auto& frame) { return !pointDiffers(frame[i], first); });
        // Black matches the background of any window.
        if (alike && pointDiffers(first, 0)) {
            steady_.push_back(i);
        }
    }
    // The smallest distance over pairs i < j; starting j at i + 1 skips a frame's zero distance to
    // itself and pairs already counted.
    separation_ = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const std::vector<int> apart = distances(frames_[i]);
        for (std::size_t j = i + 1; j < apart.size(); ++j) {
            separation_ = std::min(separation_, apart[j]);
        }
    }
}

std::vector<int> FrameMatcher::distances(const std::vector<std::uint32_t>& samples) const {
    std::vector<int> result;
    result.reserve(frames_.size());
    for (const auto& frame : frames_) {
        int differing = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            differing += pointDiffers(samples[i], frame[i]) ? 1 : 0;
        }
        result.push_back(differing);
    }
    return result;
}

std::optional<FrameMatch> FrameMatcher::identify(const std::vector<std::uint32_t>& samples) const {
    if (samples.size() != points_.size() || frames_.size() != kFrames) {
        return std::nullopt;
    }
    const std::vector<int> apart = distances(samples);
    const std::array<int, kFrames> order = nearestFirst(apart);
    const FrameMatch match{order[0], apart[static_cast<std::size_t>(order[0])],
                           apart[static_cast<std::size_t>(order[1])]};
    // A capture taken mid-draw fails the first test. Distance 3 with a runner-up at 42 is
    // rejected, while 43 passes.
    if (match.distance > kOnShowLimit || match.runnerUp < match.distance + kClearMargin) {
        return std::nullopt;
    }
    return match;
}

std::optional<std::array<int, 2>> FrameMatcher::locate(const QImage& picture) const {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    // Tries every origin where a whole frame fits, row by row; the first origin accepted is
    // returned. The inner break abandons an origin as soon as more than 10 steady points differ.
    for (int top = 0; top + kFrameHeight <= rgb.height(); ++top) {
        for (int left = 0; left + kFrameWidth <= rgb.width(); ++left) {
            int differing = 0;
            for (const std::size_t i : steady_) {
                const auto [x, y] = points_[i];
                if (pointDiffers(rgb.pixel(left + x, top + y) & 0xFFFFFFU, frames_.front()[i]) &&
                    ++differing > kOnShowLimit) {
                    break;
                }
            }
            // Without steady points the count stays 0, and this check keeps that from matching at
            // (0, 0).
            if (differing <= kOnShowLimit && !steady_.empty()) {
                return std::array<int, 2>{left, top};
            }
        }
    }
    return std::nullopt;
}

std::optional<FrameMatch> FrameMatcher::identifyAt(const QImage& picture, std::array<int, 2> origin) const {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    std::vector<std::uint32_t> samples;
    samples.reserve(points_.size());
    for (const auto& [x, y] : points_) {
        // Any point falling outside the picture gives no match rather than a pixel read out of
        // range.
        if (!rgb.valid(origin[0] + x, origin[1] + y)) {
            return std::nullopt;
        }
        samples.push_back(rgb.pixel(origin[0] + x, origin[1] + y) & 0xFFFFFFU);
    }
    return identify(samples);
}

std::string FrameMatcher::describe(const std::vector<std::uint32_t>& samples) const {
    if (samples.size() != points_.size() || frames_.size() != kFrames) {
        return "no picture";
    }
    const std::vector<int> apart = distances(samples);
    const std::array<int, kFrames> order = nearestFirst(apart);
    std::string text = "nearest frames (differing points of " + std::to_string(points_.size()) + "):";
    // Reports the three nearest entries with their distances, best first.
    for (std::size_t i = 0; i < 3; ++i) {
        text += " " + std::to_string(order[i]) + " (" + std::to_string(apart[static_cast<std::size_t>(order[i])]) + ")";
    }
    return text;
}

const FrameMatcher& builtFrames() {
    // A function-local static, so the frames are decoded on the first call only. A load failure
    // stays in error() and is not thrown.
    static const FrameMatcher matcher(QUORINDEL_FRAMES_DIR);
    return matcher;
}

}  // namespace quorindel::e2e
