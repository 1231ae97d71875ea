#pragma once

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <memory>
#include <vector>

#include "Exception.h"

// The platform's application object: the program's title, the forms it owns, the event loop,
// and the error display for the failures that the program's event handlers let through.
class Application : public QApplication {
 public:
  // Also sets the program's icon, which every window and error box then shows, and makes the
  // program's widgets readable by assistive technology (AccessibleInterfaces.h).
  Application(int& argc, char** argv);
  // Destroys the forms while the application still exists.
  ~Application() override;

  // The one application object of the process; nullptr before it is created.
  static Application* Instance();

  // The program's title: the caption of every error box. Not a window's caption, and not
  // appended to one (Qt appends a set application display name; none is set).
  void SetTitle(const QString& title) { title_ = title; }
  const QString& Title() const { return title_; }

  // Creates a form owned by the application and stores it in form; the first one created
  // becomes the main form. A failure in the form's constructor passes to the caller.
  template <class Form>
  void CreateForm(Form*& form) {
    auto created = std::make_unique<Form>();
    form = created.get();
    if (forms_.empty()) mainForm_ = form;
    forms_.push_back(std::move(created));
  }

  // Shows the main form, active, and handles events until it is closed; returns the loop's
  // code.
  int Run();

  // The error display: a modal box (ErrorBox) with the message (after the final-period rule),
  // the title as caption, the error icon and one OK button, owned by the active window, else
  // the main form. While it is open the program's windows take no input and cannot be closed;
  // when the user has closed it, the window that was active is activated again with the focus
  // where it was. Returns when the box is closed.
  void ShowException(const std::exception& exception);

  // The error display for a failure that the user may go on typing through (a settings file
  // that cannot be written): the same box, with text as it is, beside owner rather than over
  // it. It takes neither the keyboard nor the other windows' input, so that no key typed into
  // owner is lost to it, and closes by its OK. Returns at once.
  void ShowAside(QWidget* owner, const QString& text);

  // The text the error display shows for exception, before the final-period rule: an
  // Exception's message; "Out of memory" for std::bad_alloc; what() for any other.
  static std::string MessageOf(const std::exception& exception);

  // Runs one of the program's handlers for an event, as the platform dispatches an event to
  // it: an exception that leaves the handler goes to the error display and the handling of
  // this event ends there, so no exception ever crosses Qt's event loop. Out of memory
  // included: the program carries on, as after any failure.
  template <class Handler>
  static void Dispatch(Handler&& handler) {
    try {
      handler();
    } catch (const std::exception& exception) {
      Instance()->ShowException(exception);
    }
  }

  // Binds signal of sender to form's handler, run through Dispatch.
  template <class Sender, class Signal, class Form>
  static void Bind(Sender* sender, Signal signal, Form* form, void (Form::*handler)()) {
    QObject::connect(sender, signal, form,
                     [form, handler] { Dispatch([form, handler] { (form->*handler)(); }); });
  }

 private:
  QString title_;
  std::vector<std::unique_ptr<QWidget>> forms_;
  QWidget* mainForm_ = nullptr;
  QPointer<QWidget> reactivating_;
};
