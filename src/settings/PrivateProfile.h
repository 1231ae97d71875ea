#pragma once

#include <cstddef>
#include <string>

#include "Env.h"

// The private-profile functions: one whole read or one whole write of an INI
// file per call, with nothing cached between calls. fileName is used exactly
// as given, so a relative name follows the working directory of the moment.

// The value of key in section of fileName, cut to bufferSize - 1 characters
// (the room a buffer of bufferSize bytes has beside its terminator). A
// missing or unreadable file, section or key gives defaultValue, cut the same.
// The file read is the one a write would write: fileName's final path (nothing
// for a link that FinalPath refuses), or, when nothing at all is under it, the
// one beside it that a power cut inside a save left the settings under (see
// SettingsNameOf).
std::string ReadProfileValue(Env& env, const std::string& section, const std::string& key,
                             const std::string& defaultValue, size_t bufferSize,
                             const std::string& fileName);

// Sets key in section of fileName to value (see SetProfileValue for the
// layout and for what becomes of a NUL, CR or LF in value), replacing the file
// so that a kill or a power cut at any moment leaves the old or the new
// settings for the next read (see ReplaceFileContent). The file keeps its form
// (see ProfileText). When fileName is a symbolic link, the file it finally
// names is written, and the link stays; a link that another user may have put
// there (see Env::FinalPath) fails the write, and nothing is written through
// it. One write at a time among all
// programs: it holds the lock named after the file it writes (its path +
// ".lock", see Env::AcquireLock) from before its read to after its rename,
// waiting a second at most for another writer, and not at all when the lock
// file cannot be made. Returns false, with the file unchanged, when section or
// key holds a line break, when its directory is missing or has no write bit,
// when a directory or anything unreadable stands in its place, when the file
// has no write bit (the read-only attribute), when the lock cannot be had,
// when a UTF-16 file holds units that 8 bits cannot carry back, or when the
// replacement fails. A write that leaves the content as it was succeeds
// without touching the file.
bool WriteProfileValue(Env& env, const std::string& section, const std::string& key,
                       const std::string& value, const std::string& fileName);
