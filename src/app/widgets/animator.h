// Plays a list of frames: one every frame interval, and after the last a
// pause before it starts again at the first. The first run may begin at a
// later frame.
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <vector>

namespace tessaro::app {

class Animator : public QWidget {
    Q_OBJECT
  public:
    explicit Animator(QWidget* parent = nullptr);

    void setFrames(std::vector<QPixmap> frames);
    void setFrameInterval(int ms) { frameMs_ = ms; }
    void setPauseAfterLast(int ms) { pauseMs_ = ms; }
    // Starts playing at `firstFrame`; later runs start at frame 0.
    void start(int firstFrame = 0);
    void stop() { timer_.stop(); }
    bool running() const { return timer_.isActive(); }

    int currentFrame() const { return frame_; }
    // How long the current frame stays before advance() moves on.
    int currentDelay() const;
    // Moves to the next frame; the timer calls it.
    void advance();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<QPixmap> frames_;
    int frame_ = 0;
    int frameMs_ = 200;
    int pauseMs_ = 0;
    QTimer timer_;
};

}  // namespace tessaro::app
