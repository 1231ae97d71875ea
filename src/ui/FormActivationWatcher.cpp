/*
 * Emits a signal when the watched form is activated and was not the last one recorded.
 */
#include "FormActivationWatcher.h"

#include <QEvent>
#include <QWidget>

FormActivationWatcher::FormActivationWatcher(QWidget* form) : QObject(form), form_(form) {
  form_->installEventFilter(this);
}

bool FormActivationWatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_ && event->type() == QEvent::WindowActivate && activeForm_ != form_) {
    // Set before emitting, so that a nested activation of this form emits nothing.
    activeForm_ = form_;
    emit Activated();
  }
  return false;
}
