#include "ProgramIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// Drawn here, so that no image plugin needs to be installed for it.
QIcon ProgramIcon() {
  QSvgRenderer picture(QStringLiteral(":/tarnwick.svg"));
  QIcon icon;
  if (!picture.isValid()) return icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    picture.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}
