#include "DroppedPath.h"

#include <QList>
#include <QMimeData>
#include <QUrl>

#include "LocalFilePath.h"

namespace {

// The path of a URL that names a file on this machine.
std::optional<QString> PathOfLocalUrl(const QUrl& url) {
  if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
  // "localhost" is this machine; any other host would be a network path, which is no file here.
  if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return std::nullopt;
  return LocalFilePath(url);
}

}  // namespace

std::optional<QString> DroppedPath(const QMimeData& mime) {
  if (!mime.hasUrls()) return std::nullopt;
  const QList<QUrl> urls = mime.urls();
  if (urls.size() != 1) return std::nullopt;
  return PathOfLocalUrl(urls.front());
}

std::optional<QString> PastedPath(const QMimeData& mime, const QString& firstLine) {
  if (const std::optional<QString> path = DroppedPath(mime)) return path;
  // Only a whole line that is a file URL: a path that merely holds "file:" stays text.
  if (!firstLine.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return std::nullopt;
  return PathOfLocalUrl(QUrl(firstLine));
}
