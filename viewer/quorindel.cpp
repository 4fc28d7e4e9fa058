#include "viewer/quorindel.h"

#include <cmath>

namespace quorindel {
namespace {

// Every dividend here is a small non-negative sum and every modulus a clip
// length, so the result always fits the 16-bit field it goes into.
std::int16_t mod(int value, int modulus) { return static_cast<std::int16_t>(value % modulus); }

// Key texts are single ASCII characters, so a code matches one exactly when it
// is that character's code; anything outside ASCII matches none.
bool isText(std::int16_t code, char text) { return code == static_cast<unsigned char>(text); }

}  // namespace

void Quorindel::OnActivate() {
    frames[0] = runtime_.holderPicture(1);
    if (!runtime_.setPicture(frames[0])) {
        raiseRuntimeError("cannot show the first frame");
    }
    for (int i = 1; i < kFrameCount; ++i) {
        frames[static_cast<std::size_t>(i)] = runtime_.holderPicture(i + 1);
        runtime_.processEvents();
    }
    n = 1;
    k = PauseCount{std::int32_t{1000000}};
    v1 = 47;
    v2 = 48;
    for (;;) {
        Pass();
    }
}

void Quorindel::Pass() {
    if (n == -1) {
        l = mod(l + v1, v2);
        mm = 0;
        m = 1;
        n = 1;
    }
    if (n == 3) {
        l = mod(l + 1, v2);
        m = 0;
        mm = 1;
        n = 1;
    }
    if (n == -2) {
        l = mod(l + v1 + m + mm, v2);
        mm = 0;
        m = 0;
        n = 0;
    }
    if (n == 2) {
        l = mod(l + 1 - m - mm, v2);
        mm = 0;
        m = 0;
        n = 0;
    }
    if (n != 0 && m == 0) {
        l = mod(l + n, v2);
    }
    if (m == 1) {
        l = mod(l + v1, v2);
    }
    ShowFrame();
    FrameDelay();
    runtime_.processEvents();
}

void Quorindel::ShowFrame() {
    // A clip changed while stopped, or at start-up, can leave the position past
    // the end of the table; wrap there rather than read outside it.
    const std::int32_t index = std::int32_t{l} + std::int32_t{v3};
    const auto entry = static_cast<std::size_t>(index % kFrameCount);
    if (!runtime_.setPicture(frames[entry])) {
        raiseRuntimeError("cannot show frame " + std::to_string(entry));
    }
}

void Quorindel::FrameDelay() {
    pause_.count(pauseIterations(k.get()));
    runtime_.processEvents();
}

void Quorindel::OnKeyPress(std::int16_t keyAscii) {
    if (keyAscii == 27) {
        Quit();
    }
    if (isText(keyAscii, '-')) {
        n = -1;
    }
    if (isText(keyAscii, '+') || isText(keyAscii, ',')) {
        n = 3;
    }
    if (isText(keyAscii, '/')) {
        n = -2;
    }
    if (isText(keyAscii, '*') || isText(keyAscii, '.')) {
        n = 2;
    }
    if (isText(keyAscii, ' ')) {
        NextClip();
    }
}

void Quorindel::NextClip() {
    vv = static_cast<std::int16_t>((1 + vv) % 3);
    for (std::size_t row = 0; row < kClips.size(); ++row) {
        if (vv == static_cast<int>(row)) {
            v1 = kClips[row].v1;
            v2 = kClips[row].v2;
            v3 = kClips[row].v3;
        }
    }
}

void Quorindel::OnClick() {
    if (nm == 0) {
        n1.copyFrom(n);
        mm1.copyFrom(mm);
        m1.copyFrom(m);
    }
    nm = static_cast<std::int16_t>((nm + 1) % 2);
    if (nm == 0) {
        n.copyFrom(n1);
        mm.copyFrom(mm1);
        m.copyFrom(m1);
    }
}

void Quorindel::OnDoubleClick() { Quit(); }

void Quorindel::OnMouseMove(std::int16_t /*button*/, std::int16_t /*shift*/, float x, float y) {
    if (nm == 0) {
        // X x 60 x Y has at most 52 significant bits, so double holds it
        // exactly and only the one conversion to float rounds.
        const auto speed = static_cast<float>(static_cast<double>(x) * 60.0 * static_cast<double>(y));
        if (!std::isfinite(speed)) {
            raiseRuntimeError("floating-point overflow in the pause count");
        }
        k = PauseCount{speed};
    }
    if (nm != 0) {
        k = PauseCount{std::int32_t{40000}};
        n = static_cast<std::int16_t>(y >= yyy ? 2 : -2);
        yyy = y;
    }
}

void Quorindel::Quit() {
    if (!runtime_.closeWindow()) {
        raiseRuntimeError("cannot close the window");
    }
    endProgram();
}

}  // namespace quorindel
