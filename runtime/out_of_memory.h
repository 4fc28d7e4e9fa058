#pragma once
// Running out of memory ends the program with one line that names what could
// not be done, and status 1: never an abort, and no unwinding through Qt,
// whose start is not safe for that.

namespace quorindel {

// From now on (call it before anything else allocates) a failed operator new
// ends the program so, on whichever thread.
void endProgramWhenOutOfMemory();

// What this thread is doing, for that line ("starting Qt"); what it was.
const char* setMemoryUse(const char* doing);

// Ends the program with that line.
[[noreturn]] void exitOutOfMemory();

}  // namespace quorindel
