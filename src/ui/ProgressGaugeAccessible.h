#pragma once

#include <QAccessibleWidget>

class ProgressGauge;

// What assistive technology reads of the gauge: a progress bar whose value, minimum and maximum
// are the gauge's position and range, and whose text is the percentage it shows ("37%").
// Read-only: setting the value changes nothing.
class ProgressGaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ProgressGaugeAccessible(ProgressGauge* gauge);

  QString text(QAccessible::Text t) const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  QVariant currentValue() const override;
  void setCurrentValue(const QVariant& value) override;
  QVariant maximumValue() const override;
  QVariant minimumValue() const override;
  QVariant minimumStepSize() const override;

 private:
  ProgressGauge* Gauge() const;
};
