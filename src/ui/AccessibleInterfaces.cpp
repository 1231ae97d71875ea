#include "AccessibleInterfaces.h"

#include <QAccessibleWidget>
#include <QString>

#include "MainWindow.h"
#include "ProgressGauge.h"
#include "ProgressGaugeAccessible.h"

namespace {

// Qt asks with the class name of the object and then of each of its base classes.
QAccessibleInterface* ProgramWidgetInterface(const QString& className, QObject* object) {
  if (className == QLatin1String("ProgressGauge")) {
    return new ProgressGaugeAccessible(static_cast<ProgressGauge*>(object));
  }
  // A top-level QWidget would otherwise be a plain client area ("filler"), not a window.
  if (className == QLatin1String("MainWindow")) {
    return new QAccessibleWidget(static_cast<MainWindow*>(object), QAccessible::Window);
  }
  return nullptr;
}

}  // namespace

void InstallAccessibleInterfaces() { QAccessible::installFactory(ProgramWidgetInterface); }
