#include "platform/forms/TApplication.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "platform/ErrorText.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TApplication::~TApplication() = default;

TApplication* TApplication::Instance() {
  return static_cast<TApplication*>(QCoreApplication::instance());
}

int TApplication::Run() {
  if (mainForm_ != nullptr) {
    // The main window opens active, so that its first activation comes at once.
    mainForm_->show();
    mainForm_->activateWindow();
  }
  return exec();
}

void TApplication::ShowException(const Exception& exception) {
  // A press that raised the failure must not leave the control holding the mouse.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();

  // The window to activate again: the active one or, for a box that follows a box at once,
  // the one the first box handed the activation back to, which has not arrived yet.
  QPointer<QWidget> active = QApplication::activeWindow();
  if (!active) active = reactivating_;
  const QPointer<QWidget> focus = active ? active->focusWidget() : nullptr;

  QMessageBox box(QMessageBox::Critical, title_,
                  QString::fromLocal8Bit(MessageForDisplay(exception.Message())), QMessageBox::Ok);
  // Application-modal: every other window of the program is blocked until the box closes.
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();

  reactivating_ = active;
  if (active) {
    // Asynchronous, as on every platform: the focus returns when the activation arrives.
    active->activateWindow();
    if (focus) focus->setFocus(Qt::ActiveWindowFocusReason);
  }
}
