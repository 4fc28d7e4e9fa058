#include "runtime/qt_runtime.h"

int main(int /*argc*/, char* argv[]) { return quorindel::runViewer(argv[0]); }
