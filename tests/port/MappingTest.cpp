// InputFile::WithMapping called within the body of another call on the same
// file: the refusals compare a file with the data while the copy's helpers
// read the data's mapping, which must stay mapped and guarded. And
// WithOwnMapping: the old pair's hash reads a mapping of its own on a helper,
// which may outlast the copy's.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Env.h"
#include "Exception.h"
#include "support/TempDir.h"

namespace {

TEST(MappingTest, ANestedCallHandsOnTheOuterMappingAndLeavesItMapped) {
  TempDir dir;
  const std::string bytes(100000, 'm');
  WriteBytes(dir.File("data"), bytes);
  std::unique_ptr<InputFile> file = Env::Default().OpenInput(dir.File("data"));
  const uint8_t* outer = nullptr;
  const uint8_t* inner = nullptr;
  std::string afterInner;
  file->WithMapping([&](const uint8_t* map) {
    outer = map;
    file->WithMapping([&](const uint8_t* nested) { inner = nested; });
    if (map != nullptr) afterInner.assign(reinterpret_cast<const char*>(map), bytes.size());
  });
  ASSERT_NE(outer, nullptr) << "this file system maps no files";
  EXPECT_EQ(inner, outer);
  EXPECT_TRUE(afterInner == bytes);
  // Released with the outer call: the next call maps the file anew.
  std::string again;
  file->WithMapping(
      [&](const uint8_t* map) { again.assign(reinterpret_cast<const char*>(map), bytes.size()); });
  EXPECT_TRUE(again == bytes);
}

TEST(MappingTest, AnOwnMappingIsNoOtherCallsAndOutlastsTheOneItBeganIn) {
  TempDir dir;
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 4099);
  WriteBytes(dir.File("data"), bytes);
  std::unique_ptr<InputFile> file = Env::Default().OpenInput(dir.File("data"));
  std::mutex mutex;
  std::condition_variable changed;
  bool ownMapped = false, outerEnded = false;
  const uint8_t* outer = nullptr;
  const uint8_t* own = nullptr;
  std::string read;
  std::thread helper;
  file->WithMapping([&](const uint8_t* map) {
    outer = map;
    helper = std::thread([&] {
      file->WithOwnMapping([&](const uint8_t* mine) {
        std::unique_lock lock(mutex);
        own = mine;
        ownMapped = true;
        changed.notify_all();
        // Read only once the mapping it began beside is gone.
        changed.wait(lock, [&] { return outerEnded; });
        if (mine != nullptr) read.assign(reinterpret_cast<const char*>(mine), bytes.size());
      });
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ownMapped; });
  });
  {
    std::lock_guard lock(mutex);
    outerEnded = true;
  }
  changed.notify_all();
  helper.join();
  ASSERT_NE(outer, nullptr) << "this file system maps no files";
  if (own == nullptr) GTEST_SKIP() << "no mapping of its own here: the file is read instead";
  EXPECT_NE(own, outer);
  EXPECT_TRUE(read == bytes);
}

#ifndef _WIN32
TEST(MappingTest, AFileCutUnderAnOwnMappingEndsTheReadWithAMessage) {
  TempDir dir;
  const std::string path = dir.File("data");
  WriteBytes(path, std::string(200000, 'c'));
  std::unique_ptr<InputFile> file = Env::Default().OpenInput(path);
  bool mapped = false;
  try {
    // Plain values only: the fault jumps out of the body.
    file->WithOwnMapping([&](const uint8_t* map) {
      if (map == nullptr) return;
      mapped = true;
      if (::truncate(path.c_str(), 0) != 0) return;
      static_cast<void>(*static_cast<const volatile uint8_t*>(map + 150000));
    });
    FAIL() << "the read past the end returned";
  } catch (const FileReadError& e) {
    EXPECT_TRUE(mapped);
    EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
  }
}
#endif

}  // namespace
