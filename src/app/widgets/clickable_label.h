// A label that reports clicks: the banner picture and the address bar.
#pragma once

#include <QLabel>

namespace tessaro::app {

class ClickableLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace tessaro::app
