#pragma once

#include <QWidget>

// The platform's progress gauge with its defaults: a horizontal black bar on white that fills
// from the left in steps of one percent, a one-pixel black frame, and the whole-number
// percentage centred over it, white over the bar and black over the rest.
//
// Range 0 ... 100 and position 0 until set. Each setter first brings the position into the
// range; the gauge then repaints at once (inside the call, not at the next turn of the event
// loop) when the percentage shown has changed, and only then, so stepping it is cheap; then it
// also tells assistive technology that its value changed (see ProgressGaugeAccessible).
class ProgressGauge : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressGauge(QWidget* parent = nullptr);

  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  int Progress() const { return progress_; }
  // (Progress - MinValue) * 100 / (MaxValue - MinValue), whole part; 0 for an empty range.
  int PercentDone() const;

  // A minimum above the maximum takes the maximum along, and a maximum below the minimum
  // the minimum, so that the range is never empty the wrong way round.
  void SetMinValue(int value);
  void SetMaxValue(int value);
  void SetProgress(int value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Change(int min, int max, int progress);

  int min_ = 0;
  int max_ = 100;
  int progress_ = 0;
};
