#pragma once
// Input waiting for the next processing of pending events. Kept free of Qt so
// the viewer's tests can script it.

#include <cstdint>
#include <deque>
#include <variant>

#include "viewer/platform.h"

namespace quorindel {

struct KeyPress {
    std::int16_t code;
};
struct Click {};
struct DoubleClick {};
struct MouseMove {
    std::int16_t button;
    std::int16_t shift;
    float x;
    float y;
};
struct CloseRequest {};

using InputEvent = std::variant<KeyPress, Click, DoubleClick, MouseMove, CloseRequest>;

// Calls the handler that belongs to one event.
void dispatch(Handlers& handlers, const InputEvent& event);

class InputQueue {
public:
    void push(const InputEvent& event) {
        if (!sealed_) {
            events_.push_back(event);
        }
    }
    // From now on nothing more is queued: the program is ending.
    void seal() { sealed_ = true; }
    bool empty() const { return events_.empty(); }
    std::size_t size() const { return events_.size(); }
    void clear() { events_.clear(); }

    // Hands every queued event to the handlers in arrival order. A handler
    // that ends the program leaves the events behind it undelivered.
    void deliver(Handlers& handlers);

private:
    std::deque<InputEvent> events_;
    bool sealed_ = false;
};

}  // namespace quorindel
