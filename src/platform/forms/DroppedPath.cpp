#include "platform/forms/DroppedPath.h"

#include <QDir>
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
  // "/game/x.mul"; on Windows "C:/game/x.mul", shown as the system writes it ("C:\game\x.mul").
#ifdef Q_OS_WIN
  const bool absolute = path.size() >= 3 && path[0].isLetter() && path[1] == QLatin1Char(':') &&
                        path[2] == QLatin1Char('/');
#else
  const bool absolute = path.startsWith(QLatin1Char('/'));
#endif
  if (!absolute) return std::nullopt;
  return QDir::toNativeSeparators(path);
}
