// Build tool: draws the program's icon from the embedded frame 0, as the
// window does, into a hicolor icon tree: OUTDIR/NxN/apps/NAME.png per SIZE.

#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "runtime/frames.h"
#include "runtime/identity.h"

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTDIR NAME SIZE...\n", argv[0]);
        return 2;
    }
    const QImage frame = quorindel::decodeFrame(0);
    if (frame.isNull()) {
        std::fprintf(stderr, "%s: frame 0 cannot be decoded\n", argv[0]);
        return 1;
    }
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        char* end = nullptr;
        const long side = std::strtol(argv[i], &end, 10);
        // The end check rejects trailing characters, and an empty argument parses as 0 and fails
        // the lower bound; sizes above the frame's height are refused too.
        if (*end != '\0' || side < 1 || side > frame.height()) {
            std::fprintf(stderr, "%s: not an icon size: %s\n", argv[0], argv[i]);
            return 2;
        }
        // Both %2 markers take the size, so OUTDIR "icons" and size 48 give "icons/48x48/apps".
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(side);
        const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        // mkpath also succeeds when the folder already exists; the first failure ends the run,
        // leaving icons of earlier sizes already written.
        if (!QDir().mkpath(folder) || !quorindel::drawIcon(frame, static_cast<int>(side)).save(file, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
            return 1;
        }
    }
    return 0;
}
