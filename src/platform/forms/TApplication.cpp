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
  if (mainForm_ != nullptr) mainForm_->show();
  return exec();
}

void TApplication::ShowException(const Exception& exception) {
  // A press that raised the failure must not leave the control holding the mouse.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();

  const QPointer<QWidget> active = QApplication::activeWindow();
  const QPointer<QWidget> focus = active ? active->focusWidget() : nullptr;

  QMessageBox box(QMessageBox::Critical, title_,
                  QString::fromLocal8Bit(MessageForDisplay(exception.Message())), QMessageBox::Ok);
  // Application-modal: every other window of the program is blocked until the box closes.
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();

  if (active) {
    active->activateWindow();
    if (focus) focus->setFocus(Qt::ActiveWindowFocusReason);
  }
}
