#pragma once

#include <QLineEdit>

// The platform's one-line edit field. With AutoSelect off, entering the field by keyboard
// selects nothing and leaving it keeps the selection: the caret and the selection stay where
// they were. QLineEdit by itself selects all on Tab and deselects on every focus change.
//
// A file dropped from a file manager replaces the whole text with the file's path (see
// DroppedPath), as an edit: textChanged follows as for typing, and Ctrl+Z brings the old text
// back. Every other drop is QLineEdit's own text drop.
class TEdit : public QLineEdit {
  Q_OBJECT
  // Set from the window's definition.
  Q_PROPERTY(bool AutoSelect READ AutoSelect WRITE SetAutoSelect)

 public:
  explicit TEdit(QWidget* parent = nullptr);

  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool on) { autoSelect_ = on; }

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Accepts event as a drop of one file's path, when it is one; false leaves it untouched.
  bool AcceptPathDrop(QDropEvent* event) const;

  bool autoSelect_ = true;
};
