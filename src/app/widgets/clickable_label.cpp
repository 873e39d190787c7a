/*
 * Emits clicked only for a left-button release inside the label, after QLabel's own handling.
 */
#include "app/widgets/clickable_label.h"

#include <QMouseEvent>

namespace tessaro::app {

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

}  // namespace tessaro::app
