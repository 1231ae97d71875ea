#include "RunInputDiscard.h"

#include <QApplication>
#include <QEvent>

namespace {

bool IsInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

}  // namespace

RunInputDiscard::RunInputDiscard() { QApplication::instance()->installEventFilter(this); }

RunInputDiscard::~RunInputDiscard() {
  // What the window system queued during the run, input discarded by the filter.
  QApplication::sendPostedEvents();
  QApplication::processEvents(QEventLoop::AllEvents);
  QApplication::instance()->removeEventFilter(this);
}

bool RunInputDiscard::eventFilter(QObject*, QEvent* event) {
  // A box that something handled meanwhile opens (a failed first load of the settings) must
  // stay answerable: it is the only window that takes input then.
  return IsInput(event->type()) && QApplication::activeModalWidget() == nullptr;
}
