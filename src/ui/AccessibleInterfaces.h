#pragma once

// Makes the program's own widgets readable by assistive technology as what they stand for:
// the main window as a frame named by its caption, the gauge as a progress bar with its value.
// Called once, by the application object, before any window exists.
void InstallAccessibleInterfaces();
