#pragma once
// Independent tasks spread over threads.

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace quorindel {

// How many threads parallelFor would run `count` tasks on at most.
inline unsigned threadCount(int count, unsigned threads) {
    if (threads == 0) {
        threads = std::max(1U, std::thread::hardware_concurrency());
    }
    return std::min(threads, static_cast<unsigned>(std::max(count, 1)));
}

// Runs job(0) .. job(count - 1) spread over `threads` threads (0: one per
// core), the calling one included. Threads that cannot be started (no thread
// or no memory to be had) leave their share to the others.
template <class Job>
void parallelFor(int count, unsigned threads, const Job& job) {
    threads = threadCount(count, threads);
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            job(i);
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads - 1);
        for (unsigned i = 1; i < threads; ++i) {
            helpers.emplace_back(work);
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    work();
    for (auto& helper : helpers) {
        helper.join();
    }
}

}  // namespace quorindel
