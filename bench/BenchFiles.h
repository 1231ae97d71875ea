#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

// File helpers of the benchmark and the checks it makes on the outputs. Each
// failure throws std::runtime_error with what went wrong.

[[noreturn]] inline void Fail(const std::string& what) { throw std::runtime_error(what); }

// A file descriptor closed on every path out.
class Fd {
 public:
  Fd(const std::string& path, int flags, mode_t mode = 0644);
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes all n bytes.
void WriteFull(int fd, const uint8_t* p, size_t n, const std::string& path);
// Copies src to a new file dst in 1 MiB writes; fsyncs dst when asked.
void CopyFile(const std::string& src, const std::string& dst, bool sync);
// Reads the whole file and throws the bytes away, so that its pages are cached.
void ReadWhole(const std::string& path);
// Makes the names in the directory holding path durable.
void SyncDirectoryOf(const std::string& path);
// True when the two files hold the same bytes.
bool SameContent(const std::string& a, const std::string& b);
// The first 393,216 entries of an index file.
std::vector<uint8_t> ReadIndex(const std::string& path);
// True when out is the normal form of in as far as the index shows it: the
// lengths and trailers kept, offsets running, empty entries marked.
bool IsNormalIndex(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out);
