#pragma once
// The picture area: shows one frame at its natural size and turns the user's
// input into events for the viewer.

#include <QFrame>
#include <QImage>
#include <functional>

#include "runtime/input_queue.h"

namespace quorindel {

// Pointer position in pixels of the picture area to the viewer's user scale.
float userX(double pixelX);
float userY(double pixelY);

class PictureArea final : public QFrame {
public:
    PictureArea(InputQueue& input, QWidget* parent);

    void setPicture(const QImage* picture);
    // Where, in picture coordinates, the pictures shown here differ from each
    // other: a change of picture repaints only that.
    void setChangingArea(const QRect& area) { changingArea_ = area; }
    const QImage* picture() const { return picture_; }

    // Called after each repaint of the interior, with the picture on show.
    void setPaintObserver(std::function<void(const QImage*)> observer) { observer_ = std::move(observer); }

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

    InputQueue& input_;
    const QImage* picture_ = nullptr;
    // Until told otherwise, any picture may differ anywhere.
    QRect changingArea_{0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    bool leftPressed_ = false;
    std::function<void(const QImage*)> observer_;
};

}  // namespace quorindel
