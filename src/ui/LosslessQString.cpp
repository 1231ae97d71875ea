#include "LosslessQString.h"

#include "LosslessUtf16.h"

QString FromAnsi(const std::string& text) {
  const std::u16string units = Utf16FromAnsi(text);
  return QString(reinterpret_cast<const QChar*>(units.data()),
                 static_cast<qsizetype>(units.size()));
}

std::string ToAnsi(const QString& text) {
  return AnsiFromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                           static_cast<size_t>(text.size())));
}
