#include "DroppedPath.h"

#include <QList>
#include <QMimeData>
#include <QUrl>

#include "LocalFilePath.h"

std::optional<QString> DroppedPath(const QMimeData& mime) {
  if (!mime.hasUrls()) return std::nullopt;
  const QList<QUrl> urls = mime.urls();
  if (urls.size() != 1) return std::nullopt;
  const QUrl& url = urls.front();
  if (!url.isLocalFile()) return std::nullopt;
  // "localhost" is this machine; any other host would be a network path, which is no file here.
  if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return std::nullopt;
  return LocalFilePath(url);
}
