// A timer that carries an integer, as the job keeps its file index on one.
#pragma once

#include <QTimer>

namespace tessaro::app {

class TagTimer : public QTimer {
    Q_OBJECT
  public:
    using QTimer::QTimer;
    int Tag = 0;
};

}  // namespace tessaro::app
