#include "PathField.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <optional>

#include "DroppedPath.h"

PathField::PathField(QWidget* parent) : QLineEdit(parent) {}

QString PathField::FirstLine(const QString& text) {
  const qsizetype lf = text.indexOf(QLatin1Char('\n'));
  const qsizetype cr = text.indexOf(QLatin1Char('\r'));
  qsizetype end = text.size();
  if (lf >= 0) end = lf;
  if (cr >= 0 && cr < end) end = cr;
  return text.left(end);
}

void PathField::focusInEvent(QFocusEvent* event) {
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

void PathField::focusOutEvent(QFocusEvent* event) {
  if (autoSelect_) {
    QLineEdit::focusOutEvent(event);
    return;
  }
  // QLineEdit keeps the selection only when the whole window loses the focus.
  QFocusEvent keep(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QLineEdit::focusOutEvent(&keep);
}

void PathField::PasteFirstLine(QClipboard::Mode mode) {
  if (isReadOnly()) return;
  const QString text = FirstLine(QGuiApplication::clipboard()->text(mode));
  // One local file's URL becomes its path, replacing the whole text, as a drop of it does.
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData(mode);
  if (const std::optional<QString> path = mime ? PastedPath(*mime, text) : std::nullopt) {
    const QString line = FirstLine(*path);
    if (this->text() == line) return;  // an equal text is no change
    selectAll();
    insert(line);
    return;
  }
  // As QLineEdit's paste: an empty clipboard still deletes a selection.
  if (!text.isEmpty() || hasSelectedText()) insert(text);
}

void PathField::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    PasteFirstLine(QClipboard::Clipboard);
    event->accept();
    return;
  }
  // Ctrl+Alt is AltGr on some keyboards, which types characters of its own.
  const Qt::KeyboardModifiers mods = event->modifiers();
  if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && !event->text().isEmpty() &&
      event->text().front().isPrint()) {
    event->ignore();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void PathField::mouseReleaseEvent(QMouseEvent* event) {
  // QLineEdit's own middle-click paste, with the first line only.
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() &&
      !isReadOnly()) {
    deselect();
    PasteFirstLine(QClipboard::Selection);
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void PathField::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  if (menu == nullptr) return;
  // QLineEdit's "Paste" would take the whole clipboard. It is found by its caption, in the
  // language QLineEdit shows it in, before the tab that precedes its shortcut.
  const QString pasteCaption = QCoreApplication::translate("QLineEdit", "&Paste");
  for (QAction* action : menu->actions()) {
    if (action->text().section(QLatin1Char('\t'), 0, 0) != pasteCaption) continue;
    action->setObjectName(QStringLiteral("edit-paste"));
    QObject::disconnect(action, &QAction::triggered, this, nullptr);
    connect(action, &QAction::triggered, this, [this] { PasteFirstLine(QClipboard::Clipboard); });
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

bool PathField::AcceptPathDrop(QDropEvent* event) const {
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

void PathField::dragEnterEvent(QDragEnterEvent* event) {
  if (!AcceptPathDrop(event)) QLineEdit::dragEnterEvent(event);
}

void PathField::dragMoveEvent(QDragMoveEvent* event) {
  // No drop caret: the path replaces the whole text, wherever it is dropped.
  if (!AcceptPathDrop(event)) QLineEdit::dragMoveEvent(event);
}

void PathField::dropEvent(QDropEvent* event) {
  if (!AcceptPathDrop(event)) {
    const QMimeData* mime = event->mimeData();
    if (!mime->hasText() || FirstLine(mime->text()) == mime->text()) {
      QLineEdit::dropEvent(event);
      return;
    }
    // The same drop with the first line of the text only.
    QMimeData firstLine;
    firstLine.setText(FirstLine(mime->text()));
    QDropEvent cut(event->position(), event->possibleActions(), &firstLine, event->buttons(),
                   event->modifiers(), event->type());
    QLineEdit::dropEvent(&cut);
    event->setDropAction(cut.dropAction());
    event->setAccepted(cut.isAccepted());
    return;
  }
  const QString path = FirstLine(*DroppedPath(*event->mimeData()));
  // The text changes after the drop has been answered: a save that fails opens the error box,
  // and the drag's source must not wait for the answer until the box is closed.
  QTimer::singleShot(0, this, [this, path] {
    // An equal text is no change, as for an assignment.
    if (text() == path) return;
    selectAll();
    insert(path);
  });
}
