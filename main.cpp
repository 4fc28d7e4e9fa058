#include "runtime/out_of_memory.h"
#include "runtime/qt_runtime.h"

// Ahead of every other initialiser: registering the embedded frames already
// allocates.
__attribute__((constructor(101))) static void reportOutOfMemory() { quorindel::endProgramWhenOutOfMemory(); }

int main(int /*argc*/, char* argv[]) { return quorindel::runViewer(argv[0]); }
