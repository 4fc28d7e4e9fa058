/*
 * Stands in for the viewer's picture, event and window calls and logs each one to calls in order.
 * There is one fake picture per table entry: holderPicture hands out holder h as entry h - 1, and
 * setPicture records each shown entry. processEvents counts processing calls and calls
 * onProcessing first. It then queues the events scripted with at for that call and delivers them
 * to the attached handlers. run starts the viewer, turns ScriptDone into no ending and returns any
 * ProgramEnd thrown.
 */
#include "tests/support/scripted_runtime.h"

#include <utility>

namespace quorindel::testing {
namespace {

template <std::size_t... I>
std::array<FakePicture, kFrameCount> makePictures(std::index_sequence<I...> /*entries*/) {
    return {FakePicture{static_cast<int>(I)}...};
}

}  // namespace

ScriptedRuntime::ScriptedRuntime() : pictures_(makePictures(std::make_index_sequence<kFrameCount>{})) {}

ScriptedRuntime& ScriptedRuntime::at(int processingCall, std::vector<InputEvent> events) {
    auto& slot = script_[processingCall];
    // Appends, so several at calls for the same processing call all deliver, in order.
    slot.insert(slot.end(), events.begin(), events.end());
    return *this;
}

ScriptedRuntime& ScriptedRuntime::endAfter(int processingCall) {
    endAfter_ = processingCall;
    return *this;
}

std::optional<ProgramEnd> ScriptedRuntime::run(Quorindel& viewer) {
    attach(viewer);
    try {
        viewer.OnActivate();
    } catch (const ScriptDone&) {
        return std::nullopt;
    } catch (const ProgramEnd& end) {
        // A ProgramEnd thrown during delivery skips the reset that follows it in processEvents.
        insideProcessing = false;
        return end;
    }
}

const Picture* ScriptedRuntime::holderPicture(int holder) {
    calls.push_back({Call::Take, holder});
    // at throws for a holder outside 1 to kFrameCount.
    return &pictures_.at(static_cast<std::size_t>(holder - 1));
}

bool ScriptedRuntime::setPicture(const Picture* picture) {
    if (failShow) {
        // A failed show logs nothing.
        return false;
    }
    const int entry = dynamic_cast<const FakePicture&>(*picture).entry;
    calls.push_back({Call::Show, entry});
    shown.push_back(entry);
    return true;
}

void ScriptedRuntime::processEvents() {
    const int call = ++processingCalls;
    calls.push_back({Call::Process, call});
    // The callback runs before the script lookup, so events it schedules for this call are
    // delivered now.
    if (onProcessing) {
        onProcessing(call);
    }
    if (auto it = script_.find(call); it != script_.end()) {
        for (const auto& event : it->second) {
            queue_.push(event);
        }
    }
    insideProcessing = true;
    if (handlers_ != nullptr) {
        queue_.deliver(*handlers_);
    }
    insideProcessing = false;
    // endAfter_ 0 leaves the run unbounded.
    if (endAfter_ != 0 && call >= endAfter_) {
        throw ScriptDone{};
    }
}

bool ScriptedRuntime::closeWindow() {
    calls.push_back({Call::Close, 0});
    // Events still queued behind the ending are dropped.
    queue_.clear();
    queue_.seal();
    windowClosed = !failClose;
    return !failClose;
}

}  // namespace quorindel::testing
