#pragma once

#include <QClipboard>
#include <QLineEdit>

// The platform's one-line edit field. With AutoSelect off, entering the field by keyboard
// selects nothing and leaving it keeps the selection: the caret and the selection stay where
// they were. QLineEdit by itself selects all on Tab and deselects on every focus change.
//
// One line: a paste (keys, context menu), a middle-click paste and a drop keep only the text
// before the first line break (CR or LF) of what they bring, as the platform's one-line edit
// does; QLineEdit would take the line break into the text.
//
// A file dropped from a file manager replaces the whole text with the file's path (see
// DroppedPath), as an edit: textChanged follows as for typing, and Ctrl+Z brings the old text
// back. Every other drop is QLineEdit's own text drop. A paste of one local file's URL does the
// same (PastedPath).
//
// There is no menu and there are no mnemonics: Alt with a character types nothing.
class PathField : public QLineEdit {
  Q_OBJECT
  // Set from the window's definition.
  Q_PROPERTY(bool AutoSelect READ AutoSelect WRITE SetAutoSelect)

 public:
  explicit PathField(QWidget* parent = nullptr);

  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool on) { autoSelect_ = on; }

  // text up to its first CR or LF.
  static QString FirstLine(const QString& text);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Accepts event as a drop of one file's path, when it is one; false leaves it untouched.
  bool AcceptPathDrop(QDropEvent* event) const;
  // Replaces the selection with the first line of the clipboard's text, as one edit.
  void PasteFirstLine(QClipboard::Mode mode);

  bool autoSelect_ = true;
};
