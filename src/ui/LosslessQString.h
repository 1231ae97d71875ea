#pragma once

#include <QString>
#include <string>

// The program's 8-bit strings (paths, status texts, messages) as the window's text and back,
// byte for byte: valid UTF-8 shows as its characters, any other byte is kept as a character of
// its own (see Utf16FromBytes), so BytesFromQString(QStringFromBytes(s)) == s for every s. The
// locale's codec would replace such bytes, and the path would then name another file.
QString QStringFromBytes(const std::string& text);
std::string BytesFromQString(const QString& text);
