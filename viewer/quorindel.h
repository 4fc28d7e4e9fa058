#pragma once
// The viewer window's logic: frame table, playback state, start-up, playback
// loop, pause and the handlers of the picture area.

#include <array>
#include <cstdint>
#include <optional>

#include "viewer/pause.h"
#include "viewer/platform.h"

namespace quorindel {

inline constexpr char kCaption[] =
    "Quorindel         Use: SpaceBar + - / * mouse , .      ESC to Quit";
inline constexpr int kFrameCount = 48;

// The window as the desktop shows it, in pixels.
inline constexpr int kClientWidth = 673;
inline constexpr int kClientHeight = 731;
// The picture area is taller than the client area: its lower rows are never seen.
inline constexpr int kPictureWidth = 673;
inline constexpr int kPictureHeight = 768;
inline constexpr int kPictureBorder = 2;
inline constexpr int kInteriorWidth = kPictureWidth - 2 * kPictureBorder;
inline constexpr int kInteriorHeight = kPictureHeight - 2 * kPictureBorder;
// Pointer positions arrive in this scale across the interior.
inline constexpr float kScaleWidth = 14.8828058F;
inline constexpr float kScaleHeight = 29.84375F;

// A playback field: unset until first written, reading as 0 while unset.
// Copying an unset field leaves the target unset too.
template <class T>
class Field {
public:
    T get() const { return value_.value_or(T{}); }
    operator T() const { return get(); }  // NOLINT(google-explicit-constructor)
    bool isSet() const { return value_.has_value(); }

    Field& operator=(T value) {
        value_ = value;
        return *this;
    }
    void copyFrom(const Field& other) { value_ = other.value_; }

private:
    std::optional<T> value_;
};

struct Clip {
    std::int16_t v1;  // backward step, v2 - 1
    std::int16_t v2;  // frames in the clip
    std::int16_t v3;  // first frame-table entry
};
inline constexpr std::array<Clip, 3> kClips{{{47, 48, 0}, {23, 24, 0}, {17, 18, 27}}};

class Quorindel final : public Handlers {
public:
    Quorindel(Runtime& runtime, PauseCounter& pause) : runtime_(runtime), pause_(pause) {}

    // Fills the frame table, writes the start state and plays for ever.
    [[noreturn]] void OnActivate();
    // One pass of the playback loop.
    void Pass();
    void FrameDelay();

    void OnKeyPress(std::int16_t keyAscii) override;
    void OnClick() override;
    void OnDoubleClick() override;
    void OnMouseMove(std::int16_t button, std::int16_t shift, float x, float y) override;
    [[noreturn]] void Quit() override;

    std::array<const Picture*, kFrameCount> frames{};

    // Playback state.
    Field<std::int16_t> n;    // pending command, else the step per pass (1 running, 0 stopped)
    Field<std::int16_t> l;    // position within the clip
    Field<std::int16_t> m;    // 1 while running backwards
    Field<std::int16_t> mm;   // 1 while running forwards after a forward command
    Field<std::int16_t> nm;   // 1 in scrub mode
    Field<std::int16_t> n1;   // n, m and mm saved when scrub mode is switched on
    Field<std::int16_t> m1;
    Field<std::int16_t> mm1;
    Field<std::int16_t> vv;   // clip number
    Field<std::int16_t> v1;   // the current clip, as in kClips
    Field<std::int16_t> v2;
    Field<std::int16_t> v3;
    Field<PauseCount> k;      // pause count
    Field<float> yyy;         // pointer Y at the last movement in scrub mode

private:
    void ShowFrame();
    void NextClip();

    Runtime& runtime_;
    PauseCounter& pause_;
};

}  // namespace quorindel
