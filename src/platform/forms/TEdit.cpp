#include "platform/forms/TEdit.h"

#include <QFocusEvent>

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

void TEdit::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                          reason == Qt::ShortcutFocusReason;
  if (autoSelect_ || !byKeyboard) {
    QLineEdit::focusInEvent(event);
    return;
  }
  // QLineEdit selects all only for these reasons; the focus arrives the same way otherwise.
  QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
  QLineEdit::focusInEvent(&plain);
}

void TEdit::focusOutEvent(QFocusEvent* event) {
  if (autoSelect_) {
    QLineEdit::focusOutEvent(event);
    return;
  }
  // QLineEdit keeps the selection only when the whole window loses the focus.
  QFocusEvent keep(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QLineEdit::focusOutEvent(&keep);
}
