#pragma once

#include <QGroupBox>

// The platform's group box: an etched frame whose top line runs through the middle of the
// caption's line, with the caption drawn over the line, inset from the frame's left edge.
// The children's positions count from the box's top-left corner, as for any widget, not from
// below the caption. Qt's styles put the caption above the frame instead, and a child placed
// near the top would then sit on the line.
class EtchedGroupBox : public QGroupBox {
  Q_OBJECT

 public:
  explicit EtchedGroupBox(QWidget* parent = nullptr);

  // Where the caption is drawn, in the box's coordinates.
  QRect CaptionRect() const;
  // The y of the frame's top line (its dark half; the light half lies below it).
  int FrameTop() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr int kCaptionInset = 8;
};
