#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// The platform's activation event of a form: Activated is emitted when the form becomes the
// application's active form, that is when the input focus passes into it from no form or from
// another form of this program. Switching to another program and back, or closing a message
// box, leaves the active form as it was and emits nothing; so a program with one form sees
// the event once, at its first activation.
class FormActivationWatcher : public QObject {
  Q_OBJECT

 public:
  // Watches form, which owns this object.
  explicit FormActivationWatcher(QWidget* form);

 signals:
  void Activated();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* form_;
  // The application's active form: the last form that took the focus. A message box is none.
  inline static QPointer<QWidget> activeForm_;
};
