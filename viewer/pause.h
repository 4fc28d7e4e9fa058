#pragma once
// The counted pause between frames.

#include <chrono>
#include <cstdint>
#include <variant>

namespace quorindel {

// The pause count: a whole number from the program, or a single-precision
// number from the pointer position.
using PauseCount = std::variant<std::int32_t, float>;

// Empty iterations of a count from 0 up to `end` in steps of 1: the whole part
// plus one for an end of zero or more, none below zero.
std::int64_t pauseIterations(PauseCount end);

// Runs a given number of empty iterations.
class PauseCounter {
public:
    virtual void count(std::int64_t iterations) = 0;

protected:
    ~PauseCounter() = default;
};

// 0.5 us per iteration: the start count of 1000000 then gives two frames a
// second, while the longest count the pointer sets (~25400) stays near one
// 60 Hz refresh, so the pointer steers the speed visibly.
inline constexpr std::chrono::nanoseconds kIterationTime{500};

// A busy count on the calling thread. Each iteration ends on its own due time,
// measured from the start, so the length is iterations x kIterationTime on any
// machine and nothing can fold the loop away.
class BusyCounter final : public PauseCounter {
public:
    void count(std::int64_t iterations) override;
};

}  // namespace quorindel
