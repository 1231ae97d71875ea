#include <QByteArray>
#include <QtGlobal>

#include "HomeFolder.h"

// As a shell takes "~": the variable's bytes, whatever they are; unset or empty is no home.
std::optional<std::string> HomeFolder() {
  const QByteArray home = qgetenv("HOME");
  if (home.isEmpty()) return std::nullopt;
  return home.toStdString();
}
