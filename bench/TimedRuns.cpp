#include "TimedRuns.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BenchFiles.h"
#include "StaticsIndexEntry.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The literal form reads every block whole into one buffer of this size.
constexpr size_t kLiteralBufferSize = 280000;

// The RssAnon line of /proc/PID/status in kB, or -1 once it is gone.
long ReadRssAnonKb(const std::string& statusPath) {
  const int fd = ::open(statusPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[4096];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* line = std::strstr(text, "\nRssAnon:");
  return line == nullptr ? -1 : std::strtol(line + 9, nullptr, 10);
}

}  // namespace

// Runs the CLI as a child and samples its RssAnon until it exits. posix_spawn
// returns only after the exec, so no sample sees the bench's own pages through
// a forked copy.
Timing RunCli(const std::string& cli, const std::string& data, const std::string& index,
              const std::vector<std::string>& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{cli};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(data);
  args.push_back(index);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Timing t;
  const auto start = Clock::now();
  pid_t pid;
  const int rc = ::posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Fail("cannot start " + cli + ": " + std::strerror(rc));

  std::atomic<bool> done{false};
  std::thread sampler([&] {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    while (!done.load(std::memory_order_relaxed)) {
      const long kb = ReadRssAnonKb(status);
      if (kb >= 0) {
        t.RssAnonPeakKb = std::max(t.RssAnonPeakKb, kb);
        ++t.Samples;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
  });
  // Wait for the exit without reaping, so that the pid stays the child's
  // until the sampler has stopped.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  t.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  sampler.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail("tarnwick-cli failed on " + data + " (status " + std::to_string(status) + ")");
  }
  return t;
}

static std::string WorkPathOf(const std::string& path) {
  return path.substr(0, path.size() - 3) + "org";
}

// The restructure as literally described: one 12-byte read and one 12-byte
// write per entry, a seek, a read and a write per block, both outputs synced,
// each input deleted and replaced by its work file.
Timing RunBaseline(const std::string& data, const std::string& index) {
  const auto start = Clock::now();
  const std::string workData = WorkPathOf(data), workIndex = WorkPathOf(index);
  {
    Fd in(data, O_RDONLY), idx(index, O_RDONLY);
    Fd outData(workData, O_RDWR | O_CREAT | O_TRUNC),
        outIndex(workIndex, O_RDWR | O_CREAT | O_TRUNC);
    auto buffer = std::make_unique<uint8_t[]>(kLiteralBufferSize);
    uint8_t entry[kEntrySize];
    uint32_t running = 0;
    for (uint32_t i = 0; i < kEntryCount; ++i) {
      if (::read(idx.get(), entry, kEntrySize) != static_cast<ssize_t>(kEntrySize)) {
        Fail("short index read in " + index);
      }
      const auto e = StaticsIndexEntry::Decode(entry);
      if (e.IsInUse()) {
        if (e.BlockLength > kLiteralBufferSize) Fail("block too long for the literal form");
        ::lseek(in.get(), static_cast<off_t>(e.BlockOffset), SEEK_SET);
        if (::read(in.get(), buffer.get(), e.BlockLength) != static_cast<ssize_t>(e.BlockLength)) {
          Fail("short block read in " + data);
        }
        SetEntryBlockOffset(entry, running);
        if (::write(outData.get(), buffer.get(), e.BlockLength) !=
            static_cast<ssize_t>(e.BlockLength)) {
          Fail("cannot write " + workData);
        }
        running += e.BlockLength;
      } else {
        MakeEntryEmpty(entry);
      }
      if (::write(outIndex.get(), entry, kEntrySize) != static_cast<ssize_t>(kEntrySize)) {
        Fail("cannot write " + workIndex);
      }
    }
    if (::fsync(outData.get()) != 0 || ::fsync(outIndex.get()) != 0) Fail("cannot sync");
  }
  for (const auto& [input, work] : {std::pair{data, workData}, std::pair{index, workIndex}}) {
    if (::unlink(input.c_str()) == 0) ::rename(work.c_str(), input.c_str());
  }
  return {std::chrono::duration<double>(Clock::now() - start).count()};
}

// What no restructure can beat: the same input bytes copied to new files with
// fsync, renamed over the old ones (which frees the old files' blocks, as any
// replacement does) and the directory synced.
Timing RunCopy(const std::string& data, const std::string& index) {
  const auto start = Clock::now();
  for (const std::string* input : {&data, &index}) CopyFile(*input, WorkPathOf(*input), true);
  for (const std::string* input : {&data, &index}) {
    if (::rename(WorkPathOf(*input).c_str(), input->c_str()) != 0) Fail("cannot rename " + *input);
  }
  SyncDirectoryOf(data);
  return {std::chrono::duration<double>(Clock::now() - start).count()};
}

FinishedPair FinishPair(const std::string& data, const std::string& index) {
  FinishedPair finished;
  finished.Index = ReadIndex(index);
  Fd in(data, O_RDONLY);
  for (size_t at = 0; at < finished.Index.size(); at += kEntrySize) {
    uint8_t* entry = &finished.Index[at];
    const auto e = StaticsIndexEntry::Decode(entry);
    if (!e.IsInUse()) {
      MakeEntryEmpty(entry);
      continue;
    }
    const size_t end = finished.Data.size();
    SetEntryBlockOffset(entry, static_cast<uint32_t>(end));
    finished.Data.resize(end + e.BlockLength);
    if (::pread(in.get(), finished.Data.data() + end, e.BlockLength,
                static_cast<off_t>(e.BlockOffset)) != static_cast<ssize_t>(e.BlockLength)) {
      Fail("short block read in " + data);
    }
  }
  return finished;
}

// Writes bytes to a new file at path in 1 MiB writes and fsyncs it.
static void WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  constexpr size_t kPiece = 1 << 20;
  Fd out(path, O_WRONLY | O_CREAT | O_TRUNC);
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    WriteFull(out.get(), bytes.data() + at, std::min(kPiece, bytes.size() - at), path);
  }
  if (::fsync(out.get()) != 0) Fail("cannot sync " + path);
}

Timing RunWrite(const FinishedPair& finished, const std::string& data, const std::string& index) {
  const auto start = Clock::now();
  WriteNewFile(WorkPathOf(data), finished.Data);
  WriteNewFile(WorkPathOf(index), finished.Index);
  for (const std::string* input : {&data, &index}) {
    if (::rename(WorkPathOf(*input).c_str(), input->c_str()) != 0) Fail("cannot rename " + *input);
  }
  SyncDirectoryOf(data);
  return {std::chrono::duration<double>(Clock::now() - start).count()};
}
