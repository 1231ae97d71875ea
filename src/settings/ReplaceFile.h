#pragma once

#include <string>

#include "Env.h"

// Gives path the bytes of content so that the file is always either wholly
// old or wholly new, also when the disk fills up or the process dies midway:
// the content goes to a temporary file beside path under a name of its own
// (path + "." + a random number + ".tmp", so that two writers never share one),
// is synced, gets the old file's mode and is renamed over path. Returns false
// on any failure; path then stays as it was and the temporary file is removed.
// A process killed midway leaves its temporary file, which nothing reads.
bool ReplaceFileContent(Env& env, const std::string& path, const std::string& content);
