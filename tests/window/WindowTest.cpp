/*
 * Lets tests run code at a chosen event, record and close message boxes from a timer, and show the
 * form and read its settings file.
 */
#include "WindowTest.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

EventHook::EventHook(QObject* target, QEvent::Type type, std::function<void()> action)
    : target_(target), type_(type), action_(std::move(action)) {
  target_->installEventFilter(this);
}

bool EventHook::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_ && event->type() == type_) action_();
  // False lets the event go on to the target, so the action runs before the target handles it.
  return false;
}

BoxCloser::BoxCloser(std::function<void()> whileOpen) : whileOpen_(std::move(whileOpen)) {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box beside the window, once no modal one is open.
    if (box == nullptr) {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* aside = qobject_cast<QMessageBox*>(widget);
        if (aside != nullptr && aside->isVisible() && !aside->isModal()) box = aside;
      }
    }
    if (box == nullptr || !box->isVisible()) return;
    const QWidget* text = box->findChild<QWidget*>(QStringLiteral("tarnwick_wrapped_text"));
    // Recorded before the click, which closes the box; whileOpen_ also runs while it is still up.
    Boxes.push_back({box->windowTitle(), box->text(), box->icon(),
                     static_cast<int>(box->buttons().size()),
                     box->windowHandle()->transientParent(), box->geometry(),
                     text && text->isVisible() ? text->geometry() : QRect()});
    if (whileOpen_) whileOpen_();
    box->button(QMessageBox::Ok)->click();
  });
  timer_.start();
}

void WindowTest::ShowActive() {
  form_.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
}

std::string WindowTest::Ini() const {
  // A missing file and an empty one both give "", so a test for absence needs PathExists.
  return PathExists(dir_.File("tarnwick.ini")) ? ReadBytes(dir_.File("tarnwick.ini")) : "";
}
