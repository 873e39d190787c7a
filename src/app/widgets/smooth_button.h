// Rounded push buttons drawn by us: SmoothButton shows a centred picture on a
// white face with a grey bevel; SmoothToggleButton shows a caption and, as
// the window uses it, never stays down.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace tessaro::app {

class SmoothButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit SmoothButton(QWidget* parent = nullptr);

    void setPicture(const QPixmap& picture);
    const QPixmap& picture() const { return picture_; }
    void setRounding(int radius);
    int rounding() const { return rounding_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap picture_;
    int rounding_ = 20;
};

class SmoothToggleButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit SmoothToggleButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessaro::app
