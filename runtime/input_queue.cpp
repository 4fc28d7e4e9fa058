/*
 * Turns queued input events into handler calls, one visitor lambda per event kind, taking events
 * off the queue's front one at a time.
 */
#include "runtime/input_queue.h"

namespace quorindel {
namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

void dispatch(Handlers& handlers, const InputEvent& event) {
    std::visit(Overloaded{
                   [&](const KeyPress& e) { handlers.OnKeyPress(e.code); },
                   [&](const Click&) { handlers.OnClick(); },
                   [&](const DoubleClick&) { handlers.OnDoubleClick(); },
                   [&](const MouseMove& e) { handlers.OnMouseMove(e.button, e.shift, e.x, e.y); },
                   [&](const CloseRequest&) { handlers.Quit(); },
               },
               event);
}

void InputQueue::deliver(Handlers& handlers) {
    while (!events_.empty()) {
        // Copied before pop_front, which would leave a reference to the front dangling; the queue
        // is checked again after each dispatch.
        const InputEvent event = events_.front();
        events_.pop_front();
        dispatch(handlers, event);
    }
}

}  // namespace quorindel
