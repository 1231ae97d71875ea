#include <QByteArray>
#include <QFile>
#include <QPixmap>
#include <QtEndian>

#include "ProgramIcon.h"

// The pictures of the program's .ico (packaging/windows/tarnwick.ico), built into the program
// as a Qt resource beside the icon resource that Explorer shows. Each picture of that file is
// a PNG, which Qt reads without an image plugin: an icon directory (6 bytes) and one entry of
// 16 bytes per picture, whose last 8 bytes give the picture's size and offset.
QIcon ProgramIcon() {
  QIcon icon;
  QFile file(QStringLiteral(":/tarnwick.ico"));
  if (!file.open(QIODevice::ReadOnly)) return icon;
  const QByteArray ico = file.readAll();
  if (ico.size() < 6) return icon;
  const auto* bytes = reinterpret_cast<const uchar*>(ico.constData());
  const int count = qFromLittleEndian<quint16>(bytes + 4);
  for (int i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
    const uchar* entry = bytes + 6 + 16 * i;
    const quint32 size = qFromLittleEndian<quint32>(entry + 8);
    const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
    if (offset > quint32(ico.size()) || size > quint32(ico.size()) - offset) continue;
    QPixmap pixmap;
    if (pixmap.loadFromData(bytes + offset, size, "PNG")) icon.addPixmap(pixmap);
  }
  return icon;
}
