// The freedesktop.org trash, by its rules, as our own code: a kept library would neither name
// the trashed file after the input it is restored as (it lies under its work name when it is
// trashed) nor sync the description before the move, and GLib would be a new dependency of the
// core. Every step that changes a name goes through Env, so that the tests can trace and cut it.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#include "Env.h"
#include "Exception.h"
#include "Trash.h"
#include "PathText.h"

namespace {

std::string Joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Makes the entry path durable in its directory's listing.
bool SyncParentOf(const std::string& path) {
  const int fd = ::open(PosixDirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// A folder of the trash: one there (a directory itself, no link, this user's where mine),
// or one made with mode 0700 and synced into its parent, so that a file moved into it
// after a power cut cannot have lost its folder.
bool HaveFolder(const std::string& path, bool mine) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (!SyncParentOf(path) || ::lstat(path.c_str(), &st) != 0) return false;
  }
  return S_ISDIR(st.st_mode) && (!mine || st.st_uid == ::geteuid());
}

// Every missing folder of path made, from the nearest one that exists (links followed).
bool HaveFolders(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = PosixDirectoryOf(path);
  if (parent == path || !HaveFolders(parent)) return false;
  return HaveFolder(path, false);
}

// The device of path, or of the nearest folder above it that exists.
std::optional<dev_t> DeviceOfNearest(const std::string& path) {
  for (std::string at = path;; at = PosixDirectoryOf(at)) {
    struct stat st;
    if (::stat(at.c_str(), &st) == 0) return st.st_dev;
    if (at == "/" || at == ".") return std::nullopt;
  }
}

// $XDG_DATA_HOME, else ~/.local/share; "" when there is no home.
std::string DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string dir = home != nullptr && home[0] == '/' ? home : "";
  if (dir.empty()) {
    if (const struct passwd* user = ::getpwuid(::geteuid())) dir = user->pw_dir;
  }
  return dir.empty() || dir[0] != '/' ? "" : Joined(dir, ".local/share");
}

// A mount point as /proc/self/mountinfo writes it: a blank, a tab, a line end and a
// backslash as octal escapes.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Whether dir is mount or lies below it.
bool Within(const std::string& dir, const std::string& mount) {
  if (mount == "/") return true;
  return dir == mount || (dir.size() > mount.size() && dir.compare(0, mount.size(), mount) == 0 &&
                          dir[mount.size()] == '/');
}

// The top of the file system that holds the resolved folder dir: the longest mount point
// above it; where the mounts cannot be read, the last folder up on the same device.
std::string TopOf(const std::string& dir, dev_t device) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string best;
  for (std::string line; std::getline(mounts, line);) {
    // The mount point is the fifth field.
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
    if (at == std::string::npos) continue;
    const size_t end = line.find(' ', at + 1);
    const std::string mount = Unescaped(line.substr(at + 1, end - at - 1));
    if (Within(dir, mount) && mount.size() > best.size()) best = mount;
  }
  struct stat st;
  if (!best.empty() && ::stat(best.c_str(), &st) == 0 && st.st_dev == device) return best;
  std::string top = dir;
  while (top != "/") {
    const std::string parent = PosixDirectoryOf(top);
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    top = parent;
  }
  return top;
}

// The trash folder's files/ and info/, on device.
std::optional<TrashCan> CanIn(const std::string& trash, dev_t device) {
  TrashCan can{Joined(trash, "files"), Joined(trash, "info")};
  if (!HaveFolder(can.Files, false) || !HaveFolder(can.Info, false)) return std::nullopt;
  struct stat st;
  if (::stat(can.Files.c_str(), &st) != 0 || st.st_dev != device) return std::nullopt;
  return can;
}

// The drive's own trash: the administrator's shared .Trash (a directory, no link, sticky)
// with a folder of this user's in it, else .Trash-$uid.
std::optional<TrashCan> TopTrash(const std::string& top, dev_t device) {
  const std::string uid = std::to_string(::geteuid());
  const std::string shared = Joined(top, ".Trash");
  struct stat st;
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    const std::string mine = Joined(shared, uid);
    if (HaveFolder(mine, true)) {
      if (std::optional<TrashCan> can = CanIn(mine, device)) return can;
    }
  }
  const std::string own = Joined(top, ".Trash-" + uid);
  if (!HaveFolder(own, true)) return std::nullopt;
  return CanIn(own, device);
}

// RFC 2396's escapes of every byte but the unreserved ones and the separator.
std::string PercentEncoded(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       std::string_view("-_.!~*'()/").find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// restoreAs as an absolute path: its folder resolved, its name kept.
std::string AbsolutePlaceOf(const std::string& restoreAs) {
  char resolved[PATH_MAX];
  const std::string dir = PosixDirectoryOf(restoreAs);
  const std::string base = PosixBaseNameOf(restoreAs);
  if (::realpath(dir.c_str(), resolved) != nullptr) return Joined(resolved, base);
  if (!restoreAs.empty() && restoreAs[0] == '/') return restoreAs;
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) != nullptr ? Joined(cwd, restoreAs) : restoreAs;
}

std::string LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The n-th name tried for base: base itself, then "Statics0.2.mul", "Statics0.3.mul" ...
std::string NumberedName(const std::string& base, int n) {
  if (n == 1) return base;
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return base + "." + std::to_string(n);
  return base.substr(0, dot) + "." + std::to_string(n) + base.substr(dot);
}

// Names tried before the trash is taken to be unusable.
constexpr int kMostNames = 1000;

}  // namespace

std::optional<TrashCan> SystemTrashOf(const std::string& path) {
  struct stat file;
  if (::stat(path.c_str(), &file) != 0) return std::nullopt;
  const std::string dataHome = DataHome();
  if (!dataHome.empty() && DeviceOfNearest(dataHome) == file.st_dev) {
    if (!HaveFolders(dataHome)) return std::nullopt;
    const std::string home = Joined(dataHome, "Trash");
    if (!HaveFolder(home, false)) return std::nullopt;
    return CanIn(home, file.st_dev);
  }
  char resolved[PATH_MAX];
  if (::realpath(PosixDirectoryOf(path).c_str(), resolved) == nullptr) return std::nullopt;
  return TopTrash(TopOf(resolved, file.st_dev), file.st_dev);
}

TrashOutcome MoveToTrash(Env& env, const std::string& path, const std::string& restoreAs) {
  using Kind = TrashOutcome::Kind;
  const std::optional<TrashCan> can = env.TrashCanOf(path);
  if (!can || can->Info.empty()) return {Kind::kNoTrash, ""};
  const std::string description = "[Trash Info]\nPath=" + PercentEncoded(AbsolutePlaceOf(restoreAs)) +
                                  "\nDeletionDate=" + LocalTimeNow() + "\n";
  const std::string base = PosixBaseNameOf(restoreAs);
  for (int n = 1; n <= kMostNames; ++n) {
    const std::string name = NumberedName(base, n);
    const std::string target = Joined(can->Files, name);
    if (env.KindOf(target) != Env::EntryKind::kNone) continue;
    // The description first, made exclusively: its name is what reserves the file's name.
    const std::string info = Joined(can->Info, name + ".trashinfo");
    std::unique_ptr<OutputFile> out;
    try {
      out = env.CreateNewOutput(info, 0600);
      if (!out) continue;
      out->Append(description.data(), description.size());
      // The description durable with its name before the file moves: a file
      // in the trash without one cannot be restored.
      out->Sync();
      out->Close();
      out.reset();
      env.SyncDirectoryOf(info);
    } catch (const Exception&) {
      if (out) {
        out.reset();
        env.DeleteFile(info);
      }
      return {Kind::kFailed, ""};
    }
    if (!env.RenameNoReplace(path, target)) {
      env.DeleteFile(info);
      // Another program took the name meanwhile: the next one.
      if (env.KindOf(target) != Env::EntryKind::kNone) continue;
      return {Kind::kFailed, ""};
    }
    // The new name durable before the caller says where the file went. The
    // old name's removal needs no sync here: the caller syncs the pair's
    // folder before its record goes.
    env.SyncDirectoryOf(target);
    return {Kind::kTrashed, target};
  }
  return {Kind::kFailed, ""};
}
