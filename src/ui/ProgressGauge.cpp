#include "ProgressGauge.h"

#include <QAccessible>
#include <QPainter>
#include <algorithm>
#include <cstdint>

ProgressGauge::ProgressGauge(QWidget* parent) : QWidget(parent) {
  // Every pixel is drawn by paintEvent.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

int ProgressGauge::PercentDone() const {
  if (max_ == min_) return 0;
  return static_cast<int>((int64_t{progress_} - min_) * 100 / (int64_t{max_} - min_));
}

void ProgressGauge::SetMinValue(int value) { Change(value, std::max(value, max_), progress_); }

void ProgressGauge::SetMaxValue(int value) { Change(std::min(min_, value), value, progress_); }

void ProgressGauge::SetProgress(int value) { Change(min_, max_, value); }

void ProgressGauge::Change(int min, int max, int progress) {
  const int before = PercentDone();
  min_ = min;
  max_ = max;
  progress_ = std::clamp(progress, min_, max_);
  if (PercentDone() == before) return;
  // repaint(), not update(): the caller may hold the thread until its run ends.
  repaint();
  QAccessibleValueChangeEvent event(this, progress_);
  QAccessible::updateAccessibility(&event);
}

void ProgressGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect inner = rect().adjusted(1, 1, -1, -1);
  const int percent = PercentDone();
  const QRect bar(inner.left(), inner.top(), inner.width() * percent / 100, inner.height());
  const QRect rest(bar.right() + 1, inner.top(), inner.width() - bar.width(), inner.height());

  painter.fillRect(rect(), Qt::black);
  painter.fillRect(rest, Qt::white);

  // The text is drawn twice, each time clipped to one side of the bar's edge, so that it is
  // the inverse of whatever lies under it.
  const QString text = QString::number(percent) + QLatin1Char('%');
  painter.setClipRect(bar);
  painter.setPen(Qt::white);
  painter.drawText(rect(), Qt::AlignCenter, text);
  painter.setClipRect(rest);
  painter.setPen(Qt::black);
  painter.drawText(rect(), Qt::AlignCenter, text);
}
