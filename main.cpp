#include <QApplication>

#include "runtime/qt_runtime.h"

int main(int /*argc*/, char* argv[]) {
    quorindel::installMessageHandler();
    // The viewer takes no command line: Qt sees the program name only.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    return quorindel::runViewer();
}
