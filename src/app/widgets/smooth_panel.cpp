/*
 * Draws a plain panel: a white fill, a one-pixel border in a settable colour, and an optional
 * picture centred across the width 40 px below the top. Both setters call update() so the change
 * shows on the next paint.
 */
#include "app/widgets/smooth_panel.h"

#include <QPainter>

namespace tessaro::app {

namespace {
constexpr int kCaptionTop = 40;
}

SmoothPanel::SmoothPanel(QWidget* parent) : QWidget(parent) {}

void SmoothPanel::setCaptionPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void SmoothPanel::setBorderColor(const QColor& colour) {
    border_ = colour;
    update();
}

void SmoothPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(border_);
    // The rectangle shrinks by one pixel so the right and bottom border lines fall inside the
    // widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    if (!picture_.isNull())
        p.drawPixmap((width() - picture_.width()) / 2, kCaptionTop, picture_);
}

}  // namespace tessaro::app
