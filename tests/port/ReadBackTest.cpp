// An output file read back through the handle that writes it: what it holds,
// while Append still writes at the end; and, on POSIX, a file that shrinks
// under the mapping ends the read with a message, not a bus error.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <memory>
#include <string>

#include "Env.h"
#include "Exception.h"
#include "support/TempDir.h"

namespace {

std::string Bytes(size_t n, char seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
  return bytes;
}

std::string ReadBack(OutputFile& file, uint64_t offset, size_t n) {
  std::string bytes(n, '\0');
  bytes.resize(file.ReadAt(offset, bytes.data(), n));
  return bytes;
}

std::string Mapped(OutputFile& file) {
  std::string bytes;
  bool mapped = false;
  file.WithMapping([&](const uint8_t* map, uint64_t size) {
    if (map == nullptr) return;
    mapped = true;
    bytes.assign(reinterpret_cast<const char*>(map), static_cast<size_t>(size));
  });
  EXPECT_TRUE(mapped) << "this file system maps no files";
  return bytes;
}

// Room taken ahead is no part of the file: its size, its read-back and where
// the next byte goes are as without it.
TEST(OutputReadBackTest, RoomTakenAheadLeavesTheSizeAndTheAppendsAsTheyWere) {
  TempDir dir;
  const std::string first = Bytes(5000, 'a'), second = Bytes(70000, 'b');
  std::unique_ptr<OutputFile> file = Env::Default().CreateOutput(dir.File("work"), 0666, false);
  file->Reserve(1 << 20);
  EXPECT_EQ(file->Identity().Size, 0u);
  file->Append(first.data(), first.size());
  file->Reserve(100);  // less than it holds: nothing to take
  file->Append(second.data(), second.size());
  EXPECT_EQ(file->Identity().Size, first.size() + second.size());
  EXPECT_TRUE(ReadBack(*file, 0, 1 << 20) == first + second);
  EXPECT_TRUE(Mapped(*file) == first + second);
  file->Sync();
  file->Close();
  EXPECT_TRUE(ReadBytes(dir.File("work")) == first + second);
}

// Also for a mode without read permission, which the creating open grants all the same.
TEST(OutputReadBackTest, ReadsBackWhatWasAppendedAndAppendsStillGoToTheEnd) {
  for (unsigned mode : {0666u, 0444u, 0200u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    TempDir dir;
    const std::string path = dir.File("work");
    const std::string first = Bytes(5000, 'a'), second = Bytes(3000, 'b');
    std::unique_ptr<OutputFile> file = Env::Default().CreateOutput(path, mode, false);
    file->Append(first.data(), first.size());

    EXPECT_TRUE(ReadBack(*file, 0, 5000) == first);
    EXPECT_TRUE(ReadBack(*file, 4000, 2000) == first.substr(4000));
    EXPECT_EQ(ReadBack(*file, 5000, 10), "");
    EXPECT_TRUE(Mapped(*file) == first);

    // After reads at offsets and a mapping, the next write still lands at the end.
    file->Append(second.data(), second.size());
    EXPECT_TRUE(ReadBack(*file, 0, 10000) == first + second);
    EXPECT_TRUE(Mapped(*file) == first + second);
    file->Close();
    EXPECT_TRUE(ReadBytes(path) == first + second);
  }
}

TEST(OutputReadBackTest, AnEmptyFileMapsAsNothingAndReadsNothing) {
  TempDir dir;
  std::unique_ptr<OutputFile> file = Env::Default().CreateOutput(dir.File("work"), 0666, false);
  const uint8_t* given = reinterpret_cast<const uint8_t*>(&dir);
  uint64_t size = 1;
  file->WithMapping([&](const uint8_t* map, uint64_t n) {
    given = map;
    size = n;
  });
  EXPECT_EQ(given, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ReadBack(*file, 0, 10), "");
}

#ifndef _WIN32
// Windows keeps every other program out of a held file (share mode 0) and
// refuses to truncate a mapped one.
TEST(OutputReadBackTest, AFileThatShrinksUnderTheMappingFailsWithAMessage) {
  TempDir dir;
  const std::string path = dir.File("work");
  const std::string bytes = Bytes(100000, 'c');
  std::unique_ptr<OutputFile> file = Env::Default().CreateOutput(path, 0666, false);
  file->Append(bytes.data(), bytes.size());
  bool reachedTheEnd = false;
  try {
    file->WithMapping([&](const uint8_t* map, uint64_t size) {
      ASSERT_NE(map, nullptr) << "this file system maps no files";
      // Another program, which does not lock, cuts the file.
      ASSERT_EQ(::truncate(path.c_str(), 0), 0);
      const volatile uint8_t* last = map + size - 1;
      static_cast<void>(*last);
      reachedTheEnd = true;
    });
    ADD_FAILURE() << "the mapping read on past the file's new end";
  } catch (const FileReadError& e) {
    EXPECT_EQ(e.Message(), "Cannot read file " + path + ".\n" + kCauseShrank);
  }
  EXPECT_FALSE(reachedTheEnd);
}
#endif

}  // namespace
