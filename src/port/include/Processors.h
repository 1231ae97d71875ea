#pragma once

// The processors this process may run on: fewer than the machine has where
// it is bound to some (taskset, a container's share, a job object's
// affinity), at least 1. Helpers that only pay when they run beside the
// work they speed up are started by this count, not the machine's.
unsigned UsableProcessors();
