#pragma once

#include <QLineEdit>

// The platform's one-line edit field. With AutoSelect off, entering the field by keyboard
// selects nothing and leaving it keeps the selection: the caret and the selection stay where
// they were. QLineEdit by itself selects all on Tab and deselects on every focus change.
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

 private:
  bool autoSelect_ = true;
};
