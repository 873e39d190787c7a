// A flat panel with a white fill, a thin border and a picture centred near
// its top as the caption.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace tessaro::app {

class SmoothPanel : public QWidget {
    Q_OBJECT
  public:
    explicit SmoothPanel(QWidget* parent = nullptr);

    void setCaptionPicture(const QPixmap& picture);
    const QPixmap& captionPicture() const { return picture_; }
    void setBorderColor(const QColor& colour);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap picture_;
    QColor border_{0x99, 0x99, 0x99};
};

}  // namespace tessaro::app
