/*
 * Makes the Linux system calls that give the process private mounts and tie an image to a loop
 * device. Both functions report a refusal through their result, and the caller owns the descriptor
 * that BindLoopDevice returns.
 */
#include "support/OwnMountNamespace.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool EnterOwnMountNamespace(std::string& why) {
  static bool entered = false;
  if (entered) return true;
  if (::unshare(CLONE_NEWNS) != 0) {
    why = std::string("cannot enter a mount namespace of its own (") + std::strerror(errno) + ")";
    return false;
  }
  // A new namespace starts as a copy whose mounts still pass events to the system's: made
  // private, a mount made here stays here.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("cannot make the mounts private (") + std::strerror(errno) + ")";
    return false;
  }
  // Set only after both steps have worked, so a failed attempt is tried again on the next call and
  // a successful one is not repeated.
  entered = true;
  return true;
}

int BindLoopDevice(int backing, std::string& device) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) return -1;
  int bound = -1;
  // The number found is only a hint until LOOP_SET_FD succeeds, hence the limit of 20 tries.
  for (int attempt = 0; attempt < 20 && bound < 0; ++attempt) {
    const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (n < 0) break;
    const std::string path = "/dev/loop" + std::to_string(n);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) break;
    if (::ioctl(fd, LOOP_SET_FD, backing) == 0) {
      loop_info64 info{};
      info.lo_flags = LO_FLAGS_AUTOCLEAR;
      // Without the autoclear flag the device would stay bound after its last user, so a failure
      // here unbinds it explicitly.
      if (::ioctl(fd, LOOP_SET_STATUS64, &info) != 0) {
        ::ioctl(fd, LOOP_CLR_FD, 0);
        ::close(fd);
        break;
      }
      bound = fd;
      device = path;
    } else {
      ::close(fd);
      if (errno != EBUSY) break;
    }
  }
  ::close(control);
  return bound;
}
