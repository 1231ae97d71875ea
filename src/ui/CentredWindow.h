#pragma once

#include <QObject>

class QWidget;

// Centres a top-level window on its screen, frame included, when it is first shown. The frame
// a window manager adds is known only once the window is on the screen, so the window is
// placed by its client area when it is shown and moved once more, at its first activation,
// when the frame then turns out to be off centre. Later moves by the user stay.
class CentredWindow : public QObject {
 public:
  // Watches window, which owns this object.
  explicit CentredWindow(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Centre();

  QWidget* window_;
  bool shown_ = false;
  bool framed_ = false;
};
