/*
 * Answers accessibility queries about a gauge from the live widget, keeping no copy of its values.
 */
#include "ProgressGaugeAccessible.h"

#include "ProgressGauge.h"

ProgressGaugeAccessible::ProgressGaugeAccessible(ProgressGauge* gauge)
    : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}

ProgressGauge* ProgressGaugeAccessible::Gauge() const {
  return static_cast<ProgressGauge*>(widget());
}

QString ProgressGaugeAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Value) return QString::number(Gauge()->PercentDone()) + QLatin1Char('%');
  return QAccessibleWidget::text(t);
}

void* ProgressGaugeAccessible::interface_cast(QAccessible::InterfaceType type) {
  // The cast adjusts the pointer to the second base; a bare this, returned as void*, would miss
  // it.
  if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

// The raw position, not the percentage: at 5 in a range of 0 to 20 this gives 5, while text()
// gives "25%".
QVariant ProgressGaugeAccessible::currentValue() const { return Gauge()->Progress(); }

void ProgressGaugeAccessible::setCurrentValue(const QVariant&) {}

QVariant ProgressGaugeAccessible::maximumValue() const { return Gauge()->MaxValue(); }

QVariant ProgressGaugeAccessible::minimumValue() const { return Gauge()->MinValue(); }

QVariant ProgressGaugeAccessible::minimumStepSize() const { return 1; }
