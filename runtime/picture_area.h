#pragma once
// The picture area: shows one frame at its natural size and turns the user's
// input into events for the viewer.

#include <QFrame>
#include <QImage>
#include <QRegion>
#include <functional>
#include <optional>

#include "runtime/input_queue.h"

namespace quorindel {

// Pointer position in pixels of the picture area to the viewer's user scale.
float userX(double pixelX);
float userY(double pixelY);

// The double-click distance in pixels that the desktop sets; negative gives
// Qt's own back. The interval is Qt's style hint, which the desktop sets too.
void setDoubleClickDistance(int pixels);
int doubleClickDistance();

// Tells the second press of a double click from a press of its own. Qt judges
// double clicks by the interval in force but by the distance it read at start;
// this judges them by the distance in force, as Qt does otherwise: the same
// button within the interval, and the pointer never further from the first
// press than the distance along either axis.
class DoubleClickTracker {
public:
    // A left press at `at` (screen pixels) at `timestamp` (ms); `qtDouble`
    // when Qt reported it as a double click. True when it ends one.
    bool leftPress(unsigned long timestamp, QPoint at, bool qtDouble);
    // Another button pressed: the next left press starts afresh.
    void otherPress() { first_.reset(); }
    void moved(QPoint to);

private:
    struct Press {
        unsigned long timestamp;
        QPoint at;
    };
    bool near(QPoint at) const;

    std::optional<Press> first_;  // a press that a second one may make double
};

// A picture held by where it differs from a backdrop that several pictures
// share: its own pixels over some rectangles, the backdrop's everywhere else.
class LayeredPicture {
public:
    // `own` is where the picture has pixels of its own, and `pixels` holds them:
    // for each rectangle of `own` in turn its rows one after another, in
    // Format_RGB32. The backdrop and the pixels must outlive the picture.
    LayeredPicture(const QImage& backdrop, QRegion own, const uchar* pixels)
        : backdrop_(&backdrop), own_(std::move(own)), pixels_(pixels) {}

    const QImage& backdrop() const { return *backdrop_; }
    const QRegion& own() const { return own_; }
    // Calls paint(rect, image) for each rectangle of own() with its pixels.
    template <class Paint>
    void forEachPiece(const Paint& paint) const {
        const uchar* at = pixels_;
        for (const QRect& rect : own_) {
            const qsizetype rowBytes = static_cast<qsizetype>(rect.width()) * 4;
            paint(rect, QImage(at, rect.width(), rect.height(), rowBytes, QImage::Format_RGB32));
            at += rowBytes * rect.height();
        }
    }
    // The whole picture in one image.
    QImage toImage() const;

private:
    const QImage* backdrop_;
    QRegion own_;
    const uchar* pixels_;
};

class PictureArea final : public QFrame {
public:
    PictureArea(InputQueue& input, QWidget* parent);

    // Shown from now on, not copied. From one picture to another over the same
    // backdrop only where either has pixels of its own is repainted.
    void setPicture(const LayeredPicture* picture);
    const LayeredPicture* picture() const { return picture_; }

    // Called after each repaint of the interior, with the picture on show.
    void setPaintObserver(std::function<void(const LayeredPicture*)> observer) { observer_ = std::move(observer); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Characters the desktop's input handling composed (dead keys, Compose).
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // The only focusable control: Tab must not move the focus away.
    bool focusNextPrevChild(bool next) override;

private:
    void pushCharacters(const QString& text);
    void pressed(QMouseEvent* event, bool qtDouble);

    InputQueue& input_;
    const LayeredPicture* picture_ = nullptr;
    bool leftPressed_ = false;
    DoubleClickTracker doubleClicks_;
    std::function<void(const LayeredPicture*)> observer_;
};

}  // namespace quorindel
