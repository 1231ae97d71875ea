/*
 * Wraps raw system calls for the benchmark's file work and compares its results. Descriptors live
 * in Fd, so a Fail thrown inside a loop still closes them. The copy, read and compare functions
 * keep static buffers: repeated calls allocate once, but two threads must not run the same
 * function at the same time. ReadIndex supplies the byte vectors that IsNormalIndex walks in step.
 */
#include "BenchFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "StaticsIndexEntry.h"

namespace fs = std::filesystem;

namespace {
constexpr size_t kCopyChunk = 1 << 20;
}  // namespace

Fd::Fd(const std::string& path, int flags, mode_t mode)
    : fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {
  if (fd_ < 0) Fail("cannot open " + path + ": " + std::strerror(errno));
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

void WriteFull(int fd, const uint8_t* p, size_t n, const std::string& path) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    // A return of 0 counts as failure too, or the loop would spin without progress.
    if (put <= 0) Fail("cannot write " + path);
    p += put;
    n -= static_cast<size_t>(put);
  }
}

void CopyFile(const std::string& src, const std::string& dst, bool sync) {
  static std::vector<uint8_t> chunk(kCopyChunk);
  Fd in(src, O_RDONLY);
  Fd out(dst, O_WRONLY | O_CREAT | O_TRUNC);
  for (;;) {
    const ssize_t got = ::read(in.get(), chunk.data(), chunk.size());
    if (got < 0) Fail("cannot read " + src);
    if (got == 0) break;
    WriteFull(out.get(), chunk.data(), static_cast<size_t>(got), dst);
  }
  if (sync && ::fsync(out.get()) != 0) Fail("cannot sync " + dst);
}

void ReadWhole(const std::string& path) {
  static std::vector<uint8_t> chunk(kCopyChunk);
  Fd in(path, O_RDONLY);
  for (;;) {
    const ssize_t got = ::read(in.get(), chunk.data(), chunk.size());
    if (got < 0) Fail("cannot read " + path);
    if (got == 0) return;
  }
}

void SyncDirectoryOf(const std::string& path) {
  const std::string parent = fs::path(path).parent_path().string();
  // A bare file name has an empty parent path, which stands for the current directory.
  const Fd dir(parent.empty() ? "." : parent, O_RDONLY | O_DIRECTORY);
  if (::fsync(dir.get()) != 0) Fail("cannot sync the directory of " + path);
}

bool SameContent(const std::string& a, const std::string& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  static std::vector<uint8_t> x(kCopyChunk), y(kCopyChunk);
  Fd fa(a, O_RDONLY), fb(b, O_RDONLY);
  for (;;) {
    const ssize_t n = ::read(fa.get(), x.data(), x.size());
    // A short read from b counts as a difference. At the end of a, n is 0, so b is asked for
    // nothing and the size check above has ruled out a longer b.
    if (n < 0 || ::read(fb.get(), y.data(), static_cast<size_t>(n)) != n) return false;
    if (n == 0) return true;
    if (std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) return false;
  }
}

std::vector<uint8_t> ReadIndex(const std::string& path) {
  std::vector<uint8_t> bytes(static_cast<size_t>(kEntryCount) * kEntrySize);
  Fd fd(path, O_RDONLY);
  if (::read(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    Fail("short index " + path);
  }
  return bytes;
}

// Needs out at least as long as in. In-use lengths 14 and 21 with an empty entry between must give
// offsets 0, marker, 14.
bool IsNormalIndex(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out) {
  uint32_t running = 0;
  for (size_t at = 0; at < in.size(); at += kEntrySize) {
    const auto a = StaticsIndexEntry::Decode(&in[at]);
    const auto b = StaticsIndexEntry::Decode(&out[at]);
    if (a.Trailer != b.Trailer) return false;
    if (!a.IsInUse()) {
      if (b.BlockOffset != kEmptyMarker || b.BlockLength != kEmptyMarker) return false;
      continue;
    }
    if (b.BlockOffset != running || b.BlockLength != a.BlockLength) return false;
    running += a.BlockLength;
  }
  return true;
}
