#include <QByteArray>

#include "LocalFilePath.h"
#include "LosslessQString.h"

std::optional<QString> LocalFilePath(const QUrl& url) {
  // The path's bytes as the file system has them: a file manager escapes every byte that is
  // not UTF-8 (%FC), and decoding the escapes as UTF-8 would lose it.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (!bytes.startsWith('/')) return std::nullopt;
  return QStringFromBytes(bytes.toStdString());
}
