#include "CentredWindow.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

CentredWindow::CentredWindow(QWidget* window) : QObject(window), window_(window) {
  window_->installEventFilter(this);
}

void CentredWindow::Centre() {
  const QScreen* screen = window_->screen();
  if (screen == nullptr) return;
  // Asked of the window system each time: the widget's copy of the frame can lag behind.
  QWindow* handle = window_->windowHandle();
  const QRect frame = handle != nullptr ? handle->frameGeometry() : window_->frameGeometry();
  const QRect client = handle != nullptr ? handle->geometry() : window_->geometry();
  const QPoint centre = screen->geometry().center();
  // The frame's top-left for a centred frame, and where that puts the client area.
  const QPoint frameTopLeft(centre.x() - (frame.width() - 1) / 2,
                            centre.y() - (frame.height() - 1) / 2);
  const QPoint clientTopLeft = frameTopLeft + (client.topLeft() - frame.topLeft());
  if (client.topLeft() == clientTopLeft) return;
  // By the client area, which the window system places as asked; the widget's own move would
  // take its lagging copy of the frame for the truth.
  if (handle != nullptr) {
    handle->setPosition(clientTopLeft);
  } else {
    window_->move(frameTopLeft);
  }
}

bool CentredWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  if (event->type() == QEvent::Show && !shown_) {
    shown_ = true;
    Centre();
  } else if (event->type() == QEvent::WindowActivate && !framed_) {
    framed_ = true;
    Centre();
  }
  return false;
}
