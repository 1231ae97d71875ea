#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MainWindow.h"
#include "support/DirectoryState.h"
#include "support/TempDir.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QPoint& p, std::ostream* os) {
  *os << '(' << p.x() << ", " << p.y() << ')';
}
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << " by " << s.height(); }

// Runs action each time target receives an event of the given type, before target handles it.
// Pastes into field through its context menu's "Paste", as a user's right click does.
inline void PasteThroughContextMenu(QWidget* field) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(field, &event);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  auto* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
  ASSERT_NE(paste, nullptr);
  paste->trigger();
  menu->close();
}

class EventHook : public QObject {
 public:
  EventHook(QObject* target, QEvent::Type type, std::function<void()> action);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QObject* target_;
  QEvent::Type type_;
  std::function<void()> action_;
};

// What an error box showed.
struct ShownBox {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon;
  int ButtonCount;
  QWindow* TransientParent;  // the window the box belongs to
  QRect Geometry;
  QRect TextGeometry;  // where the message is drawn; empty when nowhere
};

// Closes every message box shortly after it opens, as a user clicking OK, and records it: a
// modal one, else one beside the window (Application::ShowAside), which opens without an event
// loop of its own, so that the test waits for it. whileOpen runs first, with the box open.
class BoxCloser {
 public:
  explicit BoxCloser(std::function<void()> whileOpen = {});

  std::vector<ShownBox> Boxes;

 private:
  std::function<void()> whileOpen_;
  QTimer timer_;
};

// A test in its own working directory, so that the window's tarnwick.ini lands there, with
// the real window, created but not yet shown.
class WindowTest : public ::testing::Test {
 protected:
  // Shows the window and waits until it is active: its first activation has then run.
  void ShowActive();
  // The settings file's content, or "" when there is none.
  std::string Ini() const;

  TempDir dir_;
  WorkingDirectory cwd_{dir_.Path()};
  MainWindow form_;
};
