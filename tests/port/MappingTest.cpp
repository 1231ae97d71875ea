// InputFile::WithMapping called within the body of another call on the same
// file: the refusals compare a file with the data while the copy's helpers
// read the data's mapping, which must stay mapped and guarded.

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace
