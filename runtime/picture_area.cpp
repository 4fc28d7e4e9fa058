#include "runtime/picture_area.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <atomic>
#include <cstdlib>

#include "viewer/quorindel.h"

namespace quorindel {
namespace {

std::int16_t buttonState(Qt::MouseButtons buttons) {
    return static_cast<std::int16_t>(((buttons & Qt::LeftButton) ? 1 : 0) | ((buttons & Qt::RightButton) ? 2 : 0) |
                                     ((buttons & Qt::MiddleButton) ? 4 : 0));
}

std::int16_t shiftState(Qt::KeyboardModifiers modifiers) {
    return static_cast<std::int16_t>(((modifiers & Qt::ShiftModifier) ? 1 : 0) |
                                     ((modifiers & Qt::ControlModifier) ? 2 : 0) |
                                     ((modifiers & Qt::AltModifier) ? 4 : 0));
}

std::atomic<int> desktopDistance{-1};

}  // namespace

void setDoubleClickDistance(int pixels) { desktopDistance.store(pixels < 0 ? -1 : pixels); }

int doubleClickDistance() {
    const int desktop = desktopDistance.load();
    return desktop >= 0 ? desktop : QGuiApplication::styleHints()->mouseDoubleClickDistance();
}

bool DoubleClickTracker::near(QPoint at) const {
    const int distance = doubleClickDistance();
    return std::abs(at.x() - first_->at.x()) <= distance && std::abs(at.y() - first_->at.y()) <= distance;
}

void DoubleClickTracker::moved(QPoint to) {
    if (first_ && !near(to)) {
        first_.reset();
    }
}

bool DoubleClickTracker::leftPress(unsigned long timestamp, QPoint at, bool qtDouble) {
    // Qt has checked the interval of its double clicks; a press it passed on
    // as such is checked here against the interval in force.
    const bool isDouble =
        first_ && near(at) &&
        (qtDouble || timestamp - first_->timestamp <
                         static_cast<unsigned long>(QGuiApplication::styleHints()->mouseDoubleClickInterval()));
    // A third press starts afresh, as in Qt.
    first_ = isDouble ? std::nullopt : std::optional<Press>(Press{timestamp, at});
    return isDouble;
}

float userX(double pixelX) {
    return static_cast<float>((pixelX - kPictureBorder) * static_cast<double>(kScaleWidth) / kInteriorWidth);
}

float userY(double pixelY) {
    return static_cast<float>((pixelY - kPictureBorder) * static_cast<double>(kScaleHeight) / kInteriorHeight);
}

PictureArea::PictureArea(InputQueue& input, QWidget* parent) : QFrame(parent), input_(input) {
    setObjectName(QStringLiteral("Picture1"));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(kPictureBorder);
    setGeometry(0, 0, kPictureWidth, kPictureHeight);
    setFocusPolicy(Qt::StrongFocus);
    // Without it Qt's input context never sees the keys, and a dead key
    // followed by another arrives as that other key alone.
    setAttribute(Qt::WA_InputMethodEnabled);
    // The keys are commands, not text to complete or correct.
    setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    setMouseTracking(true);
    // Every repaint covers the interior with the picture or black.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage LayeredPicture::toImage() const {
    QImage whole = backdrop_->copy();
    QPainter painter(&whole);
    forEachPiece([&](const QRect& rect, const QImage& pixels) { painter.drawImage(rect.topLeft(), pixels); });
    return whole;
}

void PictureArea::setPicture(const LayeredPicture* picture) {
    if (picture == picture_) {
        return;
    }
    const QRect interior = contentsRect();
    const bool sameBackdrop =
        picture_ != nullptr && picture != nullptr && &picture_->backdrop() == &picture->backdrop();
    const QRegion area =
        sameBackdrop ? picture_->own().united(picture->own()).translated(interior.topLeft()) & interior : interior;
    picture_ = picture;
    // Painted at once rather than at the next processing of events, so that
    // each frame is on the screen for the whole pause that follows it.
    if (!area.isEmpty()) {
        repaint(area);
        // Qt's Wayland platform hands the frame to the compositor only when
        // events are next processed, after the pause; input stays queued.
        static const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
        if (wayland) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
}

void PictureArea::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    const QRect interior = contentsRect();
    const QRegion dirty = event->region() & interior;
    if (dirty.isEmpty()) {
        return;
    }
    QPainter painter(this);
    QRegion uncovered = dirty;
    if (picture_ != nullptr) {
        // Each pixel is drawn once: the picture's own where it has them, the backdrop around them.
        const QPoint origin = interior.topLeft();
        const QRect whole(origin, picture_->backdrop().size());
        for (const QRect& rect : (dirty & whole).subtracted(picture_->own().translated(origin))) {
            painter.drawImage(rect, picture_->backdrop(), rect.translated(-origin));
        }
        picture_->forEachPiece([&](const QRect& piece, const QImage& pixels) {
            const QRect at = piece.translated(origin);
            for (const QRect& rect : dirty & at) {
                painter.drawImage(rect, pixels, rect.translated(-at.topLeft()));
            }
        });
        uncovered -= whole;
    }
    // Whatever the picture does not cover stays black.
    for (const QRect& rect : uncovered) {
        painter.fillRect(rect, Qt::black);
    }
    painter.end();
    if (observer_) {
        observer_(picture_);
    }
}

void PictureArea::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    if (text.isEmpty() && event->key() == Qt::Key_Escape) {
        input_.push(KeyPress{27});
        return;
    }
    pushCharacters(text);
}

void PictureArea::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text was typed; a pre-edit is still being composed.
    pushCharacters(event->commitString());
    event->accept();
}

QVariant PictureArea::inputMethodQuery(Qt::InputMethodQuery query) const {
    // No text of its own: an empty field with the caret at the picture's corner.
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImSurroundingText:
        case Qt::ImCurrentSelection:
        case Qt::ImTextBeforeCursor:
        case Qt::ImTextAfterCursor:
            return QString();
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
            return 0;
        case Qt::ImCursorRectangle:
            return QRect(contentsRect().topLeft(), QSize(1, fontMetrics().height()));
        default:
            return QFrame::inputMethodQuery(query);
    }
}

void PictureArea::pushCharacters(const QString& text) {
    for (const QChar c : text) {
        input_.push(KeyPress{static_cast<std::int16_t>(c.unicode())});
    }
}

void PictureArea::mousePressEvent(QMouseEvent* event) { pressed(event, false); }

void PictureArea::mouseDoubleClickEvent(QMouseEvent* event) { pressed(event, true); }

void PictureArea::pressed(QMouseEvent* event, bool qtDouble) {
    if (event->button() != Qt::LeftButton) {
        doubleClicks_.otherPress();
        return;
    }
    if (doubleClicks_.leftPress(event->timestamp(), event->globalPosition().toPoint(), qtDouble)) {
        // The release that follows belongs to the double click, not to a click.
        leftPressed_ = false;
        input_.push(DoubleClick{});
    } else {
        leftPressed_ = true;
    }
}

void PictureArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (leftPressed_ && rect().contains(event->position().toPoint())) {
        input_.push(Click{});
    }
    leftPressed_ = false;
}

void PictureArea::mouseMoveEvent(QMouseEvent* event) {
    doubleClicks_.moved(event->globalPosition().toPoint());
    const QPointF position = event->position();
    input_.push(MouseMove{buttonState(event->buttons()), shiftState(event->modifiers()), userX(position.x()),
                          userY(position.y())});
}

bool PictureArea::focusNextPrevChild(bool /*next*/) { return false; }

}  // namespace quorindel
