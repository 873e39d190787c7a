// The status line: a transparent label that sizes itself to its text and
// blinks, drawing its text in the font colour for the "on" interval and in
// the blink colour for the "off" interval.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace tessaro::app {

class BlinkingLabel : public QWidget {
    Q_OBJECT
  public:
    explicit BlinkingLabel(QWidget* parent = nullptr);

    QString text() const { return text_; }
    // Replaces the text and resizes the label to fit it.
    void setText(const QString& text);

    void setFontColor(const QColor& colour);
    void setBlinkColor(const QColor& colour);
    void setBlinkIntervals(int offMs, int onMs);
    void setBlinking(bool on);
    bool blinking() const { return timer_.isActive(); }
    int blinkIntervalOff() const { return offMs_; }
    int blinkIntervalOn() const { return onMs_; }

    // The colour the text is drawn in at this moment.
    QColor currentColor() const { return inBlinkPhase_ ? blinkColour_ : fontColour_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void toggle();
    void fitToText();

    QString text_;
    QColor fontColour_{Qt::black};
    QColor blinkColour_{Qt::black};
    int offMs_ = 300;
    int onMs_ = 500;
    bool inBlinkPhase_ = false;
    QTimer timer_;
};

}  // namespace tessaro::app
