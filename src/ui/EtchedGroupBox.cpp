/*
 * Paints a group box's etched frame first, then clears a gap in its top edge for the caption, both
 * placed by the font.
 */
#include "EtchedGroupBox.h"

#include <QFontMetrics>
#include <QPainter>

EtchedGroupBox::EtchedGroupBox(QWidget* parent) : QGroupBox(parent) {}

QRect EtchedGroupBox::CaptionRect() const {
  const QFontMetrics metrics(font());
  return {kCaptionInset, 0, metrics.horizontalAdvance(title()), metrics.height()};
}

// A font height of 16 gives 7, so the frame's top edge passes behind the caption's middle.
int EtchedGroupBox::FrameTop() const { return QFontMetrics(font()).height() / 2 - 1; }

void EtchedGroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Etched: a shadow line with a light one just inside and below it.
  const QRect frame(0, FrameTop(), width(), height() - FrameTop());
  painter.setPen(palette().color(QPalette::Dark));
  // The outline reaches one pixel past the rectangle's size: at width 100 this covers columns 0 to
  // 98, the light one 1 to 99.
  painter.drawRect(frame.adjusted(0, 0, -2, -2));
  painter.setPen(palette().color(QPalette::Light));
  painter.drawRect(frame.adjusted(1, 1, -1, -1));

  if (title().isEmpty()) return;
  const QRect caption = CaptionRect();
  painter.fillRect(caption, palette().color(QPalette::Window));
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
}
