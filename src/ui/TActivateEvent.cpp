/*
 * Filters the events of one form and emits Activated when its window becomes active while
 * activeForm_ holds a different form.
 */
#include "TActivateEvent.h"

#include <QEvent>
#include <QWidget>

TActivateEvent::TActivateEvent(QWidget* form) : QObject(form), form_(form) {
  form_->installEventFilter(this);
}

bool TActivateEvent::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_ && event->type() == QEvent::WindowActivate && activeForm_ != form_) {
    activeForm_ = form_;
    emit Activated();
  }
  // False lets the form handle the event as usual.
  return false;
}
