// A settings file of 100 MB costs memory in proportion to its size, read or written: checked
// in a child process whose address space is limited as `ulimit -v` limits it.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(IniLargeFileTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: the memory limit is a POSIX rlimit on a forked child";
}
#else
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "Exception.h"
#include "SettingsFile.h"
#include "support/ChildProcess.h"
#include "support/DirectoryState.h"
#include "support/TempDir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_ASAN 1
#endif

namespace {

constexpr size_t kFileSize = 100u << 20;

// The address space this process has mapped now, in bytes.
size_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// Runs body in a child whose address space may grow by at most extra bytes; its exit code
// (0 for success, 125 for an exception it let through), or -1 when it died.
int InLimitedChild(size_t extra, const std::function<int()>& body) {
  ChildProcess child([&](int) {
    const rlim_t limit = MappedBytes() + extra;
    const rlimit bound{limit, limit};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) return 3;
    return body();
  });
  return ChildProcess::ExitCodeOf(child.Wait());
}

TEST(IniLargeFile, A100MegabyteFileIsReadAndWrittenWithinFourTimesItsSize) {
#ifdef TARNWICK_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
  TempDir dir;
  WorkingDirectory cwd(dir.Path());
  {
    std::ofstream out("tarnwick.ini", std::ios::binary);
    const std::string blanks(1 << 20, '\n');
    for (size_t written = 0; written < kFileSize; written += blanks.size()) out << blanks;
    out << "[Custom]\nStatics0=/srv/Statics0.mul\n";
  }

  const int code = InLimitedChild(4 * kFileSize, [] {
    try {
      SettingsFile settings;
      if (settings.LoadPath("Statics0") != "/srv/Statics0.mul") return 1;
      // The load writes back the same value, which changes nothing.
      settings.SavePath("Statics0", settings.LoadPath("Statics0"));
      settings.SavePath("Staidx0", "/srv/Staidx0.mul");
      return settings.LoadPath("Staidx0") == "/srv/Staidx0.mul" ? 0 : 2;
    } catch (const std::bad_alloc&) {
      return 4;
    } catch (const Exception&) {
      return 5;
    }
  });

  EXPECT_EQ(code, 0) << "1, 2: wrong value; 4: out of memory; 5: the write failed";
  EXPECT_EQ(
      std::filesystem::file_size("tarnwick.ini"),
      kFileSize +
          std::string("[Custom]\nStatics0=/srv/Statics0.mul\nStaidx0=/srv/Staidx0.mul\n").size());
}

}  // namespace
#endif
