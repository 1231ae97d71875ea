#include "platform/forms/DroppedPath.h"

#include <QList>
#include <QMimeData>
#include <QUrl>

std::optional<QString> DroppedPath(const QMimeData& mime) {
  if (!mime.hasUrls()) return std::nullopt;
  const QList<QUrl> urls = mime.urls();
  if (urls.size() != 1) return std::nullopt;
  QUrl url = urls.front();
  if (!url.isLocalFile()) return std::nullopt;
  // toLocalFile turns a host into a network path ("//host/..."), which is no file here.
  if (url.host() == QLatin1String("localhost")) url.setHost(QString());
  if (!url.host().isEmpty()) return std::nullopt;
  const QString path = url.toLocalFile();
  if (!path.startsWith(QLatin1Char('/'))) return std::nullopt;
  return path;
}
