/*
 * Plays frames with one single-shot timer: each timeout advances a frame and then re-arms with
 * that frame's own delay. Frame and pause times set between ticks therefore apply from the next
 * tick.
 */
#include "app/widgets/animator.h"

#include <QPainter>
#include <algorithm>

namespace tessaro::app {

Animator::Animator(QWidget* parent) : QWidget(parent) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        advance();
        timer_.start(currentDelay());
    });
}

void Animator::setFrames(std::vector<QPixmap> frames) {
    frames_ = std::move(frames);
    frame_ = 0;
    update();
}

void Animator::start(int firstFrame) {
    if (frames_.empty())
        return;
    frame_ = std::clamp(firstFrame, 0, static_cast<int>(frames_.size()) - 1);
    timer_.start(currentDelay());
    update();
}

int Animator::currentDelay() const {
    // With four frames, 200 ms and a 1000 ms pause, frame 3 stays 1200 ms and frames 0 to 2 stay
    // 200 ms each.
    const bool last = !frames_.empty() && frame_ == static_cast<int>(frames_.size()) - 1;
    return last ? frameMs_ + pauseMs_ : frameMs_;
}

void Animator::advance() {
    if (frames_.empty())
        return;
    frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
    update();
}

void Animator::paintEvent(QPaintEvent*) {
    if (frames_.empty())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, frames_[static_cast<size_t>(frame_)]);
}

}  // namespace tessaro::app
