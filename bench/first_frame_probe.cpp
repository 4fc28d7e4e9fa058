// Starts exactly as the viewer does, and the moment frame 0 has been painted
// writes "first-frame <steady clock in ns>" to stdout and ends at once: nothing
// after that moment is measured, so nothing after it needs to run.
#include <chrono>
#include <string>
#include <unistd.h>

#include "runtime/qt_runtime.h"

int main(int /*argc*/, char* argv[]) {
    return quorindel::runViewer(argv[0], [](quorindel::QtRuntime& runtime) {
        const quorindel::LayeredPicture* first = static_cast<const quorindel::QtPicture*>(runtime.holderPicture(1));
        // The window is painted black before any frame is set: wait for frame 0 itself.
        runtime.picture1().setPaintObserver([first](const quorindel::LayeredPicture* shown) {
            if (shown != first) {
                return;
            }
            const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
            const std::string line = "first-frame " + std::to_string(now.count()) + "\n";
            _exit(write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1);
        });
    });
}
