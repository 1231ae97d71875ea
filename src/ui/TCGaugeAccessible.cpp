/*
 * Presents a gauge to assistive technology as a progress bar: the text value is the percentage,
 * while the numeric interface gives the raw progress with its bounds.
 */
#include "TCGaugeAccessible.h"

#include "TCGauge.h"

TCGaugeAccessible::TCGaugeAccessible(TCGauge* gauge)
    : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}

TCGauge* TCGaugeAccessible::Gauge() const { return static_cast<TCGauge*>(widget()); }

QString TCGaugeAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Value) return QString::number(Gauge()->PercentDone()) + QLatin1Char('%');
  return QAccessibleWidget::text(t);
}

// Qt asks here for the value interface; without this branch the numeric methods below would not be
// found.
void* TCGaugeAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QVariant TCGaugeAccessible::currentValue() const { return Gauge()->Progress(); }

// A progress bar displays its value, so a request to set it changes nothing.
void TCGaugeAccessible::setCurrentValue(const QVariant&) {}

QVariant TCGaugeAccessible::maximumValue() const { return Gauge()->MaxValue(); }

QVariant TCGaugeAccessible::minimumValue() const { return Gauge()->MinValue(); }

QVariant TCGaugeAccessible::minimumStepSize() const { return 1; }
