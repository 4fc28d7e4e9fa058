#pragma once
// Tells which of the 48 frames a picture on the screen is, by comparing a grid
// of sample points with the frame JPEGs the program was built with.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QImage;

namespace quorindel::e2e {

inline constexpr int kFrames = 48;
inline constexpr int kFrameWidth = 670;
inline constexpr int kFrameHeight = 729;

// Entry arithmetic on the ring of 48 frames.
int wrapEntry(int entry);
// The shortest signed step from one entry to another, in -24..23.
int entryStep(int from, int to);

// Frame `entry` decoded from its JPEG in `folder`, as 32-bit RGB; null when it
// cannot be decoded.
QImage loadFrame(const std::string& folder, int entry);

struct FrameMatch {
    int entry = -1;
    int distance = 0;  // sample points where the screen differs from the frame
    int runnerUp = 0;  // the same for the second nearest frame
};

class FrameMatcher {
public:
    // Decodes frame-00.jpg ... frame-47.jpg from `folder`.
    explicit FrameMatcher(const std::string& folder);

    // Empty when every frame was decoded at the expected size.
    const std::string& error() const { return error_; }

    // The sample points, in frame pixels.
    const std::vector<std::array<int, 2>>& points() const { return points_; }

    // The nearest frame to the given samples (0xRRGGBB, one per point), when it
    // is near enough to be the one on show and clearly nearer than any other.
    std::optional<FrameMatch> identify(const std::vector<std::uint32_t>& samples) const;

    // Where a frame lies in `picture` (its top-left pixel), found by the
    // points that are the same in every frame; nothing when none lies there.
    std::optional<std::array<int, 2>> locate(const QImage& picture) const;
    // The frame on show at `origin` in `picture`, as identify() tells it.
    std::optional<FrameMatch> identifyAt(const QImage& picture, std::array<int, 2> origin) const;

    // Nearest frames to the samples, best first, for failure messages.
    std::string describe(const std::vector<std::uint32_t>& samples) const;

    // The fewest sample points on which two different frames differ.
    int separation() const { return separation_; }

private:
    std::vector<int> distances(const std::vector<std::uint32_t>& samples) const;

    std::string error_;
    std::vector<std::array<int, 2>> points_;
    std::vector<std::vector<std::uint32_t>> frames_;  // samples of each frame
    std::vector<std::size_t> steady_;  // points alike in every frame, and not black
    int separation_ = 0;
};

// The frames of this build, decoded once for the whole run.
const FrameMatcher& builtFrames();

}  // namespace quorindel::e2e
