#include "support/TempDir.h"

#include "support/TestPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>

#include <cstdlib>
#include <vector>
#endif

namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

// No test moves a file into the trash of the user who runs the tests: each test process, and
// every program it starts, has a data home of its own (and so a home trash of its own, on the
// temporary directory's drive), removed when the process ends.
class OwnDataHome {
 public:
  OwnDataHome() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnwick-home-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return;
    dir_ = buffer.data();
    ::setenv("XDG_DATA_HOME", (dir_ + "/share").c_str(), 1);
  }
  ~OwnDataHome() {
    // A forked child ends without running this; another process never removes it.
    std::error_code ec;
    if (!dir_.empty() && ::getpid() == owner_) fs::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
  pid_t owner_ = ::getpid();
};

const OwnDataHome ownDataHome;

}  // namespace
#endif

TempDir::TempDir() : path_(MakeTemporaryDirectory()) {}

TempDir::~TempDir() {
  // The error_code overloads keep file system errors from throwing, which in a destructor would
  // end the process.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // A directory gets its permissions back before the increment descends into it. The increment
    // also resets ec, so one failed change does not stop the walk.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(NativePath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present.
  return fs::exists(fs::symlink_status(NativePath(path), ec));
}

void WriteBytesAt(const std::string& path, uint64_t offset, const std::string& bytes) {
  // Opening for both in and out keeps the existing contents; out alone would truncate the file.
  std::fstream out(NativePath(path), std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path << " at " << offset;
}
