#include "DroppedPath.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QMimeData>
#include <QUrl>

#include "LosslessQString.h"

namespace {

std::optional<QString> LocalFilePath(const QUrl& url) {
  if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
  // "localhost" is this machine; any other host would be a network path, which is no file here.
  if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return std::nullopt;
#ifdef Q_OS_WIN
  // Names are UTF-16 there, which toLocalFile keeps: "C:/game/x.mul", shown as the system
  // writes it ("C:\\game\\x.mul").
  const QString path = url.toLocalFile();
  if (path.size() < 3 || !path[0].isLetter() || path[1] != QLatin1Char(':') ||
      path[2] != QLatin1Char('/')) {
    return std::nullopt;
  }
  return QDir::toNativeSeparators(path);
#else
  // The path's bytes as the file system has them: a file manager escapes every byte that is
  // not UTF-8 (%FC), and decoding the escapes as UTF-8 would lose it.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (!bytes.startsWith('/')) return std::nullopt;
  return FromAnsi(bytes.toStdString());
#endif
}

}  // namespace

std::optional<QString> DroppedPath(const QMimeData& mime) {
  if (!mime.hasUrls()) return std::nullopt;
  const QList<QUrl> urls = mime.urls();
  if (urls.size() != 1) return std::nullopt;
  return LocalFilePath(urls.front());
}

std::optional<QString> PastedPath(const QMimeData& mime, const QString& firstLine) {
  if (const std::optional<QString> path = DroppedPath(mime)) return path;
  // Only a whole line that is a file URL: a path that merely holds "file:" stays text.
  if (!firstLine.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return std::nullopt;
  return LocalFilePath(QUrl(firstLine));
}
