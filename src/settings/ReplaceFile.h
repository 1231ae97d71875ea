#pragma once

#include <string>

#include "Env.h"

// The name beside path under which a save keeps the new content, whole and
// synced, while it takes path's place: path + ".saving~". Only a save writes
// it, and only under path's lock. It is read in path's stead only when nothing
// at all is under path, which a power cut inside the rename over path can
// leave (on exFAT that rename removes path's entry before it renames the
// other). Beside an existing path it is a leftover and means nothing.
std::string PendingNameOf(const std::string& path);

// Gives path the bytes of content, for a caller that holds path's lock. Under
// a kill or a power cut at any moment (assuming only that synced content and
// names synced into their directory last), path holds the old or the new
// content whole, or, when path is missing, PendingNameOf(path) holds the new:
// - path there: the content goes to PendingNameOf(path), is synced, gets the
//   old file's mode, its name is synced into the directory, and then it is
//   renamed over path;
// - path missing: the content goes to a temporary file of its own (path + "."
//   + a random number + ".tmp"), is synced and renamed to path only if
//   nothing is there; a pending file, which then held the only copy, is
//   removed once path's new name is synced.
// Returns false on any failure before the new content has path's name; path
// then stays as it was, and what the save created is removed. A process
// killed midway leaves its temporary file, which nothing reads.
bool ReplaceFileContent(Env& env, const std::string& path, const std::string& content);
