#pragma once

#include <QString>
#include <optional>

class QMimeData;

// The path of the one local file that a drop from a file manager carries: its file:// URL
// decoded to the bytes the file system takes (shown as QStringFromBytes shows them), or nothing
// when the drop is anything else.
//
// Anything else is plain text, a URL of another scheme or another host, and several URLs at
// once: a field holds one path, and picking one of several files would be a guess, so those
// drops stay ordinary text drops. "localhost" counts as this machine; a URL without an
// absolute path names no file.
std::optional<QString> DroppedPath(const QMimeData& mime);

// The path of the one local file that pasted data names, by the same rules as a drop: a
// clipboard that carries one local file's URL (a file manager's copy), or whose text's first
// line, firstLine, is such a URL (file:///srv/game/Statics0.mul, copied from a browser or a
// terminal). Nothing when it is anything else: that is pasted as text.
std::optional<QString> PastedPath(const QMimeData& mime, const QString& firstLine);
