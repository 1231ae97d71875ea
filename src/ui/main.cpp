// The process entry: the application object with its title, the main
// window and the event loop. The exit code is 0 on every path but an incomplete installation.
// --help and --version print and end without a window.

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "Application.h"
#include "Console.h"
#include "MainWindow.h"
#include "PluginFault.h"

namespace {

// --help and --version answer before the application object exists, so they need no display.
// "/?" alone asks for the help, as Windows programs take it. Returns true when one of them was
// given and answered.
bool AnsweredOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
        (argc == 2 && std::strcmp(argv[i], "/?") == 0)) {
      AnswerWithoutWindow(WindowProgramUsage());
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      AnswerWithoutWindow(std::string("tarnwick ") + TARNWICK_VERSION + "\n");
      return true;
    }
  }
  return false;
}

QtMessageHandler previousHandler = nullptr;
// The platform plugin that Qt named while starting, and whether it found no file for it.
QString pluginName;
bool pluginMissing = false;

// While the application object is created: Qt ends the process with a fatal message when no
// platform plugin can be loaded. When the plugin is missing, or on Windows (where there is no
// display to reach) cannot be loaded, the program's installation is incomplete: say which
// file is missing and end with 1. Otherwise no display could be reached: say so plainly,
// point to the program that needs none, and end with 0. Qt's own warnings say the same less
// plainly.
void NoDisplayHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const bool aboutDisplay = context.category && QByteArray(context.category).startsWith("qt.qpa");
  if (aboutDisplay && text.contains(QLatin1String("Qt platform plugin"))) {
    // "Could not find the Qt platform plugin "windows" in """
    pluginName = text.section(QLatin1Char('"'), 1, 1);
    pluginMissing = text.startsWith(QLatin1String("Could not find"));
  }
  if (type == QtFatalMsg) {
    const PluginFault fault = PlatformPluginFault(pluginName, pluginMissing);
    if (fault.InstallationAtFault) {
      ReportWithoutWindow(QStringLiteral("tarnwick: the window cannot be opened: Qt's platform "
                                         "plugin \"%1\"%2 %3. Install the program again, "
                                         "with all the files that come with it.\n")
                              .arg(fault.Plugin, fault.File,
                                   pluginMissing ? QStringLiteral("is missing")
                                                 : QStringLiteral("could not be loaded"))
                              .toStdString());
      std::_Exit(1);
    }
    const QByteArray display = qgetenv("DISPLAY");
    std::fprintf(
        stderr,
        "tarnwick: the window cannot be opened: no display could be reached (DISPLAY=%s).\n"
        "On a machine without a desktop, restructure a pair with: tarnwick-cli DATA "
        "INDEX\n",
        display.isEmpty() ? "not set" : display.constData());
    std::_Exit(0);
  }
  if (!aboutDisplay && previousHandler) previousHandler(type, context, text);
}

std::unique_ptr<Application> CreateApplication(int& argc, char** argv) {
  previousHandler = qInstallMessageHandler(NoDisplayHandler);
  auto application = std::make_unique<Application>(argc, argv);
  qInstallMessageHandler(previousHandler);
  return application;
}

}  // namespace

#ifdef TARNWICK_WINDOW_DLL
// On Windows the window is a DLL that tarnwick.exe loads and enters here, with its arguments.
extern "C" __declspec(dllexport) int TarnwickWindowMain(int argc, char** argv) {
#else
int main(int argc, char** argv) {
#endif
  if (AnsweredOption(argc, argv)) return 0;
  const std::unique_ptr<Application> application = CreateApplication(argc, argv);
  try {
    application->SetTitle(QStringLiteral("Tarnwick"));
    application->CreateForm(mainWindow);
    application->Run();
  } catch (const std::exception& exception) {
    // A failure that escapes start-up is shown once, out of memory included; there is no
    // second attempt.
    application->ShowException(exception);
  }
  return 0;
}
