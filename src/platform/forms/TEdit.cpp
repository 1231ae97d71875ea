#include "platform/forms/TEdit.h"

#include <QDropEvent>
#include <QFocusEvent>
#include <QTimer>
#include <optional>

#include "platform/forms/DroppedPath.h"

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

bool TEdit::AcceptPathDrop(QDropEvent* event) const {
  if (isReadOnly() || !DroppedPath(*event->mimeData())) return false;
  // The field only reads the file's name. The answer must never be a move, after which the
  // file manager may delete the file.
  if (event->possibleActions() & Qt::CopyAction) {
    event->setDropAction(Qt::CopyAction);
  } else if (event->possibleActions() & Qt::LinkAction) {
    event->setDropAction(Qt::LinkAction);
  } else {
    return false;
  }
  event->accept();
  return true;
}

void TEdit::dragEnterEvent(QDragEnterEvent* event) {
  if (!AcceptPathDrop(event)) QLineEdit::dragEnterEvent(event);
}

void TEdit::dragMoveEvent(QDragMoveEvent* event) {
  // No drop caret: the path replaces the whole text, wherever it is dropped.
  if (!AcceptPathDrop(event)) QLineEdit::dragMoveEvent(event);
}

void TEdit::dropEvent(QDropEvent* event) {
  if (!AcceptPathDrop(event)) {
    QLineEdit::dropEvent(event);
    return;
  }
  const QString path = *DroppedPath(*event->mimeData());
  // The text changes after the drop has been answered: a save that fails opens the error box,
  // and the drag's source must not wait for the answer until the box is closed.
  QTimer::singleShot(0, this, [this, path] {
    // An equal text is no change, as for an assignment.
    if (text() == path) return;
    selectAll();
    insert(path);
  });
}
