// Long random input streams, checked pass by pass against a small reference
// of the playback rules that shares no code with the viewer.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scripted_runtime.h"

namespace quorindel::testing {
namespace {

// The sanitizers make every call far slower; a tenth of the volume still
// covers every path many times over.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 10;
#else
// Divides the pass count of the first test and the trial count of the second; under
// AddressSanitizer 200000 passes per seed become 20000.
constexpr int kScale = 1;
#endif

// Each seed gives one full run in the first test; the second test draws its choices from ~seed and
// seeds each trial's input with seed + trial.
constexpr std::uint64_t kSeeds[] = {0x5eed0001, 0x5eed0002, 0x5eed0003, 0x5eed0004,
                                    0x5eed0005, 0x5eed0006, 0x5eed0007, 0x5eed0008};

// Own helpers over a fixed engine, so a seed replays the same stream whatever
// the standard library's distributions do.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    // Plain modulo of the engine output, so bound must be above zero and the result lies in 0 to
    // bound - 1.
    std::uint64_t below(std::uint64_t bound) { return engine_() % bound; }
    // True for percent of the 100 values 0 to 99: chance(0) never holds and chance(100) always
    // does.
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
    // Both ends are included: integer(-128, 126) draws below(255) and adds -128.
    int integer(int low, int high) {
        return low + static_cast<int>(below(static_cast<std::uint64_t>(high - low + 1)));
    }
    float real(double low, double high) {
        // The top 53 bits scaled by 2^-53 give a double in [0, 1); the final conversion to float
        // can still round the result onto high.
        const double unit = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
        return static_cast<float>(low + (high - low) * unit);
    }

private:
    std::mt19937_64 engine_;
};

// Input of every kind except what ends the program.
class EventSource {
public:
    explicit EventSource(Random& random) : random_(random) {}

    // Input for one processing call: none at most calls, sometimes several.
    std::vector<InputEvent> batch() {
        std::vector<InputEvent> events;
        // 60 of 100 calls deliver nothing. The rest deliver one event and then, while there are
        // fewer than six, add another on each 50 percent roll, so a batch holds one to six events.
        if (random_.chance(60)) {
            return events;
        }
        do {
            events.push_back(next());
        } while (events.size() < 6 && random_.chance(50));
        return events;
    }

    InputEvent next() {
        // 45 of 100 rolls give a key, 12 a click and 43 a pointer move; no double click, close
        // request or Esc is ever produced, since keyCode avoids 27.
        const auto roll = random_.below(100);
        if (roll < 45) {
            return KeyPress{keyCode()};
        }
        if (roll < 57) {
            return Click{};
        }
        const float x = coordinate(14.88, kScaleWidth);
        // Repeating the last Y reaches the equal case of the scrub direction.
        const float y = random_.chance(10) ? lastY_ : coordinate(28.5, kScaleHeight);
        lastY_ = y;
        // The two leading short fields come from anyShort; the reference ignores them.
        return MouseMove{anyShort(), anyShort(), x, y};
    }

private:
    // Split of 100 rolls: 45 command characters, 20 low codes other than 27, 15 command-like codes
    // with a nonzero high byte, 10 codes from 128 up and 10 negative codes.
    std::int16_t keyCode() {
        static constexpr std::array<int, 7> kCommands{'-', '+', ',', '/', '*', '.', ' '};
        const auto roll = random_.below(100);
        if (roll < 45) {
            return static_cast<std::int16_t>(kCommands[random_.below(kCommands.size())]);
        }
        if (roll < 65) {
            const int c = random_.integer(0, 126);
            // c is 0 to 126; shifting 27 and above by one gives 0 to 26 and 28 to 127.
            return static_cast<std::int16_t>(c >= 27 ? c + 1 : c);  // anything but Esc
        }
        if (roll < 80) {
            // A command, Space or Esc with other high bits: must match none of them.
            const int base = random_.chance(20) ? 27 : kCommands[random_.below(kCommands.size())];
            int high = random_.integer(-128, 126);
            // high spans -128 to -1 and 1 to 127, never 0, so the result always differs from the
            // plain code. The extremes still fit int16: 127 * 256 + '/' is 32559 and -128 * 256 +
            // 27 is -32741.
            high += high >= 0 ? 1 : 0;
            return static_cast<std::int16_t>(base + 256 * high);
        }
        if (roll < 90) {
            return static_cast<std::int16_t>(random_.integer(128, 32767));
        }
        return static_cast<std::int16_t>(random_.integer(-32768, -1));
    }

    std::int16_t anyShort() {
        // Mostly 0 to 7, with one draw in five taking any int16 value.
        return static_cast<std::int16_t>(random_.chance(80) ? random_.integer(0, 7) : random_.integer(-32768, 32767));
    }

    // Inside the picture, on its edges, below zero, or far past it.
    float coordinate(double inside, float edge) {
        // Split of 100 rolls: 55 inside [0, inside), 15 on one of six edge values, 15 below zero
        // and 15 from edge up to 1e5.
        const auto roll = random_.below(100);
        if (roll < 55) {
            return random_.real(0.0, inside);
        }
        if (roll < 70) {
            // Includes negative zero and the float neighbours of edge toward zero and toward 1e9,
            // so values fall on both sides of a comparison at the edge.
            const std::array<float, 6> edges{0.0F, -0.0F, static_cast<float>(inside), edge,
                                             std::nextafter(edge, 0.0F), std::nextafter(edge, 1e9F)};
            return edges[random_.below(edges.size())];
        }
        if (roll < 85) {
            // One draw in five stays within 1e-3 of zero, and gives negative zero when the unit
            // draw is 0.
            return random_.chance(20) ? -random_.real(0.0, 1e-3) : random_.real(-2000.0, 0.0);
        }
        return random_.real(edge, 1e5);
    }

    Random& random_;
    float lastY_ = 0.0F;
};

using Value = std::optional<int>;

// Unset fields read as 0 here, while the optional fields themselves keep unset apart from 0 for
// comparison with the viewer.
int read(const Value& v) { return v.value_or(0); }

// The playback rules as a plain table over (command, run state). Unset fields
// are tracked too, since a click copies "unset" as it is.
struct Reference {
    // Named as the viewer's fields of the same names, which difference compares one by one.
    Value n, l, m, mm, nm, n1, m1, mm1, vv, v1, v2, v3;
    // Either an int32 or a float; variant equality in compare makes int 40000 and float 40000
    // different.
    std::optional<PauseCount> k;
    std::optional<float> yyy;

    // Double clicks and close requests fall through and change nothing; apply never passes the
    // ending event here.
    void handle(const InputEvent& event) {
        if (const auto* press = std::get_if<KeyPress>(&event)) {
            key(press->code);
        } else if (std::holds_alternative<Click>(event)) {
            click();
        } else if (const auto* move = std::get_if<MouseMove>(&event)) {
            pointer(move->x, move->y);
        }
    }

    void key(int code) {
        // Codes are compared whole, so a command character with a nonzero high byte matches no
        // case.
        switch (code) {
            case '-': n = -1; break;
            case '+': case ',': n = 3; break;
            case '/': n = -2; break;
            case '*': case '.': n = 2; break;
            case ' ': {
                static constexpr int kRows[3][3] = {{47, 48, 0}, {23, 24, 0}, {17, 18, 27}};
                // An unset vv reads as 0, so the first Space gives vv 1 and the row 23, 24, 0;
                // three Spaces return to vv 0.
                vv = (read(vv) + 1) % 3;
                v1 = kRows[*vv][0];
                v2 = kRows[*vv][1];
                v3 = kRows[*vv][2];
                break;
            }
            default: break;
        }
    }

    void click() {
        // Toggles nm between 0 and 1. Going from 0 to 1 saves n, mm and m, unset included, and
        // going from 1 back to 0 restores them. A click while they are unset therefore saves
        // unset, and the second click brings it back.
        if (read(nm) == 0) {
            n1 = n;
            mm1 = mm;
            m1 = m;
        }
        nm = (read(nm) + 1) % 2;
        if (read(nm) == 0) {
            n = n1;
            mm = mm1;
            m = m1;
        }
    }

    void pointer(float x, float y) {
        if (read(nm) == 0) {
            // With nm 0 the pause becomes x * 60 * y, computed in double and rounded to float;
            // negative x and y together give a positive pause.
            k = PauseCount{static_cast<float>(static_cast<double>(x) * 60.0 * static_cast<double>(y))};
        } else {
            // With nm 1 this is a scrub: the pause is a fixed int 40000, and n becomes 2 or -2 by
            // whether y is at least the previous y. An unset previous y counts as 0, and an equal
            // y steps forwards.
            k = PauseCount{std::int32_t{40000}};
            n = y >= yyy.value_or(0.0F) ? 2 : -2;
            yyy = y;
        }
    }

    // Sets only the start fields; v3, vv, nm, yyy and the saved copies keep what input during
    // loading left.
    void start() {
        n = 1;
        k = PauseCount{std::int32_t{1000000}};
        v1 = 47;
        v2 = 48;
    }

    // One pass's move; true when it wrote the position.
    bool pass() {
        // backwards and plain are read before the switch writes m and mm, so they reflect the
        // state left by the previous pass and input.
        const int command = read(n);
        const bool backwards = read(m) == 1;
        const bool plain = read(m) == 0 && read(mm) == 0;
        int move = 0;
        switch (command) {
            // -1 jumps two back and then keeps running backwards through m 1. 3 jumps two forwards
            // and then runs forwards with mm 1, and while mm stays 1 a single step moves nothing.
            case -1: move = -2; n = 1; m = 1; mm = 0; break;
            case 3: move = 2; n = 1; m = 0; mm = 1; break;
            // Single steps move only when neither m nor mm is 1, and then stop the run.
            case -2: move = plain ? -1 : 0; n = 0; m = 0; mm = 0; break;
            case 2: move = plain ? 1 : 0; n = 0; m = 0; mm = 0; break;
            default:
                // No pending command: m 1 runs backwards, n 1 forwards, anything else stops.
                if (backwards) {
                    move = -1;
                } else if (command == 1) {
                    move = 1;
                } else {
                    return false;  // stopped: the position is left as it is
                }
        }
        const int length = read(v2);
        // Wraps by the clip length v2, not the table: l 0 with move -2 and v2 48 gives (-2 % 48 +
        // 48) % 48 = 46.
        l = ((read(l) + move) % length + length) % length;
        return true;
    }

    // Offsets the position by v3 and wraps by the table size, so a position near the clip's end
    // can run past the table end and wrap.
    int entry() const { return (read(l) + read(v3)) % kFrameCount; }

    std::int64_t pauseLength() const {
        // An unset k counts as int 0, one iteration.
        const PauseCount count = k.value_or(PauseCount{std::int32_t{0}});
        if (const auto* whole = std::get_if<std::int32_t>(&count)) {
            // A count c pauses c + 1 iterations, so the start value 1000000 gives 1000001; below
            // zero gives none.
            return *whole < 0 ? 0 : std::int64_t{*whole} + 1;
        }
        const float value = std::get<float>(count);
        // Negative zero is not below 0.0F, so it pauses one iteration; 2.7 floors to 2 and pauses
        // 3.
        return value < 0.0F ? 0 : static_cast<std::int64_t>(std::floor(value)) + 1;
    }
};

std::string hex(std::uint64_t seed) {
    std::ostringstream out;
    out << "0x" << std::hex << seed;
    return out.str();
}

std::string describe(const InputEvent& event) {
    std::ostringstream out;
    if (const auto* press = std::get_if<KeyPress>(&event)) {
        out << "key " << press->code;
    } else if (std::holds_alternative<Click>(event)) {
        out << "click";
    } else if (std::holds_alternative<DoubleClick>(event)) {
        out << "double click";
    } else if (const auto* move = std::get_if<MouseMove>(&event)) {
        out << "move(" << move->button << "," << move->shift << "," << move->x << "," << move->y << ")";
    } else {
        out << "close request";
    }
    return out.str();
}

std::string describe(const PauseCount& count) {
    std::ostringstream out;
    if (const auto* whole = std::get_if<std::int32_t>(&count)) {
        out << "int " << *whole;
    } else {
        // Nine significant digits are enough to tell any two floats apart.
        out.precision(9);
        out << "float " << std::get<float>(count);
    }
    return out.str();
}
std::string describe(int value) { return std::to_string(value); }
std::string describe(float value) {
    std::ostringstream out;
    out.precision(9);
    out << value;
    return out.str();
}

// Keeps only the first mismatch: once report is set, later fields are skipped. Matching means both
// are unset, or both are set and equal.
template <class T, class U>
void compare(std::string& report, const char* name, const Field<T>& field, const std::optional<U>& expected) {
    if (!report.empty()) {
        return;
    }
    if (field.isSet() == expected.has_value() && (!expected || field.get() == *expected)) {
        return;
    }
    report = std::string(name) + " is " + (field.isSet() ? describe(field.get()) : "unset") + ", expected " +
             (expected ? describe(*expected) : "unset");
}

// The first field in which viewer and reference differ, empty when none.
std::string difference(const Quorindel& v, const Reference& r) {
    std::string report;
    compare(report, "n", v.n, r.n);
    compare(report, "l", v.l, r.l);
    compare(report, "m", v.m, r.m);
    compare(report, "mm", v.mm, r.mm);
    compare(report, "nm", v.nm, r.nm);
    compare(report, "n1", v.n1, r.n1);
    compare(report, "m1", v.m1, r.m1);
    compare(report, "mm1", v.mm1, r.mm1);
    compare(report, "vv", v.vv, r.vv);
    compare(report, "v1", v.v1, r.v1);
    compare(report, "v2", v.v2, r.v2);
    compare(report, "v3", v.v3, r.v3);
    compare(report, "k", v.k, r.k);
    compare(report, "yyy", v.yyy, r.yyy);
    return report;
}

// True for the three rows the Space key cycles through.
bool isClipRow(int v1, int v2, int v3) {
    return (v1 == 47 && v2 == 48 && v3 == 0) || (v1 == 23 && v2 == 24 && v3 == 0) || (v1 == 17 && v2 == 18 && v3 == 27);
}

// Feeds random input to a rig at its processing calls and, at every one of
// them, holds the viewer against the reference stepped in lockstep. The
// first disagreement is reported and ends the run.
class Lockstep {
public:
    // random_ is declared before source_, so it is built first and source_ can hold a reference to
    // it. The callback captures this, so the Lockstep must stay in place while the rig runs.
    Lockstep(std::uint64_t seed, Rig& rig) : random_(seed), source_(random_), rig_(rig) {
        rig_.runtime.onProcessing = [this](int call) { onCall(call); };
    }

    // Makes `call` deliver some input, then `last` (which ends the program),
    // then more input that must never be handled.
    void endAt(int call, InputEvent last) {
        // Later calls get a Space, a click and '-', which would change fields if handled;
        // checkFinal then shows that none of them was.
        endCall_ = call;
        ending_ = last;
        for (int later = call + 1; later <= call + 3; ++later) {
            rig_.runtime.at(later, {key(' '), kClick, key('-')});
        }
    }

    // After the run: the state matches what the delivered input left.
    void checkFinal() {
        try {
            // check throws ScriptDone after reporting, which is swallowed here.
            check(difference(rig_.viewer, reference_));
        } catch (const ScriptDone&) {
            // Already reported.
        }
    }

    bool failed() const { return failed_; }
    // Count of events the reference handled, summed over the run.
    std::int64_t events = 0;
    // Frames shown and pauses taken when the ending call delivers its input; the test requires
    // nothing to be added after it.
    std::size_t shownAtEnd = 0;
    std::size_t pausesAtEnd = 0;

private:
    void onCall(int call) {
        call_ = call;
        const auto& runtime = rig_.runtime;
        // The runtime logs the Process entry before calling back, so it must be the newest logged
        // call.
        check(runtime.calls.back() == Call{Call::Process, call} ? "" : "processing out of order");
        // Loading call c comes after Take 1, Show 0 and c pairs of Take and Process, so the log
        // holds 2 + 2c entries; call 1 gives 4.
        if (call < pauseEndCall(1)) {
            check(runtime.calls.size() == static_cast<std::size_t>(2 + 2 * call) && runtime.shown == std::vector<int>{0} &&
                          rig_.pause.counts.empty()
                      ? ""
                      : "start-up did more than store frames and process events");
        } else if ((call - pauseEndCall(1)) % 2 == 0) {
            afterPause((call - pauseEndCall(1)) / 2 + 1);
        } else {
            check(runtime.calls.size() == callsSeen_ + 1 ? "" : "something ran between the two processing calls");
        }
        callsSeen_ = runtime.calls.size();
        // Compares before this call's input is delivered, so it checks the pass and all earlier
        // input.
        check(difference(rig_.viewer, reference_));
        // Scheduled inside the runtime's callback, which precedes its script lookup, so the viewer
        // handles this batch in the same call.
        deliver(call);
    }

    // The pass has moved, shown its frame and paused; its events are next.
    void afterPause(int pass) {
        pass_ = pass;
        if (pass == 1) {
            // The viewer sets its start state after all loading input and before the first pass.
            reference_.start();
        }
        const bool moved = reference_.pass();
        const auto& runtime = rig_.runtime;
        const Quorindel& v = rig_.viewer;

        // shown holds frame 0 from loading plus one entry per pass.
        check(runtime.shown.size() == static_cast<std::size_t>(pass) + 1 ? "" : "not exactly one frame shown in the pass");
        // Since the previous processing call, only a Show and this Process may be logged.
        check(runtime.calls.size() == callsSeen_ + 2 ? "" : "the pass did more than show a frame and pause");
        const int entry = runtime.shown.back();
        check(entry >= 0 && entry < kFrameCount ? "" : "entry shown outside the frame table");
        if (entry != reference_.entry()) {
            check("showed entry " + std::to_string(entry) + ", expected " + std::to_string(reference_.entry()));
        }
        check(rig_.pause.counts.size() == static_cast<std::size_t>(pass) ? "" : "not exactly one pause in the pass");
        if (rig_.pause.counts.back() != reference_.pauseLength()) {
            check("paused " + std::to_string(rig_.pause.counts.back()) + " iterations, expected " +
                  std::to_string(reference_.pauseLength()));
        }

        // The same rules stated directly on the viewer.
        check(v.m == 1 && v.mm == 1 ? "m and mm both 1" : "");
        check(v.n == 0 || v.n == 1 ? "" : "a command left pending after the pass");
        check(v.v1 == v.v2 - 1 ? "" : "v1 is not v2 - 1");
        // Until a Space arrives after start, v1 and v2 are the start values 47 and 48, while v3
        // may still be 27 from two Spaces during loading.
        const bool startMix = !spaceSinceStart_ && v.v1 == 47 && v.v2 == 48 && (v.v3 == 0 || v.v3 == 27);
        check(isClipRow(v.v1, v.v2, v.v3) || startMix ? "" : "clip fields match no clip");
        // A stopped pass leaves l alone, so after a Space shortens the clip l may lie past v2
        // until the next move.
        if (moved) {
            check(v.l >= 0 && v.l < v.v2 ? "" : "position outside the clip after moving");
        }
    }

    void deliver(int call) {
        std::vector<InputEvent> batch;
        if (call == endCall_) {
            // Up to three events come before the ending; only these reach the reference.
            for (int i = random_.integer(0, 3); i > 0; --i) {
                batch.push_back(source_.next());
            }
            const std::size_t handled = batch.size();
            batch.push_back(ending_);
            batch.push_back(key(' '));  // always changes the clip, so handling it would show
            for (int i = random_.integer(0, 3); i > 0; --i) {
                batch.push_back(source_.next());
            }
            apply(call, batch, handled);
            // Taken before the viewer handles the batch, so any later frame or pause breaks the
            // equality in the test.
            shownAtEnd = rig_.runtime.shown.size();
            pausesAtEnd = rig_.pause.counts.size();
        } else {
            batch = source_.batch();
            apply(call, batch, batch.size());
        }
        if (!batch.empty()) {
            rig_.runtime.at(call, batch);
        }
    }

    // The reference handles the first `handled` events of the call's input.
    void apply(int call, const std::vector<InputEvent>& batch, std::size_t handled) {
        for (std::size_t i = 0; i < handled; ++i) {
            reference_.handle(batch[i]);
            const auto* press = std::get_if<KeyPress>(&batch[i]);
            // Spaces during loading do not count, since start then overwrites v1 and v2.
            spaceSinceStart_ = spaceSinceStart_ || (press != nullptr && press->code == ' ' && call >= pauseEndCall(1));
        }
        events += static_cast<std::int64_t>(handled);
        if (!batch.empty()) {
            // Keeps the latest twelve non-empty batches for the failure report.
            recent_.emplace_back(call, batch);
            if (recent_.size() > 12) {
                recent_.pop_front();
            }
        }
    }

    void check(const std::string& problem) {
        // Only the first problem is reported; later checks return at once.
        if (problem.empty() || failed_) {
            return;
        }
        failed_ = true;
        std::ostringstream out;
        out << "at processing call " << call_ << " (pass " << pass_ << "): " << problem << "\nlatest input:";
        for (const auto& [call, batch] : recent_) {
            out << "\n  call " << call << ":";
            for (const auto& event : batch) {
                out << " " << describe(event);
            }
        }
        ADD_FAILURE() << out.str();
        // Thrown through the viewer; ScriptedRuntime::run catches it and returns no ending, which
        // stops the run.
        throw ScriptDone{};
    }

    Random random_;
    EventSource source_;
    Rig& rig_;
    Reference reference_;
    std::deque<std::pair<int, std::vector<InputEvent>>> recent_;
    std::size_t callsSeen_ = 0;
    int call_ = 0;
    int pass_ = 0;
    bool spaceSinceStart_ = false;
    bool failed_ = false;
    int endCall_ = 0;
    // Replaced by endAt; with endCall_ 0 no call ends the program, since processing calls are
    // counted from 1.
    InputEvent ending_ = kEsc;
};

TEST(RandomInput, EveryPassAgreesWithTheReferenceUnderLongRandomStreams) {
    const int passes = 200000 / kScale;
    std::int64_t events = 0;
    std::int64_t passesRun = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::uint64_t seed : kSeeds) {
        SCOPED_TRACE("seed " + hex(seed));
        Rig rig;
        Lockstep lockstep(seed, rig);
        const auto end = rig.runPasses(passes);
        ASSERT_FALSE(lockstep.failed());
        // The streamed message reads end only when the assertion fails, that is when end has a
        // value.
        ASSERT_FALSE(end.has_value()) << "the program ended: status " << end->status << " " << end->report;
        // The run must stop exactly at the second processing call of the last pass.
        ASSERT_EQ(rig.runtime.processingCalls, passEndCall(passes));
        lockstep.checkFinal();
        ASSERT_FALSE(lockstep.failed());
        events += lockstep.events;
        passesRun += passes;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ random   ] " << std::size(kSeeds) << " seeds, " << passesRun << " passes, " << events
              << " events handled, " << ms << " ms\n";
}

TEST(RandomInput, EscDoubleClickOrCloseEndsTheProgramAtOnce) {
    const InputEvent endings[] = {kEsc, kDoubleClick, CloseRequest{}};
    const int trials = 3000 / kScale;
    for (const std::uint64_t seed : kSeeds) {
        Random pick(~seed);
        // 3000 trials split over the eight seeds gives 375 per seed, or 37 under AddressSanitizer.
        for (int trial = 0; trial < trials / static_cast<int>(std::size(kSeeds)); ++trial) {
            SCOPED_TRACE("seed " + hex(seed) + " trial " + std::to_string(trial));
            const InputEvent ending = endings[pick.below(std::size(endings))];
            // One trial in four ends during loading; the rest end at a processing call up to the
            // end of a pass from 1 to 300.
            const int call = pick.chance(25) ? pick.integer(1, pauseEndCall(1) - 1)
                                             : pick.integer(pauseEndCall(1), passEndCall(pick.integer(1, 300)));
            SCOPED_TRACE(describe(ending) + " at processing call " + std::to_string(call));

            Rig rig;
            Lockstep lockstep(seed + static_cast<std::uint64_t>(trial), rig);
            lockstep.endAt(call, ending);
            // Bounds the run: if the ending is ignored, the runtime throws ScriptDone after call +
            // 3 and run returns no ending.
            rig.runtime.endAfter(call + 3);
            const auto end = rig.runtime.run(rig.viewer);
            ASSERT_FALSE(lockstep.failed());
            ASSERT_TRUE(end.has_value()) << "the program did not end";
            EXPECT_EQ(end->status, 0);
            EXPECT_EQ(end->report, "");
            // No processing call follows the one that delivered the ending.
            EXPECT_EQ(rig.runtime.processingCalls, call);
            EXPECT_TRUE(rig.runtime.windowClosed);
            EXPECT_EQ(rig.runtime.shown.size(), lockstep.shownAtEnd) << "a frame was shown after the end";
            EXPECT_EQ(rig.pause.counts.size(), lockstep.pausesAtEnd);
            const auto& calls = rig.runtime.calls;
            ASSERT_GE(calls.size(), 2U);
            EXPECT_EQ(calls.back(), (Call{Call::Close, 0}));
            // The window closes straight after the ending call, with no show or pause between.
            EXPECT_EQ(calls[calls.size() - 2], (Call{Call::Process, call}));
            lockstep.checkFinal();  // nothing after the ending was handled
            ASSERT_FALSE(lockstep.failed());
            ASSERT_FALSE(HasFailure());
        }
    }
}

}  // namespace
}  // namespace quorindel::testing
