#pragma once

#include <optional>
#include <string>

#include "Env.h"

// The two names beside path a save uses, only under path's lock: PendingNameOf(path)
// (path + ".saving~") holds the new content, whole and synced, while it takes path's place;
// AsideNameOf(path) (path + ".old~") holds the old file while path's name is free. Beside an
// existing path they are leftovers and mean nothing.
std::string PendingNameOf(const std::string& path);
std::string AsideNameOf(const std::string& path);

// The name whose file holds path's settings now, a power cut inside a save included: path
// when anything at all is under it, else the pending name when anything is there, else the
// aside name when anything is there; nothing when none of the three is (no settings yet).
// The one named may be no file or unreadable; then no settings are known, and a save fails.
std::optional<std::string> SettingsNameOf(Env& env, const std::string& path);

// Gives path the bytes of content, for a caller that holds path's lock and read the settings
// from SettingsNameOf(path). No rename ever goes over an existing name (on exFAT that is
// three writes of the directory, and a cut between them can keep neither name), and each
// rename is synced before the next one, so that under a kill or a power cut at any moment
// (assuming only that synced content and names synced into their directory last) the old or
// the new content is whole under the name SettingsNameOf gives (see ReplaceFile.cpp for the
// states). Returns false on any failure before the new content has path's name; path then
// holds the old content as before, and what the save created is removed. A process killed
// midway leaves at most files that the next save removes or overwrites, and a temporary file
// (path + "." + a random number + ".tmp") that nothing reads.
bool ReplaceFileContent(Env& env, const std::string& path, const std::string& content);
