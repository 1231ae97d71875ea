#include "api_windows.h"

#include <QImage>
#include <QPixmap>

#include "ProgramIcon.h"

// The icon resource IDI_ICON1 (packaging/windows/icon.rc), which needs neither QtSvg nor an
// image plugin: Windows picks the picture nearest each size from the .ico.
QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 256}) {
    const auto handle = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), L"IDI_ICON1", IMAGE_ICON, size, size, 0));
    if (handle == nullptr) continue;
    const QImage image = QImage::fromHICON(handle);
    ::DestroyIcon(handle);
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}
