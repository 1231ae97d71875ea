/*
 * Converts between byte strings and QString by way of UTF-16 code units.
 */
#include "LosslessQString.h"

#include "LosslessUtf16.h"

QString QStringFromBytes(const std::string& text) {
  const std::u16string units = Utf16FromBytes(text);
  // The explicit length keeps embedded NULs; QString copies the units before the local buffer
  // goes.
  return QString(reinterpret_cast<const QChar*>(units.data()),
                 static_cast<qsizetype>(units.size()));
}

std::string BytesFromQString(const QString& text) {
  return BytesFromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<size_t>(text.size())));
}
