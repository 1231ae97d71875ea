#include "Application.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <new>

#include "AccessibleInterfaces.h"
#include "ErrorBox.h"
#include "ErrorText.h"
#include "LosslessQString.h"
#include "ProgramIcon.h"

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setWindowIcon(ProgramIcon());
  InstallAccessibleInterfaces();
}

Application::~Application() = default;

Application* Application::Instance() {
  return static_cast<Application*>(QCoreApplication::instance());
}

int Application::Run() {
  if (mainForm_ != nullptr) {
    // The main window opens active, so that its first activation comes at once.
    mainForm_->show();
    mainForm_->activateWindow();
  }
  return exec();
}

std::string Application::MessageOf(const std::exception& exception) {
  if (const auto* own = dynamic_cast<const Exception*>(&exception)) return own->Message();
  if (dynamic_cast<const std::bad_alloc*>(&exception) != nullptr) return "Out of memory";
  return exception.what();
}

void Application::ShowException(const std::exception& exception) {
  // A press that raised the failure must not leave the control holding the mouse.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();

  // The window to activate again: the active one or, for a box that follows a box at once,
  // the one the first box handed the activation back to, which has not arrived yet.
  QPointer<QWidget> active = QApplication::activeWindow();
  if (!active) active = reactivating_;
  const QPointer<QWidget> focus = active ? active->focusWidget() : nullptr;

  // Transient for a window of the program's own, never for Qt's hidden leader window: a box
  // of its own would get a task bar button and could be minimised alone, leaving the
  // program's windows disabled behind it.
  QWidget* owner = active ? active.data() : mainForm_;
  ErrorBox box(owner, title_, QStringFromBytes(MessageForDisplay(MessageOf(exception))));
  box.exec();

  reactivating_ = active;
  if (active) {
    // Asynchronous, as on every platform: the focus returns when the activation arrives.
    active->activateWindow();
    if (focus) focus->setFocus(Qt::ActiveWindowFocusReason);
  }
}

void Application::ShowAside(QWidget* owner, const QString& text) {
  auto* box = new ErrorBox(owner, title_, text);
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_ShowWithoutActivating);
  box->setAttribute(Qt::WA_DeleteOnClose);
  const bool ownerActive = owner->isActiveWindow();
  box->show();
  // Where the platform activates a window shown anyway (Qt's offscreen one, which does so
  // after this returns), the keyboard goes back to owner.
  if (ownerActive) owner->activateWindow();
}
