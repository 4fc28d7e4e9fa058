#include "runtime/out_of_memory.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace quorindel {
namespace {

thread_local const char* memoryUse = nullptr;

void write(const char* text) { [[maybe_unused]] const ssize_t written = ::write(2, text, std::strlen(text)); }

}  // namespace

const char* setMemoryUse(const char* doing) { return std::exchange(memoryUse, doing); }

void exitOutOfMemory() {
    // Without allocating: there may be nothing left. One report only.
    static std::mutex reporting;
    reporting.lock();  // never unlocked: a second reporter waits for the exit
    write("quorindel: out of memory ");
    write(memoryUse != nullptr ? memoryUse : "loading the program");
    write("\n");
    _exit(1);
}

void endProgramWhenOutOfMemory() { std::set_new_handler(exitOutOfMemory); }

}  // namespace quorindel
