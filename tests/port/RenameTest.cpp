// The no-replace rename the replacement rests on: whatever is under the target stays as it
// was, and so does the file that was to move, whether this process holds that file open
// (Windows renames a held file through its handle) or not.

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Env.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

namespace {

namespace fs = std::filesystem;

// What is under a path, as a text: a regular file's bytes, or what else is there.
std::string Describe(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(NativePath(path), error);
  if (error || status.type() == fs::file_type::not_found) return "<none>";
  if (fs::is_symlink(status))
    return "<link to " + fs::read_symlink(NativePath(path)).string() + ">";
  if (fs::is_directory(status)) return "<dir>";
  return ReadBytes(path);
}

struct Target {
  const char* Name;
  // Puts something under path; returns false when this platform cannot.
  std::function<bool(const std::string& path)> Make;
};

const Target kTargets[] = {
    {"AFile", [](const std::string& p) { return WriteBytes(p, "old"), true; }},
    {"AnEmptyFile", [](const std::string& p) { return WriteBytes(p, ""), true; }},
    {"AReadOnlyFile",
     [](const std::string& p) {
       WriteBytes(p, "kept");
       fs::permissions(NativePath(p), fs::perms::owner_read);
       return true;
     }},
    {"AnEmptyDirectory", [](const std::string& p) { return fs::create_directory(NativePath(p)); }},
#ifndef _WIN32
    // Nothing lies behind it, but the name is taken all the same.
    {"ADanglingLink", [](const std::string& p) { return ::symlink("nowhere", p.c_str()) == 0; }},
    {"ALinkToAFile",
     [](const std::string& p) {
       WriteBytes(p + ".target", "behind");
       return ::symlink((p + ".target").c_str(), p.c_str()) == 0;
     }},
#endif
};

// How the file to move is held while it is renamed.
enum class Hold { kNone, kAsInput, kAsOutput };
const char* const kHoldNames[] = {"", "HeldAsInput", "HeldAsOutput"};

using Holder = std::unique_ptr<void, void (*)(void*)>;

// Writes the file to move at path and holds it as asked until the returned object goes.
Holder MakeSource(const std::string& path, Hold hold) {
  WriteBytes(path, "new");
  switch (hold) {
    case Hold::kNone:
      break;
    case Hold::kAsInput:
      return {Env::Default().OpenInput(path).release(),
              [](void* f) { delete static_cast<InputFile*>(f); }};
    case Hold::kAsOutput: {
      // A work file just written, as the replacement renames it.
      std::unique_ptr<OutputFile> out = Env::Default().CreateOutput(path, 0644);
      out->Append("new", 3);
      return {out.release(), [](void* f) { delete static_cast<OutputFile*>(f); }};
    }
  }
  return {nullptr, [](void*) {}};
}

class RenameNoReplaceTest : public ::testing::TestWithParam<std::tuple<size_t, Hold>> {
 protected:
  TempDir dir_;
  const std::string from_ = dir_.File("Statics0.org");
  const std::string to_ = dir_.File("Statics0.mul");
};

TEST_P(RenameNoReplaceTest, NeverOverwritesWhatIsThere) {
  const Target& target = kTargets[std::get<0>(GetParam())];
  ASSERT_TRUE(target.Make(to_)) << target.Name;
  const std::string before = Describe(to_);
  {
    const Holder held = MakeSource(from_, std::get<1>(GetParam()));
    EXPECT_FALSE(Env::Default().RenameNoReplace(from_, to_));
  }
  EXPECT_EQ(Describe(to_), before);
  EXPECT_EQ(Describe(from_), "new");
}

INSTANTIATE_TEST_SUITE_P(Targets, RenameNoReplaceTest,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kTargets)),
                                            ::testing::Values(Hold::kNone, Hold::kAsInput,
                                                              Hold::kAsOutput)),
                         [](const auto& info) {
                           return std::string(kTargets[std::get<0>(info.param)].Name) +
                                  kHoldNames[static_cast<int>(std::get<1>(info.param))];
                         });

class RenameNoReplaceMoveTest : public ::testing::TestWithParam<Hold> {
 protected:
  TempDir dir_;
};

TEST_P(RenameNoReplaceMoveTest, MovesTheFileWhenNothingIsThere) {
  const std::string from = dir_.File("Statics0.org"), to = dir_.File("Statics0.mul");
  {
    const Holder held = MakeSource(from, GetParam());
    EXPECT_TRUE(Env::Default().RenameNoReplace(from, to));
  }
  EXPECT_EQ(Describe(to), "new");
  EXPECT_EQ(Describe(from), "<none>");
  // A source that is gone moves nothing and makes nothing.
  EXPECT_FALSE(Env::Default().RenameNoReplace(from, dir_.File("other")));
  EXPECT_EQ(Describe(dir_.File("other")), "<none>");
}

INSTANTIATE_TEST_SUITE_P(Holds, RenameNoReplaceMoveTest,
                         ::testing::Values(Hold::kNone, Hold::kAsInput, Hold::kAsOutput),
                         [](const auto& info) {
                           const std::string name = kHoldNames[static_cast<int>(info.param)];
                           return name.empty() ? std::string("NotHeld") : name;
                         });

// The replacing rename beside it, so that a layer that swapped the two is seen.
TEST(RenameFileTest, ReplacesAFileThere) {
  TempDir dir;
  WriteBytes(dir.File("a"), "new");
  WriteBytes(dir.File("b"), "old");
  EXPECT_TRUE(Env::Default().RenameFile(dir.File("a"), dir.File("b")));
  EXPECT_EQ(Describe(dir.File("b")), "new");
  EXPECT_EQ(Describe(dir.File("a")), "<none>");
}

}  // namespace
