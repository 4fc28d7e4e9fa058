// The window, the picture area and the input they hand to the viewer, on
// Qt's offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <thread>

#include "runtime/frames.h"
#include "runtime/qt_runtime.h"
#include "viewer/quorindel.h"

namespace quorindel {
namespace {

// Turns each handler call into one line of text, so a test can compare what was delivered, in
// order, with a plain list of strings. Keys are logged by their code and moves by their user-scale
// position, which std::to_string writes with six decimals.
class RecordingHandlers final : public Handlers {
public:
    void OnKeyPress(std::int16_t code) override { log.push_back("key " + std::to_string(code)); }
    void OnClick() override { log.emplace_back("click"); }
    void OnDoubleClick() override { log.emplace_back("double click"); }
    void OnMouseMove(std::int16_t, std::int16_t, float x, float y) override {
        log.push_back("move " + std::to_string(x) + " " + std::to_string(y));
    }
    void Quit() override { log.emplace_back("quit"); }
    std::vector<std::string> log;
};

// Every test gets a new QtRuntime, shown with the recording handlers attached and destroyed with
// the fixture, so no window state or queued input passes from one test to the next.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = std::make_unique<QtRuntime>();
        runtime->show(handlers);
        // Processing once lets the showing settle. The log is then cleared so that anything handed
        // over during start-up does not appear in a test's first delivered() list.
        runtime->processEvents();
        handlers.log.clear();
    }

    // The input queued so far, as the handlers would receive it.
    std::vector<std::string> delivered() {
        // Hands what the runtime's input queue holds to the same handlers the runtime was shown
        // with. It then takes their log and leaves it empty, so each call returns only what
        // arrived since the call before.
        runtime->input().deliver(handlers);
        return std::exchange(handlers.log, {});
    }

    RecordingHandlers handlers;
    std::unique_ptr<QtRuntime> runtime;
};

TEST_F(Window, HasTheCaptionAFixedSizeAndNoTitleBarButtons) {
    const QWidget& window = runtime->window();
    // The caption is compared both as text and by its length in QString units, 66.
    EXPECT_EQ(window.windowTitle().toStdString(), kCaption);
    EXPECT_EQ(window.windowTitle().size(), 66);
    EXPECT_EQ(window.size(), QSize(673, 731));
    // Equal minimum and maximum sizes keep the window from being resized.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());

    const Qt::WindowFlags flags = window.windowFlags();
    // Customizing the hints with only the title hint set gives a title bar. The loop then checks
    // that none of the four menu and button hints came along.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    for (const Qt::WindowType unwanted : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint,
                                          Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint}) {
        EXPECT_FALSE(flags.testFlag(unwanted)) << unwanted;
    }
    const QIcon icon = window.windowIcon();
    // Exactly two icon sizes, which the next test matches against the installed files.
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}}));
}

// The icons installed for the desktop are drawn by the build's own tool: the
// window must show the same pictures, or a dock shows two different icons.
TEST_F(Window, IconIsTheInstalledIcon) {
    const QIcon icon = runtime->window().windowIcon();
    for (const int side : {16, 32}) {
        // The two macros are string literals joined at compile time, and %1x%1 gives directory
        // names such as 16x16.
        const QString file = QStringLiteral(QUORINDEL_ICON_DIR "/%1x%1/apps/" QUORINDEL_APP_ID ".png").arg(side);
        const QImage installed(file);
        // A file that cannot be read gives a null image, whose size differs, so the comparison
        // below never runs against nothing.
        ASSERT_EQ(installed.size(), QSize(side, side)) << file.toStdString();
        const QImage shown = icon.pixmap(side, side).toImage();
        // Both sides are converted to one format first, since QImage equality also depends on the
        // format and not only on the pixels.
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), installed.convertToFormat(QImage::Format_RGB32))
            << side;
    }
}

TEST_F(Window, PictureAreaCoversTheClientAreaAndHoldsTheFocus) {
    PictureArea& area = runtime->picture1();
    EXPECT_EQ(area.objectName(), QStringLiteral("Picture1"));
    // A 2-pixel frame on a 673 x 768 area leaves an interior of 673 - 4 = 669 columns and 768 - 4
    // = 764 rows, starting at 2,2. The area is taller than the window's 731 rows, so only its top
    // part is on screen.
    EXPECT_EQ(area.geometry(), QRect(0, 0, 673, 768));
    EXPECT_EQ(area.frameWidth(), 2);
    EXPECT_EQ(area.contentsRect(), QRect(2, 2, 669, 764));
    EXPECT_TRUE(area.hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), &area);
}

TEST_F(Window, ShowsThePictureAtTheInteriorsTopLeftAtNaturalSize) {
    // The cast fails, and the test stops, if holder 5 is not backed by a QtPicture.
    const auto* frame = dynamic_cast<const QtPicture*>(runtime->holderPicture(5));
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(runtime->setPicture(frame));
    runtime->processEvents();
    const QImage screen = runtime->picture1().grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = frame->toImage();
    // Corners and middle, in picture coordinates; adding 2,2 for the frame gives the same pixel in
    // the grabbed area. Column 668 is the interior's last column, and row 728 is the last row the
    // window shows.
    for (const QPoint p : {QPoint(0, 0), QPoint(668, 0), QPoint(0, 728), QPoint(668, 728), QPoint(333, 400)}) {
        EXPECT_EQ(screen.pixel(p + QPoint(2, 2)), picture.pixel(p)) << p.x() << "," << p.y();
    }
    // A null picture is refused rather than shown.
    EXPECT_FALSE(runtime->setPicture(nullptr));
}

TEST_F(Window, ChangingThePictureRepaintsAllThatDiffers) {
    PictureArea& area = runtime->picture1();
    // Several changes come first, so the final check is about what is left after switching
    // pictures, not about a first paint.
    for (const int holder : {1, 2, 30, 48}) {
        ASSERT_TRUE(runtime->setPicture(runtime->holderPicture(holder)));
        runtime->processEvents();
    }
    const QImage screen = area.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture = dynamic_cast<const QtPicture*>(runtime->holderPicture(48))->toImage();
    // The picture placed at the interior's corner and clipped to the interior: a 670 x 729 picture
    // gives 669 x 729. The picture is then cut to that same size from its own corner.
    const QImage interior = screen.copy(QRect(QPoint(2, 2), picture.size()) & area.contentsRect());
    EXPECT_EQ(interior, picture.copy(QRect(QPoint(0, 0), interior.size())));
}

// What the window's backing store holds: what repaints left there, not a
// fresh rendering as QWidget::grab makes.
QImage onScreen(QWidget& window) {
    // Converted to RGB32 so that pixels compare with decoded frames in one format.
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Reads the stored window content rather than grab(), so pixels left behind by a previous frame
// where a change repainted too little are found.
TEST_F(Window, ShowsEveryFrameAsTheDecoderGivesItWhole) {
    PictureArea& area = runtime->picture1();
    const QRect interior = area.contentsRect();
    // In order, so that each frame is painted over the one before it, and then
    // once more frame 0 after the last.
    for (int step = 0; step <= kFrameCount; ++step) {
        // There are kFrameCount + 1 steps; the last wraps to entry 0 and paints it over the last
        // frame.
        const int entry = step % kFrameCount;
        SCOPED_TRACE("frame " + std::to_string(entry));
        // Holders are numbered from 1 and entries from 0.
        ASSERT_TRUE(runtime->setPicture(runtime->holderPicture(entry + 1)));
        runtime->processEvents();
        const QImage screen = onScreen(runtime->window());
        const QImage frame = decodeFrame(entry);
        ASSERT_EQ(frame.size(), QSize(670, 729));
        // The interior shows 669 of the 670 columns, and all 729 rows the window shows.
        const QRect shown =
            QRect(QPoint(0, 0), interior.size()) & frame.rect() & screen.rect().translated(-interior.topLeft());
        ASSERT_EQ(shown.size(), QSize(669, 729));
        // Shifted back by the interior's corner to read the matching pixels from the window image.
        EXPECT_EQ(screen.copy(shown.translated(interior.topLeft())), frame.copy(shown));
    }
}

// Every change from one frame to another exactly once: a closed walk through
// all ordered pairs of frames (Hierholzer's algorithm on the complete graph).
std::vector<int> everyChangeOnce(int frames) {
    // nextTo[v] is the next target not yet taken from v. path is the stack of the walk being
    // extended, and a vertex moves to walk once it has nothing left, so walk comes out reversed.
    // For 3 frames the result is 0,1,0,2,1,2,0: all six ordered pairs once, in 3 * 2 + 1 entries.
    std::vector<int> nextTo(static_cast<std::size_t>(frames), 0);
    std::vector<int> path{0};
    std::vector<int> walk;
    while (!path.empty()) {
        const int from = path.back();
        int& to = nextTo[static_cast<std::size_t>(from)];
        // `to` is a reference into nextTo, so both the skip and the increment below persist.
        // Stepping over `from` once is enough because `to` only ever grows by one.
        to += to == from ? 1 : 0;
        if (to < frames) {
            path.push_back(to++);
        } else {
            walk.push_back(from);
            path.pop_back();
        }
    }
    return {walk.rbegin(), walk.rend()};
}

// Shows the picture of `entry` as a pass does, and checks that the window's
// backing store then holds that frame decoded whole, every pixel the interior
// shows; nothing else is painted in between.
class FrameChanges : public Window {
protected:
    // Decoded once for the whole suite rather than once per test, since every test compares
    // against all frames. The images are held through a static pointer and freed after the last
    // test.
    static void SetUpTestSuite() { frames = new std::vector<QImage>(decodeFrames()); }
    static void TearDownTestSuite() {
        delete frames;
        frames = nullptr;
    }

    ::testing::AssertionResult changeTo(int entry) {
        // Returning an AssertionResult lets the failing frame appear in the message of the ASSERT
        // that calls this.
        if (!runtime->setPicture(runtime->holderPicture(entry + 1))) {
            return ::testing::AssertionFailure() << "frame " << entry << " was not taken";
        }
        return shows(entry);
    }

    ::testing::AssertionResult shows(int entry) {
        const QRect interior = runtime->picture1().contentsRect();
        const QImage& frame = (*frames)[static_cast<std::size_t>(entry)];
        // The same clipping as in ShowsEveryFrameAsTheDecoderGivesItWhole, but against the
        // window's own rectangle, which is what the grab below covers.
        const QRect shown = QRect(QPoint(0, 0), interior.size()) & frame.rect() &
                            runtime->window().rect().translated(-interior.topLeft());
        // Only the shown region is grabbed, starting at the interior's corner, so row y and column
        // x of the grab line up with those of the frame.
        const QImage screen = runtime->window()
                                  .screen()
                                  ->grabWindow(runtime->window().winId(), interior.x(), interior.y(), shown.width(),
                                               shown.height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        // A grab of another size would make the row comparison below read the wrong bytes, so that
        // case fails first.
        if (screen.size() != shown.size()) {
            return ::testing::AssertionFailure() << "grabbed " << screen.width() << " x " << screen.height();
        }
        // The rows are read as QRgb, 4 bytes a pixel; a 669-pixel width gives 2676 bytes, so a
        // frame's columns past the interior are never compared.
        const auto rowBytes = static_cast<std::size_t>(shown.width()) * 4;
        for (int y = 0; y < shown.height(); ++y) {
            const auto* got = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
            const auto* want = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            // memcmp finds a differing row quickly; only then does std::mismatch locate the first
            // differing column for the report.
            if (std::memcmp(got, want, rowBytes) != 0) {
                const int x = static_cast<int>(std::mismatch(got, got + shown.width(), want).first - got);
                return ::testing::AssertionFailure() << "frame " << entry << " differs at " << x << "," << y;
            }
        }
        return ::testing::AssertionSuccess();
    }

    static std::vector<QImage>* frames;
};

std::vector<QImage>* FrameChanges::frames = nullptr;

TEST_F(FrameChanges, EveryChangeFromOneFrameToAnotherShowsTheNewFrameWhole) {
    const std::vector<int> walk = everyChangeOnce(kFrameCount);
    // One entry for each of the n(n - 1) ordered pairs, plus the starting frame.
    ASSERT_EQ(walk.size(), static_cast<std::size_t>(kFrameCount * (kFrameCount - 1) + 1));
    // This first change is from whatever SetUp left on screen, not from a known frame.
    ASSERT_TRUE(changeTo(walk.front()));
    for (std::size_t step = 1; step < walk.size(); ++step) {
        ASSERT_TRUE(changeTo(walk[step])) << "after frame " << walk[step - 1];
    }
}

TEST_F(FrameChanges, RepaintingAnyPartOfTheWindowLeavesTheFrameWhole) {
    PictureArea& area = runtime->picture1();
    const QPoint origin = area.contentsRect().topLeft();
    for (const int entry : {1, 24, 47}) {
        ASSERT_TRUE(changeTo(entry));
        const auto* picture = dynamic_cast<const QtPicture*>(runtime->holderPicture(entry + 1));
        // From inside the frame's own pixels across their edges into frame
        // 0's, single rows and columns through them, the border, all of it.
        std::vector<QRect> parts{{0, 0, kPictureWidth, 4}, area.rect()};
        // For each rectangle that own() gives, three parts are added. The first is the rectangle
        // moved 5 right and 3 down in area coordinates, so that it crosses its edges. The others
        // are a one-row strip across the whole width at its middle and a one-column strip down its
        // middle.
        for (const QRect& own : picture->own()) {
            const QRect at = own.translated(origin);
            parts.push_back(at.translated(5, 3));
            parts.emplace_back(0, at.y() + at.height() / 2, kPictureWidth, 1);
            parts.emplace_back(at.x() + at.width() / 2, 0, 1, kPictureHeight);
        }
        for (const QRect& part : parts) {
            // repaint() paints at once, before shows() grabs.
            area.repaint(part);
            ASSERT_TRUE(shows(entry)) << "after repainting " << part.x() << "," << part.y() << " " << part.width()
                                      << " x " << part.height();
        }
    }
}

TEST_F(FrameChanges, RandomOrdersOfAllFramesShowEachWhole) {
    // A fixed seed makes the orders repeat between runs on the same standard library, since the
    // standard does not fix std::shuffle's steps.
    std::mt19937 random(16);
    std::vector<int> order(kFrameCount);
    std::iota(order.begin(), order.end(), 0);
    // -1 stands for the start in failure messages. It is not reset between rounds, so each round's
    // first change follows the last frame of the round before.
    int before = -1;
    for (int round = 0; round < 10; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (const int entry : order) {
            ASSERT_TRUE(changeTo(entry)) << "after frame " << before << " in order " << round;
            before = entry;
        }
    }
}

// Records every widget shown.
class ShowWatch final : public QObject {
public:
    // A filter on the application sees the events of every object, so any widget that is shown
    // gets recorded. Removing it in the destructor keeps the filter from outliving the watch.
    ShowWatch() { qApp->installEventFilter(this); }
    ~ShowWatch() override { qApp->removeEventFilter(this); }
    ShowWatch(const ShowWatch&) = delete;
    ShowWatch& operator=(const ShowWatch&) = delete;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            shown.push_back(watched);
        }
        // Returning false lets every event go on as normal.
        return false;
    }
    std::vector<QObject*> shown;
};

// Also a test that the window is never shown before every frame is decoded.
TEST(WindowStart, EndsWithAReportBeforeAnyWindowIsShownWhenAFrameCannotBeDecoded) {
    std::vector<QByteArray> data = embeddedFrameData();
    // Frame 5's data is replaced with bytes that are not a JPEG, so only that frame fails to
    // decode.
    data[5] = "not a JPEG";
    const ShowWatch watch;
    try {
        // The constructor is expected to throw ProgramEnd; reaching the next line means the window
        // was built.
        QtRuntime runtime(FrameDecoding(data, 0));
        ADD_FAILURE() << "the window was built";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.status, 1);
        EXPECT_EQ(end.report, "quorindel: frame 5 cannot be decoded");
    }
    // The watch lived through the whole attempt, so any Show event sent during construction is in
    // its list.
    EXPECT_TRUE(watch.shown.empty()) << "a window was shown before every frame was decoded";
}

TEST(UserScale, RunsOverTheInteriorInSinglePrecision) {
    // Pixel column 2, the interior's left edge, maps to 0, and 2 + 669, just past its right side,
    // maps to the full width; rows work the same way over 764 interior rows.
    EXPECT_EQ(userX(2), 0.0F);
    EXPECT_EQ(userX(2 + 669), kScaleWidth);
    EXPECT_EQ(userY(2), 0.0F);
    EXPECT_EQ(userY(2 + 764), kScaleHeight);
    // 128 rows at 25.6 pixels a unit are exactly 5 units.
    EXPECT_EQ(userY(2 + 128), 5.0F);  // 25.6 pixels a unit
    // The expected value is the double quotient narrowed to float, so the function must arrive at
    // that same float.
    EXPECT_EQ(userY(2 + 728), static_cast<float>(728 / 25.6));
    // Column 0 lies in the border, left of the interior, and gives a negative position.
    EXPECT_LT(userX(0), 0.0F) << "over the border the position is not clamped";
}

// A key press as the platform reports it: the key and the text it typed.
void press(QWidget& target, int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // sendEvent delivers at once, so the input is queued before the next line runs.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&target, &event);
}

TEST_F(Window, KeysArriveAsCharacterCodes) {
    PictureArea& area = runtime->picture1();
    press(area, Qt::Key_Plus, QStringLiteral("+"));
    press(area, Qt::Key_Escape, QString());            // no text of its own
    press(area, Qt::Key_BracketLeft, QStringLiteral("\x1b"), Qt::ControlModifier);
    press(area, Qt::Key_Left, QString());
    press(area, Qt::Key_F5, QString());
    press(area, Qt::Key_Shift, QString(), Qt::ShiftModifier);
    press(area, Qt::Key_Asterisk, QStringLiteral("*"), Qt::KeypadModifier);
    press(area, Qt::Key_Space, QStringLiteral(" "));
    press(area, Qt::Key_Eacute, QString::fromUtf8("\u00e9"));
    press(area, Qt::Key_unknown, QString::fromUtf8("\u20ac."));  // one event, two characters
    press(area, Qt::Key_Tab, QStringLiteral("\t"));
    // Codes come from the typed text, one per character, so "€." gives 8364 and 46. Escape still
    // gives 27 without text, and Ctrl+[ gives 27 from its text; Left, F5 and Shift type nothing
    // and give nothing.
    EXPECT_EQ(delivered(), (std::vector<std::string>{"key 43", "key 27", "key 27", "key 42", "key 32", "key 233",
                                                     "key 8364", "key 46", "key 9"}));
    // Tab would ordinarily move the focus to another widget; here it must arrive as code 9 and
    // leave the focus where it was.
    EXPECT_TRUE(area.hasFocus()) << "Tab must not take the focus away";
}

// What an input method hands over: text still being composed, and text typed.
void compose(QWidget& target, const QString& preedit, const QString& commit) {
    // No attributes are given, so only the pre-edit text and the commit string reach the area.
    QInputMethodEvent event(preedit, {});
    event.setCommitString(commit);
    QApplication::sendEvent(&target, &event);
}

TEST_F(Window, ComposedCharactersArriveOnceEachInTheOrderTyped) {
    PictureArea& area = runtime->picture1();
    press(area, Qt::Key_Minus, QStringLiteral("-"));
    compose(area, QStringLiteral("^"), QString());  // a dead key: nothing typed yet
    compose(area, QString(), QStringLiteral("^"));
    press(area, Qt::Key_Space, QStringLiteral(" "));
    compose(area, QString(), QString::fromUtf8("é"));
    compose(area, QStringLiteral("~"), QStringLiteral("/,"));  // committed text and a new pre-edit at once
    compose(area, QString(), QString());
    press(area, Qt::Key_Plus, QStringLiteral("+"));
    // Only committed text is delivered. The dead key's "^" pre-edit gives nothing and its commit
    // gives 94. "/," committed together with a new "~" pre-edit gives 47 and 44, and nothing for
    // the "~". The empty event gives nothing.
    EXPECT_EQ(delivered(), (std::vector<std::string>{"key 45", "key 94", "key 32", "key 233", "key 47", "key 44",
                                                     "key 43"}));
}

TEST_F(Window, PictureAreaTakesInputMethodsAsAnEmptyField) {
    PictureArea& area = runtime->picture1();
    EXPECT_EQ(QGuiApplication::focusObject(), &area);
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImSurroundingText | Qt::ImCursorPosition | Qt::ImHints |
                                 Qt::ImCursorRectangle);
    QApplication::sendEvent(&area, &query);
    EXPECT_TRUE(query.value(Qt::ImEnabled).toBool()) << "without it the desktop composes nothing";
    EXPECT_EQ(query.value(Qt::ImSurroundingText).toString(), QString());
    EXPECT_EQ(query.value(Qt::ImCursorPosition).toInt(), 0);
    // Only the no-predictive-text bit is required; other hint bits may also be set.
    EXPECT_TRUE(query.value(Qt::ImHints).toInt() & Qt::ImhNoPredictiveText);
    EXPECT_TRUE(area.contentsRect().contains(query.value(Qt::ImCursorRectangle).toRect()));
}

TEST_F(Window, PointerClicksAndDoubleClicksArriveInOrder) {
    PictureArea& area = runtime->picture1();
    // 2 + 669, 2 + 128 is the interior's right edge, 128 rows down, which UserScale maps to
    // kScaleWidth and 5.0.
    QTest::mouseMove(&area, QPoint(2 + 669, 2 + 128));
    QTest::mouseClick(&area, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    // A right click adds nothing to the expected log.
    QTest::mouseClick(&area, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
    // Pressed on the picture but let go outside it: no click.
    QTest::mousePress(&area, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    // Row 800 is below the area's 768 rows.
    QTest::mouseRelease(&area, Qt::LeftButton, Qt::NoModifier, QPoint(100, 800));
    // A double click: its first press and release are a click of their own.
    QTest::mouseClick(&area, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseDClick(&area, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    std::vector<std::string> log = delivered();
    // The move comes first in the log, and kScaleWidth prints as 14.882806.
    EXPECT_EQ(log.front(), "move 14.882806 5.000000");
    // Moves after the first are not under test here, so all moves are dropped before the rest is
    // compared.
    std::erase_if(log, [](const std::string& entry) { return entry.starts_with("move"); });
    // The two clicks are the first left click and the one that opens the double click; the right
    // click and the release outside add nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"click", "click", "double click"}));
}

// Two left presses as the desktop sets the double click: its time (ms, or -1
// for Qt's) and distance (pixels, or -1 for Qt's), the second press `gap` ms
// after the first and `offset` pixels to the right.
struct DoubleClickCase {
    const char* name;
    int time;
    int distance;
    // Unsigned long, like the timestamps it is added to.
    unsigned long gap;
    int offset;
    bool isDouble;
};

// Makes gtest print a case by its name rather than as raw bytes.
void PrintTo(const DoubleClickCase& doubleClick, std::ostream* out) { *out << doubleClick.name; }

class DesktopDoubleClick : public Window, public ::testing::WithParamInterface<DoubleClickCase> {
protected:
    // Interval and distance are application-wide, so after each test -1 puts Qt's own values back,
    // whatever the test set.
    void TearDown() override {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(-1);
        setDoubleClickDistance(-1);
    }

    // A left click as Qt's platform hands it over: the press is a double click
    // when it follows the last one within the interval and Qt's own distance.
    void clickAt(unsigned long timestamp, QPoint at) {
        PictureArea& area = runtime->picture1();
        // A double click needs an earlier single press, a gap strictly under the interval, and the
        // larger of the x and y offsets within the distance. With a 1000 ms interval, a 700 ms gap
        // is a double click and a 1000 ms gap is not.
        const bool qtDouble =
            lastPress_ && timestamp - lastPress_->first < static_cast<unsigned long>(
                                                              QGuiApplication::styleHints()->mouseDoubleClickInterval()) &&
            std::max(std::abs(at.x() - lastPress_->second.x()), std::abs(at.y() - lastPress_->second.y())) <=
                QGuiApplication::styleHints()->mouseDoubleClickDistance();
        // After a double click the record is cleared, so a third press starts over instead of
        // pairing with the second.
        lastPress_ = qtDouble ? std::nullopt : std::optional(std::pair(timestamp, at));
        QMouseEvent press(qtDouble ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at,
                          area.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // Timestamps are set explicitly so the area sees the gap the case asks for rather than the
        // real time. The release follows 1 ms after its press.
        press.setTimestamp(timestamp);
        QApplication::sendEvent(&area, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, area.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        release.setTimestamp(timestamp + 1);
        QApplication::sendEvent(&area, &release);
    }

    // Time and position of the last press that did not become a double click; empty at first and
    // after each double click.
    std::optional<std::pair<unsigned long, QPoint>> lastPress_;
};

TEST_P(DesktopDoubleClick, FollowsTheDesktopsTimeAndDistance) {
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(GetParam().time);
    setDoubleClickDistance(GetParam().distance);
    constexpr unsigned long kStart = 100000;
    clickAt(kStart, QPoint(300, 300));
    clickAt(kStart + GetParam().gap, QPoint(300 + GetParam().offset, 300));
    EXPECT_EQ(delivered(), (GetParam().isDouble ? std::vector<std::string>{"click", "double click"}
                                                : std::vector<std::string>{"click", "click"}));
}

// Each case's name becomes part of its test's name, so names must be unique and hold only letters,
// digits and underscores. The boundaries are exact: LongerTimeTooLate has a gap equal to the
// interval, LargerDistanceTooFar an offset one past the distance, and a distance of 0 still pairs
// presses on the same pixel.
INSTANTIATE_TEST_SUITE_P(
    Settings, DesktopDoubleClick,
    ::testing::Values(DoubleClickCase{"QtsOwnWithin", -1, -1, 100, 0, true},
                      DoubleClickCase{"QtsOwnTooLate", -1, -1, 450, 0, false},
                      DoubleClickCase{"QtsOwnTooFar", -1, -1, 100, 6, false},
                      DoubleClickCase{"LongerTimeWithin", 1000, -1, 700, 0, true},
                      DoubleClickCase{"LongerTimeTooLate", 1000, -1, 1000, 0, false},
                      DoubleClickCase{"ShorterTimeTooLate", 250, -1, 300, 0, false},
                      DoubleClickCase{"LargerDistanceWithin", -1, 40, 100, 40, true},
                      DoubleClickCase{"LargerDistanceTooFar", -1, 40, 100, 41, false},
                      DoubleClickCase{"SmallerDistanceTooFar", -1, 1, 100, 3, false},
                      DoubleClickCase{"NoDistanceSamePixel", -1, 0, 100, 0, true},
                      DoubleClickCase{"NoDistanceNextPixel", -1, 0, 100, 1, false}),
    [](const ::testing::TestParamInfo<DoubleClickCase>& param) { return std::string(param.param.name); });

TEST_F(DesktopDoubleClick, AThirdPressStartsAfreshAndMovingAwayCancels) {
    // Only the distance is set here; the interval stays Qt's own, under which 100 ms gaps pair
    // presses as in QtsOwnWithin.
    setDoubleClickDistance(20);
    clickAt(1000, QPoint(300, 300));
    clickAt(1100, QPoint(300, 300));
    clickAt(1200, QPoint(300, 300));
    // The third press, 100 ms after the double click, starts a new pair and so is a plain click.
    EXPECT_EQ(delivered(), (std::vector<std::string>{"click", "double click", "click"}));

    // Out of reach and back between the presses: no double click, as in Qt.
    clickAt(5000, QPoint(300, 300));
    PictureArea& area = runtime->picture1();
    // 321 is 21 pixels from the press, beyond the distance of 20; moving back to the same spot
    // does not restore the pair.
    for (const QPoint to : {QPoint(321, 300), QPoint(300, 300)}) {
        QMouseEvent move(QEvent::MouseMove, to, area.mapToGlobal(to), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&area, &move);
    }
    clickAt(5100, QPoint(300, 300));
    std::vector<std::string> log = delivered();
    std::erase_if(log, [](const std::string& entry) { return entry.starts_with("move"); });
    EXPECT_EQ(log, (std::vector<std::string>{"click", "click"}));
}

TEST_F(Window, CloseRequestGoesToTheViewerAndTheWindowStays) {
    // close() returns false when the close event is refused. The window stays open, and the
    // request arrives as quit.
    EXPECT_FALSE(runtime->window().close());
    EXPECT_TRUE(runtime->window().isVisible());
    EXPECT_EQ(delivered(), std::vector<std::string>{"quit"});
}

TEST_F(Window, ClosingForQuitHidesTheWindowAndDropsLaterInput) {
    QTest::keyClick(&runtime->picture1(), Qt::Key_Minus);
    // The test expects no input at all after closing, not even the minus typed before the close.
    EXPECT_TRUE(runtime->closeWindow());
    EXPECT_FALSE(runtime->window().isVisible());
    QTest::keyClick(&runtime->picture1(), Qt::Key_Plus);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(Window, ProcessingEventsHandsQueuedInputToTheHandlers) {
    // Input is pushed straight onto the queue, bypassing the widgets; processEvents alone hands it
    // over in order, with no call to delivered().
    runtime->input().push(KeyPress{45});
    runtime->input().push(Click{});
    runtime->processEvents();
    EXPECT_EQ(handlers.log, (std::vector<std::string>{"key 45", "click"}));
}

// A fatal message of Qt's ends the program with one line and status 1, named
// by when it comes.
TEST(MessageHandler, AFatalMessageBeforeTheStartIsAFailureToStartAndAfterItWhatItSays) {
    // Each block runs in a child process, so the handler it installs and the fatal end stay there.
    // The anchored pattern requires stderr to be exactly that one line.
    EXPECT_EXIT(
        {
            installMessageHandler();
            qFatal("the reason");
        },
        ::testing::ExitedWithCode(1), "^quorindel: cannot start: the reason\n$");
    EXPECT_EXIT(
        {
            installMessageHandler();
            const DisplayWatch started;
            qFatal("the reason");
        },
        ::testing::ExitedWithCode(1), "^quorindel: Qt failed: the reason\n$");
}

// A logging category whose name is under the qt.qpa prefix.
Q_LOGGING_CATEGORY(platformCategory, "qt.qpa.test")

TEST(MessageHandler, WarningsFromManyThreadsAtOnceLeaveTheProgramRunning) {
    // Four threads write 200 warnings each, 800 in all, through the same handler at once. The
    // child then reports that it is still running and exits 0; the anchored pattern means none of
    // the warnings reached stderr.
    EXPECT_EXIT(
        {
            installMessageHandler();
            std::vector<std::thread> threads;
            for (int i = 0; i < 4; ++i) {
                threads.emplace_back([] {
                    for (int n = 0; n < 200; ++n) {
                        qCWarning(platformCategory) << "warning" << n;
                    }
                });
            }
            for (std::thread& thread : threads) {
                thread.join();
            }
            std::fputs("still running\n", stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^still running\n$");
}

}  // namespace
}  // namespace quorindel

int main(int argc, char* argv[]) {
    // No display needed, also when the test list is read at build time.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // Set before QApplication is built, because it reads the platform name when it starts.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Built before InitGoogleTest so that Qt removes its own options from argv first, and so that
    // it exists before any test makes a widget.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
