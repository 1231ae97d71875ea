#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// The path a local file:// URL names, as the file system takes it and the
// window shows it (see QStringFromBytes), or nothing when the URL holds no absolute
// path. One implementation per platform.
std::optional<QString> LocalFilePath(const QUrl& url);
