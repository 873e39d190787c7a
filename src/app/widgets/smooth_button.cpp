/*
 * Paints two rounded QAbstractButton kinds by hand: one shows a picture centred on a white,
 * vertically shaded face with a one-pixel grey rim, the other a single-line caption on a flat face
 * inside a light inner ring and a grey outer ring. The setters only store a value and call
 * update(), so the next paintEvent redraws; pressed, hover and enabled states are read while
 * painting.
 */
#include "app/widgets/smooth_button.h"

#include <QPainter>
#include <QPainterPath>

namespace tessaro::app {

namespace {

const QColor kGreyBevel(0xA0, 0xA0, 0xA0);
const QColor kInnerBorder(0xE1, 0xE1, 0xE1);
const QColor kPressed(0x00, 0x75, 0xEA);
const QColor kGray(0x80, 0x80, 0x80);
const QColor kSilver(0xC0, 0xC0, 0xC0);

// Builds a path with equal x and y corner radii, so each corner is a quarter circle.
QPainterPath Rounded(const QRectF& r, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

}  // namespace

SmoothButton::SmoothButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
}

void SmoothButton::setPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void SmoothButton::setRounding(int radius) {
    rounding_ = radius;
    update();
}

// Adds 8 px of face around each side of the picture, so a 32x32 picture gives 48x48.
QSize SmoothButton::sizeHint() const {
    return picture_.size() + QSize(16, 16);
}

void SmoothButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moving the edges in by half a pixel puts the 1 px pen on whole pixels instead of blurring it
    // over two.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The radius is capped at half the shorter side: rounding_ 20 on a 30 px tall button gives
    // min(20, 29/2) = 14.5, a full pill end.
    const qreal radius = qMin<qreal>(rounding_, qMin(outer.width(), outer.height()) / 2);
    // The bevel: a grey rim and a soft shade on the lower half of the face.
    QLinearGradient face(outer.topLeft(), outer.bottomLeft());
    const bool down = isDown();
    face.setColorAt(0.0, down ? QColor(0xEE, 0xEE, 0xEE) : Qt::white);
    face.setColorAt(0.55, down ? QColor(0xE4, 0xE4, 0xE4) : Qt::white);
    face.setColorAt(1.0, down ? QColor(0xDA, 0xDA, 0xDA) : QColor(0xF0, 0xF0, 0xF0));
    p.fillPath(Rounded(outer, radius), face);
    // The rim darkens only while the mouse is over an enabled button.
    p.setPen(QPen(underMouse() && isEnabled() ? kGreyBevel.darker(115) : kGreyBevel, 1));
    p.drawPath(Rounded(outer, radius));
    if (!picture_.isNull()) {
        QPointF at = QRectF(rect()).center() - QPointF(picture_.width(), picture_.height()) / 2;
        // Shifts the picture one pixel down and right while pressed, so the press is visible.
        if (down)
            at += QPointF(1, 1);
        p.setOpacity(isEnabled() ? 1.0 : 0.45);
        p.drawPixmap(at, picture_);
    }
}

SmoothToggleButton::SmoothToggleButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setCheckable(false);
}

QSize SmoothToggleButton::sizeHint() const {
    const QFontMetrics m(font());
    // Leaves 8 px beside the caption and 3 px above and below it.
    return {m.horizontalAdvance(text()) + 16, m.height() + 6};
}

void SmoothToggleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = qMin<qreal>(5, outer.height() / 2);
    QColor face = Qt::white;
    // A disabled button stays silver even while down; otherwise pressing fills it blue.
    if (!isEnabled())
        face = kSilver;
    else if (isDown())
        face = kPressed;
    p.fillPath(Rounded(outer, radius), face);
    p.setPen(QPen(kInnerBorder, 1));
    // The inner ring sits 1 px inside, its radius cut by 1 and kept from going negative.
    p.drawPath(Rounded(outer.adjusted(1, 1, -1, -1), qMax<qreal>(radius - 1, 0)));
    p.setPen(QPen(kGray, 1));
    p.drawPath(Rounded(outer, radius));
    p.setFont(font());
    p.setPen(isDown() && isEnabled() ? QColor(Qt::white) : palette().color(QPalette::ButtonText));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace tessaro::app
