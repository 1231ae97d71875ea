#include <QDir>

#include "LocalFilePath.h"

std::optional<QString> LocalFilePath(const QUrl& url) {
  // Names are UTF-16 there, which toLocalFile keeps: "C:/game/x.mul", shown as the system
  // writes it ("C:\\game\\x.mul").
  const QString path = url.toLocalFile();
  if (path.size() < 3 || !path[0].isLetter() || path[1] != QLatin1Char(':') ||
      path[2] != QLatin1Char('/')) {
    return std::nullopt;
  }
  return QDir::toNativeSeparators(path);
}
