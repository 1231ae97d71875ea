#pragma once

#include <string>

// Moves this process (and what it starts from now on) into a mount namespace of its own, with
// nothing shared back to the system's: its mounts are seen by no other process, and the
// kernel takes them down when the last process in it ends, however it ends, a test killed by
// its timeout included. For the tests that mount; called before the first mount. False, with
// the reason in why, where the system refuses (no CAP_SYS_ADMIN). POSIX only.
bool EnterOwnMountNamespace(std::string& why);

// Binds a free loop device to the open image backing and returns a descriptor of the device,
// its path in device; -1 when none can be bound. The device lets go of the image by itself
// once nothing holds it (no descriptor, no mount), so that a test killed while it is bound,
// in its own mount namespace, leaves none behind. Another program may take the free device
// first, so it asks again.
int BindLoopDevice(int backing, std::string& device);
