#pragma once

#include <QIcon>

// The project's icon at the sizes a desktop asks for: drawn from the picture built into the
// program, or on Windows taken from the program's icon resource, which Explorer shows too.
QIcon ProgramIcon();
