// The guard on mapped reads where the copy reads one mapping on several
// threads at once, and inside the guard of the mapping's whole use.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <barrier>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "MappedReadGuard.h"
#include "support/TempDir.h"

namespace {

// Two pages of a one-page file, mapped: reading the second faults (SIGBUS),
// as a mapped file that shrank under the run does.
class ShortMapping {
 public:
  explicit ShortMapping(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(page_)), 0);
    map_ = ::mmap(nullptr, 2 * page_, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    EXPECT_NE(map_, MAP_FAILED);
  }
  ~ShortMapping() { ::munmap(map_, 2 * page_); }

  const void* Begin() const { return map_; }
  size_t Size() const { return 2 * page_; }
  // Reads a byte past the file's end.
  void Fault() const { (void)static_cast<const volatile uint8_t*>(map_)[page_ + 1]; }

 private:
  size_t page_ = 0;
  void* map_ = MAP_FAILED;
};

TEST(MappedReadGuardTest, AGuardInsideAnotherGivesTheOuterOneBack) {
  TempDir dir;
  const ShortMapping map(dir.File("short"));
  int reached = 0;
  const bool outer = RunGuardingMappedReads(map.Begin(), map.Size(), [&] {
    EXPECT_FALSE(RunGuardingMappedReads(map.Begin(), map.Size(), [&] { map.Fault(); }));
    reached = 1;
    map.Fault();  // without the outer guard back in place, this ends the process
    reached = 2;
  });
  EXPECT_FALSE(outer);
  EXPECT_EQ(reached, 1);
}

TEST(MappedReadGuardTest, GuardsOnTwoThreadsAtOnceEachCatchTheirOwnFault) {
  TempDir dir;
  const ShortMapping map(dir.File("short"));
  // Both guards begin before either faults.
  std::barrier bothGuarded(2);
  bool caught[2] = {false, false};
  auto guarded = [&](int i) {
    caught[i] = !RunGuardingMappedReads(map.Begin(), map.Size(), [&] {
      bothGuarded.arrive_and_wait();
      map.Fault();
    });
  };
  std::thread other(guarded, 1);
  guarded(0);
  other.join();
  EXPECT_TRUE(caught[0]);
  EXPECT_TRUE(caught[1]);
}

// Once every guard has ended, the SIGBUS handler from before them is back, so
// that a fault outside a guard takes its usual course.
TEST(MappedReadGuardTest, AfterGuardsOnTwoThreadsTheHandlerBeforeThemIsBack) {
  TempDir dir;
  const ShortMapping map(dir.File("short"));
  struct sigaction before = {}, after = {};
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &before), 0);
  std::barrier bothGuarded(2);
  auto guarded = [&] {
    RunGuardingMappedReads(map.Begin(), map.Size(), [&] { bothGuarded.arrive_and_wait(); });
  };
  std::thread other(guarded);
  guarded();
  other.join();
  ASSERT_EQ(::sigaction(SIGBUS, nullptr, &after), 0);
  EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
  if (before.sa_flags & SA_SIGINFO) {
    EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
  } else {
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

}  // namespace
