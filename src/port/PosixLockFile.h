#pragma once

#include <functional>
#include <string>

#include "Env.h"

// Env::AcquireLock on POSIX, with afterOpen called between each open of the lock
// file and the try to lock it: the one moment at which the holder before may
// remove the file and another process put a new one under its name. Lets a
// test play that other process deterministically.
LockOutcome AcquireLockFile(const std::string& lockPath, unsigned waitMs,
                            const std::function<void()>& afterOpen);
