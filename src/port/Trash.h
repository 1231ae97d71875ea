#pragma once

#include <optional>
#include <string>

#include "Env.h"

// The trash of the drive that holds the existing file at path, as Env::TrashCanOf tells it:
// the freedesktop.org trash (trash_linux.cpp) or the Recycle Bin (trash_windows.cpp).
std::optional<TrashCan> SystemTrashOf(const std::string& path);
