/*
 * Blinks with a single-shot timer that each toggle re-arms, alternating the on and off intervals.
 * Every change repaints, and new text or a font change resizes the widget to the text's width and
 * line height.
 */
#include "app/widgets/blinking_label.h"

#include <QEvent>
#include <QPainter>

namespace tessaro::app {

BlinkingLabel::BlinkingLabel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &BlinkingLabel::toggle);
}

void BlinkingLabel::setText(const QString& text) {
    text_ = text;
    fitToText();
    update();
}

void BlinkingLabel::setFontColor(const QColor& colour) {
    fontColour_ = colour;
    update();
}

void BlinkingLabel::setBlinkColor(const QColor& colour) {
    blinkColour_ = colour;
    update();
}

void BlinkingLabel::setBlinkIntervals(int offMs, int onMs) {
    offMs_ = offMs;
    onMs_ = onMs;
}

void BlinkingLabel::setBlinking(bool on) {
    if (on == blinking())
        return;
    // Starting or stopping always leaves the text in the font colour. A call with the current
    // state returns earlier and changes nothing.
    inBlinkPhase_ = false;
    if (on)
        timer_.start(onMs_);
    else
        timer_.stop();
    update();
}

void BlinkingLabel::toggle() {
    inBlinkPhase_ = !inBlinkPhase_;
    // Entering the blink phase waits the off interval and leaving it waits the on interval. With
    // 300 and 500, the text shows 500 ms in the font colour, then 300 ms in the blink colour.
    timer_.start(inBlinkPhase_ ? offMs_ : onMs_);
    update();
}

QSize BlinkingLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_), metrics.height()};
}

void BlinkingLabel::fitToText() {
    resize(sizeHint());
}

void BlinkingLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        fitToText();
    QWidget::changeEvent(event);
}

void BlinkingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(currentColor());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

}  // namespace tessaro::app
