#pragma once
// A runtime without a display: it hands scripted input to the handlers at
// chosen calls of "process pending events" and records what the viewer did.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "runtime/input_queue.h"
#include "viewer/pause.h"
#include "viewer/platform.h"
#include "viewer/quorindel.h"

namespace quorindel::testing {

class FakePicture final : public Picture {
public:
    explicit FakePicture(int number) : entry(number) {}
    int entry;
};

// Thrown when the script has run out, to leave the endless loop.
struct ScriptDone {};

// One thing the viewer asked of the runtime, in order.
struct Call {
    enum Kind { Take, Show, Process, Close } kind;
    int value;  // holder taken, entry shown, or number of the processing call
    bool operator==(const Call&) const = default;
};

// Processing calls are numbered from 1: the 47 of loading, then two per pass.
constexpr int loadingCall(int store) { return store; }                // store 1..47
constexpr int pauseEndCall(int pass) { return 47 + 2 * pass - 1; }    // pass 1..
constexpr int passEndCall(int pass) { return 47 + 2 * pass; }

class ScriptedRuntime final : public Runtime {
public:
    ScriptedRuntime();

    // Input delivered at a processing call, after anything scripted before it.
    ScriptedRuntime& at(int processingCall, std::vector<InputEvent> events);
    // The run ends (ScriptDone) once this processing call has delivered its input.
    ScriptedRuntime& endAfter(int processingCall);
    // The handlers that scripted input goes to.
    void attach(Handlers& handlers) { handlers_ = &handlers; }
    // Runs the viewer from its activation until the script ends or the
    // viewer ends the program. Returns the program's end, if it ended.
    std::optional<ProgramEnd> run(Quorindel& viewer);

    const Picture* holderPicture(int holder) override;
    bool setPicture(const Picture* picture) override;
    void processEvents() override;
    bool closeWindow() override;

    // Entries shown, in order: the first one during loading, then one per pass.
    std::vector<int> shown;
    std::vector<Call> calls;
    int processingCalls = 0;
    bool insideProcessing = false;
    bool failShow = false;   // setPicture reports a failure
    bool failClose = false;  // closeWindow reports a failure
    bool windowClosed = false;

    // Optional hook, called at every processing call before its input.
    std::function<void(int call)> onProcessing;

private:
    std::array<FakePicture, kFrameCount> pictures_;
    std::map<int, std::vector<InputEvent>> script_;
    int endAfter_ = 0;
    InputQueue queue_;
    Handlers* handlers_ = nullptr;
};

// Records the length of every pause instead of waiting.
class RecordingCounter final : public PauseCounter {
public:
    void count(std::int64_t iterations) override { counts.push_back(iterations); }
    std::vector<std::int64_t> counts;
};

// A viewer on a scripted runtime, for tests.
struct Rig {
    ScriptedRuntime runtime;
    RecordingCounter pause;
    Quorindel viewer{runtime, pause};

    Rig() { runtime.attach(viewer); }

    // Runs `passes` passes of the playback loop after loading.
    std::optional<ProgramEnd> runPasses(int passes) {
        runtime.endAfter(passEndCall(passes));
        return runtime.run(viewer);
    }
    // The entry shown by pass p (0: the one shown while loading).
    int shownBy(int pass) const { return runtime.shown.at(static_cast<std::size_t>(pass)); }
    // The entries shown by `count` passes from pass `first` on.
    std::vector<int> shownFrom(int first, int count) const {
        const auto begin = runtime.shown.begin() + first;
        return {begin, begin + count};
    }
};

// A viewer past its start-up, for driving single passes by hand: the frame
// table is full, the clip is clip 0 and the pauses are empty.
struct PassRig : Rig {
    PassRig() {
        for (int i = 0; i < kFrameCount; ++i) {
            viewer.frames[static_cast<std::size_t>(i)] = runtime.holderPicture(i + 1);
        }
        viewer.v1 = 47;
        viewer.v2 = 48;
        viewer.k = PauseCount{-1.0F};
    }
    // Runs one pass and returns the entry it showed.
    int pass() {
        viewer.Pass();
        return runtime.shown.back();
    }
};

inline InputEvent key(char c) { return KeyPress{static_cast<std::int16_t>(static_cast<unsigned char>(c))}; }
inline InputEvent code(int c) { return KeyPress{static_cast<std::int16_t>(c)}; }
inline InputEvent move(float x, float y) { return MouseMove{0, 0, x, y}; }
inline const InputEvent kClick = Click{};
inline const InputEvent kDoubleClick = DoubleClick{};
inline const InputEvent kEsc = KeyPress{27};

}  // namespace quorindel::testing
